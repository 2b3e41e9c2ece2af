// The install estimate: what is still to download, read from a Minecraft root on disk, the
// speed measured against the loopback game hosts, and the texts for the player.
#include "core/minecraft/install/install_estimate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/minecraft/install/vanilla_install.h"
#include "tests/fakes/lib/fake_server.h"
#include "tests/fakes/lib/game_hosts_fake.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint64_t MiB = 1024 * 1024;

class McInstallEstimate : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::fresh_test_path("veldoran-estimate");
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A file of `size` bytes (sparse: only its length matters here).
  void file(const fs::path& relative, std::uint64_t size) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).flush();
    fs::resize_file(path, size);
  }
  void text(const fs::path& relative, const std::string& content) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  // A version JSON with `libraries` artifact paths, an asset index id, and that many objects
  // in the index.
  void version(const std::string& id, const std::vector<std::string>& libraries,
               std::size_t index_objects) {
    json libs = json::array();
    for (const auto& path : libraries) {
      libs.push_back({{"name", path}, {"downloads", {{"artifact", {{"path", path}}}}}});
    }
    text("versions/" + id + "/" + id + ".json",
         json{{"id", id}, {"libraries", libs}, {"assetIndex", {{"id", "17"}}}}.dump());
    json objects = json::object();
    for (std::size_t i = 0; i < index_objects; ++i) {
      objects["o" + std::to_string(i)] = {{"hash", "h"}, {"size", 1}};
    }
    text("assets/indexes/17.json", json{{"objects", objects}}.dump());
  }
  // Everything a 1.20.1 vanilla install has: a full jar, its libraries and its objects.
  void installed_vanilla() {
    version("1.20.1", {"a/a.jar", "b/b.jar"}, 3);
    file("versions/1.20.1/1.20.1.jar", 80 * MiB);
    file("libraries/a/a.jar", 10);
    file("libraries/b/b.jar", 10);
    for (const char* object : {"ab/ab1", "ab/ab2", "cd/cd3"})
      file(fs::path("assets/objects") / object, 1);
  }

  std::uint64_t missing(const json& opts) { return estimate_missing_bytes(opts, root_); }

  fs::path root_;
};

TEST_F(McInstallEstimate, NothingInstalledIsTheLoadersFullSizePlusTheMods) {
  const json mods = json::array({{{"fileName", "a.jar"}, {"size", 1000}}, {{"name", "b.jar"}}});
  const struct {
    const char* name;
    json opts;
    std::uint64_t bytes;
  } cases[] = {
      {"no arguments: vanilla", json::object(), 786'432'000},
      {"not an object", json("x"), 786'432'000},
      {"fabric by the loader key",
       {{"version", "1.20.1"}, {"modpack", {{"loader", "Fabric"}}}},
       859'832'320},
      {"forge by modLoader", {{"modpack", {{"modLoader", "FORGE"}}}}, 996'147'200},
      {"neoforge counts as forge", {{"modpack", {{"loader", "neoforge"}}}}, 996'147'200},
      {"mods without files: size, else 3 MiB",
       {{"modpack", {{"clientMods", mods}}}},
       786'432'000 + 1000 + 3 * MiB},
      {"a mod without a name is a guess",
       {{"modpack", {{"mods", json::array({json::object()})}}}},
       786'432'000 + 3 * MiB},
      {"the first key present decides, even when empty",
       {{"modpack", {{"clientMods", json::array()}, {"mods", mods}}}},
       786'432'000},
      {"early-loading mods are never counted",
       {{"modpack",
         {{"files", json::array({{{"filename", "LockOnMod-1.jar"}, {"size", 5}},
                                 {{"path", "simplecustomearlyloading-2.jar"}}})}}}},
       786'432'000},
  };
  for (const auto& c : cases) EXPECT_EQ(missing(c.opts), c.bytes) << c.name;
}

