// Shared by the tests that run account operations against the site fake: a private data root
// for the whole test program and a fixture with the fake started under the real host names
// and a settings file of the test's own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "core/settings/settings.h"
#include "tests/fakes/lib/site_fake.h"

namespace veldoran::testing {

// The protection key lives in a private folder of this test run, never in the user's own;
// the folder goes when the program ends.
inline std::filesystem::path site_test_root() {
  namespace fs = std::filesystem;
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "veldoran-site-XXXXXX").string();
    fs::path made = ::mkdtemp(pattern.data());
    ::setenv("LOCALAPPDATA", (made / "local").c_str(), 1);
    ::setenv("VELDORAN_NO_SECRET_SERVICE", "1", 1);
    // A plain buffer: it outlives the static path, whose destructor runs before this.
    static char made_copy[4096];
    std::snprintf(made_copy, sizeof made_copy, "%s", made.c_str());
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::path(made_copy), ec);
    });
    return made;
  }();
  return root;
}

// A loopback port nobody listens on: bound for a moment, then given back.
inline std::uint16_t unused_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  ::close(fd);
  return bound ? ntohs(addr.sin_port) : 0;
}

// The site fake reached under the real host names, and "settings.json" in a fresh folder
// named for the running test.
class SiteSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = site_test_root() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = dir_ / "settings.json";
    site_.start();
    dev_ = std::make_unique<fakes::DevEnv>(std::vector<const fakes::FakeServer*>{&site_.server()});
  }
  void TearDown() override {
    dev_.reset();
    site_.stop();
    std::filesystem::remove_all(dir_);
  }

  // Stores a signed-in session as an earlier run would have left it.
  void store(const std::string& username, const std::string& cookie) {
    core::Settings s = core::load_settings(path_);
    s.username = username;
    s.session_cookie = cookie;
    ASSERT_TRUE(core::write_settings(s, path_).has_value());
  }
  core::Settings saved() const { return core::load_settings(path_); }

  fakes::SiteFake site_;
  std::unique_ptr<fakes::DevEnv> dev_;
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

}  // namespace veldoran::testing
