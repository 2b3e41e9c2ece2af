// Shared by the mods-sync and client set-up tests: the maker's site and Modrinth fakes under
// their real host names, a progress sink that records its events, small jars and zips made at
// test time, and the pinned-files development setting pointed at a file of the test's own.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/common/sinks.h"
#include "tests/fakes/lib/archive_builder.h"
#include "tests/fakes/lib/modrinth_fake.h"
#include "tests/fakes/lib/site_fake.h"
#include "tests/unit/test_support.h"

namespace veldoran::testing {

class RecordingProgress {
 public:
  RecordingProgress() {
    sink.install([this](core::ProgressEvent event) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    });
  }
  std::vector<core::ProgressEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& event : events()) out.push_back(event.message);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  core::ProgressSink sink;

 private:
  mutable std::mutex mutex_;
  std::vector<core::ProgressEvent> events_;
};

// Bytes that do not compress, so an archive of them is about as large as asked.
inline std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

// A jar of one class of `payload` random bytes (a little larger than that on disk).
inline std::string small_jar(unsigned seed, std::size_t payload = 1500) {
  return fakes::make_zip({fakes::ArchiveItem::file("a/Mod.class", noise(payload, seed))});
}

// The site and Modrinth fakes started and reachable, a profile folder and a Minecraft root in
// a fresh temporary folder.
class ClientFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.start();
    modrinth_.start();
    env_ = std::make_unique<fakes::DevEnv>(
        std::vector<const fakes::FakeServer*>{&site_.server(), &modrinth_.server()});
    profile_ = dir_.path() / "root" / "profiles" / "pack";
    root_ = dir_.path() / "root";
  }
  void TearDown() override {
    env_.reset();
    site_.stop();
    modrinth_.stop();
  }

  // Points the pinned-files setting at `pins` ({"<file name>": {"size", "sha1", "sha512"}}).
  void pin_files(const nlohmann::json& pins) {
    const auto file = dir_.path() / "pinned-files.json";
    spit(file, pins.dump());
    overrides_.set("VELDORAN_PINNED_FILES", file.string());
  }

  // Regular files under a folder, as paths relative to it, sorted.
  static std::vector<std::string> files_under(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file() || it->is_symlink()) {
        out.push_back(it->path().lexically_relative(folder).generic_string());
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir_;
  fakes::SiteFake site_;
  fakes::ModrinthFake modrinth_;
  std::unique_ptr<fakes::DevEnv> env_;
  EnvOverrides overrides_;
  std::filesystem::path profile_;
  std::filesystem::path root_;
  RecordingProgress progress_;
};

}  // namespace veldoran::testing