TEST_F(McInstallEstimate, ModFilesOnDiskCountByTheirLength) {
  file("profiles/rpg/mods/whole.jar", 4096);
  file("profiles/rpg/mods/tiny.jar", 500);
  file("profiles/rpg/mods/short.jar", 2000);
  file("profiles/rpg/config/nested.jar", 2000);
  file("profiles/rpg/mods/unsized.jar", 1500);
  file("outside.jar", 4096);
  const struct {
    const char* name;
    json mod;
    std::uint64_t bytes;
  } cases[] = {
      {"complete, size matches", {{"fileName", "whole.jar"}, {"size", 4096}}, 0},
      {"complete, no size", {{"fileName", "whole.jar"}}, 0},
      {"a small file still adds 1 KiB", {{"fileName", "tiny.jar"}, {"size", 500}}, 1024},
      {"a short file adds the rest", {{"fileName", "short.jar"}, {"size", 10000}}, 8000},
      {"a longer file adds 1 KiB", {{"fileName", "whole.jar"}, {"size", 100}}, 1024},
      {"a bad size is 3 MiB", {{"fileName", "unsized.jar"}, {"size", -1}}, 3 * MiB - 1500},
      {"a path is under the profile folder", {{"path", "config/nested.jar"}, {"size", 2000}}, 0},
      {"a name leaving the profile counts as missing",
       {{"path", "../../outside.jar"}, {"size", 4096}},
       4096},
  };
  for (const auto& c : cases) {
    const json opts = {{"profileId", " rpg "},
                       {"modpack", {{"id", "other"}, {"clientMods", json::array({c.mod})}}}};
    EXPECT_EQ(missing(opts), 786'432'000 + c.bytes) << c.name;
  }
  // Without a profile id, the modpack's id names the folder.
  EXPECT_EQ(
      missing({{"modpack", {{"id", "rpg"}, {"mods", json::array({{{"fileName", "whole.jar"}}})}}}}),
      786'432'000u);
}

TEST_F(McInstallEstimate, AnInstalledVersionCountsWhatItLacks) {
  installed_vanilla();
  const json vanilla = {{"version", "1.20.1"}};
  EXPECT_EQ(missing(vanilla), 0u) << "everything there";

  // A client jar of 25 MB: the client part alone is what the full jar lacks.
  file("versions/1.20.1/1.20.1.jar", 25'000'000);
  EXPECT_EQ(missing(vanilla), 90 * MiB - 25'000'000);
  file("versions/1.20.1/1.20.1.jar", 80 * MiB);

  // A few megabytes left: a short check of the whole install, not the bytes counted.
  fs::remove(root_ / "libraries/a/a.jar");
  EXPECT_EQ(missing(vanilla), 786'432'000u / 64);
  EXPECT_EQ(missing({{"version", "1.20.1"},
                     {"modpack", {{"loader", "fabric"}, {"mods", json::array({json::object()})}}}}),
            13'434'880u)
      << "5 MiB for a Fabric modpack";

  // Three missing libraries and 200 missing objects pass 8 MiB.
  version("1.20.1", {"a/a.jar", "b/b.jar", "c/c.jar", "../../evil.jar"}, 203);
  file("evil.jar", 10);
  EXPECT_EQ(missing(vanilla), 3 * (5 * MiB / 2) + 200 * 48 * 1024);

  // A broken index counts 3,500 objects.
  text("assets/indexes/17.json", "{broken");
  EXPECT_EQ(missing(vanilla), 3 * (5 * MiB / 2) + (3500 - 3) * 48 * 1024);
}

TEST_F(McInstallEstimate, TheLoadersVersionJsonComesFirstThenThePlainOne) {
  installed_vanilla();
  const json fabric = {{"version", "1.20.1"}, {"modpack", {{"loader", "fabric"}}}};
  EXPECT_EQ(missing(fabric), 0u) << "no loader JSON: the plain version's";
  version("fabric-loader-latest-1.20.1", {"f/f.jar", "g/g.jar", "h/h.jar", "i/i.jar"}, 3);
  EXPECT_EQ(missing(fabric), 4 * (5 * MiB / 2)) << "the loader's JSON; the plain version's jar";
  text("versions/fabric-loader-latest-1.20.1/fabric-loader-latest-1.20.1.json", "not json");
  EXPECT_EQ(missing(fabric), 0u) << "a broken loader JSON: the plain version's";
}

TEST(McInstallEstimateAnswer, TextsForThePlayer) {
  const struct {
    std::uint64_t bytes;
    std::optional<std::uint64_t> speed;
    json minutes;
    json mbps;
    std::string message;
  } cases[] = {
      {0, std::nullopt, "меньше минуты", nullptr,
       "Клиент уже почти готов — будет короткая проверка файлов"},
      {0, 1000, "меньше минуты", nullptr,
       "Клиент уже почти готов — будет короткая проверка файлов"},
      {150 * MiB, MiB, "3 мин", "8.0",
       "Скорость установки зависит от скорости вашего интернета (примерно 3 мин)"},
      {150 * MiB, 10 * 1024, "4 ч 16 мин", "0.1",
       "Скорость установки зависит от скорости вашего интернета (примерно 4 ч 16 мин)"},
      {7'200'000, 1000, "2 ч", "0.0",
       "Скорость установки зависит от скорости вашего интернета (примерно 2 ч)"},
      {1, 100 * MiB, "1 мин", "800.0",
       "Скорость установки зависит от скорости вашего интернета (примерно 1 мин)"},
      {MiB, std::nullopt, nullptr, nullptr,
       "Скорость установки зависит от скорости вашего интернета"},
      {MiB, 0, nullptr, nullptr, "Скорость установки зависит от скорости вашего интернета"},
  };
  for (const auto& c : cases) {
    const json answer = install_estimate_answer(c.bytes, c.speed);
    const std::string name = std::to_string(c.bytes);
    EXPECT_EQ(answer["minutes"], c.minutes) << name;
    EXPECT_EQ(answer["speedMbps"], c.mbps) << name;
    EXPECT_EQ(answer["message"], c.message) << name;
    EXPECT_EQ(answer["bytesPerSec"], c.speed ? json(*c.speed) : json()) << name;
    EXPECT_EQ(answer["missingBytes"], c.bytes);
    EXPECT_EQ(answer["bytes"], c.bytes);
  }
  const json vanilla = install_estimate_answer(786'432'000, std::nullopt);
  EXPECT_EQ(vanilla["approxGb"], 0.7);
  EXPECT_EQ(vanilla["missingMb"], 750);
  EXPECT_EQ(install_estimate_answer(MiB - 1, std::nullopt)["missingMb"], 0);
}

TEST(McInstallEstimateSpeed, MeasuredOnTheVersionManifestDownload) {
  fakes::GameHostsFake hosts(fakes::make_synthetic_version({}));
  hosts.start();
  fakes::DevEnv env({&hosts.server()});
  const auto speed = measure_download_speed(version_manifest_url());
  ASSERT_TRUE(speed.has_value());
  EXPECT_GT(*speed, 0u);
  EXPECT_EQ(hosts.count(version_manifest_url()), 1u);

  hosts.fault_url(version_manifest_url(), {.status = 503});
  EXPECT_FALSE(measure_download_speed(version_manifest_url()).has_value()) << "a 503";

  // The whole command with the manifest failing: the disk part and the speed-free texts.
  const fs::path root = testing::fresh_test_path("veldoran-estimate-cmd");
  const json answer = estimate_install(json::object(), root);
  EXPECT_EQ(answer["missingBytes"], 786'432'000);
  EXPECT_EQ(answer["bytesPerSec"], nullptr);
  EXPECT_EQ(answer["message"], "Скорость установки зависит от скорости вашего интернета");
  hosts.clear_faults();
  const json measured = estimate_install(json::object(), root);
  EXPECT_TRUE(measured["bytesPerSec"].is_number());
  EXPECT_TRUE(measured["speedMbps"].is_string());
}

TEST(McInstallEstimateSpeed, NoHostMeansNoSpeed) {
  // A closed port on loopback: the request fails at once.
  testing::ScopedEnv connect("VELDORAN_CONNECT_TO", "piston-meta.mojang.com:443:127.0.0.1:1");
  EXPECT_FALSE(measure_download_speed(version_manifest_url()).has_value());
}

}  // namespace
}  // namespace veldoran::core::mc
