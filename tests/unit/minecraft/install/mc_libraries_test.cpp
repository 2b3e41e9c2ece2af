// Library resolution, the native archives chosen for this host, their unpacking into the
// natives folder, and the state of an installed version folder.
#include "core/minecraft/install/libraries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/fs_util.h"
#include "core/minecraft/install/natives.h"
#include "core/minecraft/rules.h"
#include "core/minecraft/version_json.h"
#include "tests/fakes/lib/archive_builder.h"
#include "tests/unit/full_disk.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;
using fakes::ArchiveItem;
using nlohmann::json;

std::vector<std::string> names(const std::vector<fs::path>& paths, const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(fs::relative(p, base).generic_string());
  return out;
}

TEST(McLibraries, ResolveFromMavenName) {
  auto plain = resolve_library(json{{"name", "com.example.deep:thing:1.2.3"}});
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)["downloads"]["artifact"],
            json::parse(R"({"path":"com/example/deep/thing/1.2.3/thing-1.2.3.jar",
                            "url":"https://libraries.minecraft.net/com/example/deep/thing/1.2.3/thing-1.2.3.jar",
                            "sha1":null})"));

  auto with_base = resolve_library(json{{"name", "net.fabricmc:intermediary:1.20.4"},
                                        {"url", "https://maven.fabricmc.net///"},
                                        {"sha1", "abc"}});
  ASSERT_TRUE(with_base);
  EXPECT_EQ((*with_base)["downloads"]["artifact"]["url"],
            "https://maven.fabricmc.net/net/fabricmc/intermediary/1.20.4/"
            "intermediary-1.20.4.jar");
  EXPECT_EQ((*with_base)["downloads"]["artifact"]["sha1"], "abc");

  auto classified = resolve_library(json{{"name", "a.b:c:1:natives-linux:extra"}});
  ASSERT_TRUE(classified);
  EXPECT_EQ((*classified)["downloads"]["artifact"]["path"], "a/b/c/1/c-1-natives-linux.jar");
}

TEST(McLibraries, ResolveKeepsOrDropsAsTheEntrySays) {
  const json with_url = json::parse(
      R"({"name":"a:b:1","downloads":{"artifact":{"url":"https://h/x.jar","path":"x.jar"}}})");
  EXPECT_EQ(resolve_library(with_url), with_url);

  const json natives_only = json::parse(
      R"({"name":"a:b:1","downloads":{"classifiers":{"natives-linux":{"url":"u","path":"p.jar"}}}})");
  EXPECT_EQ(resolve_library(natives_only), natives_only);

  auto odd_downloads = resolve_library(json{{"name", "a:b:1"}, {"downloads", 5}});
  ASSERT_TRUE(odd_downloads);
  EXPECT_EQ((*odd_downloads)["downloads"], 5);

  EXPECT_FALSE(resolve_library(json{{"name", "a:b"}}));
  EXPECT_FALSE(resolve_library(json::object()));
  EXPECT_FALSE(resolve_library(json{{"name", 3}}));
}

TEST(McLibraries, HostilePathsAreNeverResolved) {
  for (const char* name : {"..:b:1", "a:..:1", "a:b:..", "a:b/../../x:1", "a..b:c:1",
                           "a:b:1/../../..", ".:b:1", "a:b:1:x/../../y"}) {
    EXPECT_FALSE(resolve_library(json{{"name", name}})) << name;
  }
  for (const char* path :
       {"../../evil.jar", "/etc/evil.jar", "a/../../evil.jar", "a\\..\\..\\evil.jar"}) {
    json library = {{"name", "a:b:1"},
                    {"downloads", {{"artifact", {{"url", "https://h/x"}, {"path", path}}}}}};
    EXPECT_FALSE(resolve_library(library)) << path;
  }
}

TEST(McLibraries, RealLoaderProfilesResolveOnTheirMavens) {
  const json forge = testing::real_format_json("forge-1.12.2-14.23.5.2860-version.json");
  std::size_t resolved = 0;
  for (const auto& library : forge["libraries"]) {
    auto r = resolve_library(library);
    ASSERT_TRUE(r) << library.dump();
    EXPECT_TRUE(is_safe_library_path((*r)["downloads"]["artifact"]["path"].get<std::string>()));
    ++resolved;
  }
  EXPECT_GT(resolved, 10u);
  const json fabric = testing::real_format_json("fabric-profile-0.15.6-1.20.4.json");
  for (const auto& library : fabric["libraries"]) {
    auto r = resolve_library(library);
    ASSERT_TRUE(r) << library.dump();
    EXPECT_TRUE((*r)["downloads"]["artifact"]["url"].get<std::string>().starts_with(
        "https://maven.fabricmc.net/"));
    EXPECT_TRUE(library_rules_allow(*r));
  }
}

// Forge 1.12.2 names its own jar (built by its installer) with `"url": ""`: the install has
// nothing to fetch for it, yet the entry keeps its path for the classpath.
TEST(McLibraries, AnEmptyArtifactAddressIsNothingToFetch) {
  const json forge = testing::real_format_json("forge-1.12.2-14.23.5.2860-version.json");
  const auto own =
      std::find_if(forge["libraries"].begin(), forge["libraries"].end(), [](const json& l) {
        return l["name"].get<std::string>().starts_with("net.minecraftforge:forge:");
      });
  ASSERT_NE(own, forge["libraries"].end());
  ASSERT_EQ((*own)["downloads"]["artifact"]["url"], "");
  auto resolved = resolve_library(*own);
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(library_rules_allow(*resolved));

  testing::TempDir root;
  http::Client client(game_client_options());
  ProgressSink progress;
  std::vector<std::chrono::milliseconds> sleeps;
  auto done = install_libraries(client, root.path(), {*own}, progress,
                                [&](std::chrono::milliseconds d) { sleeps.push_back(d); });
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_TRUE(sleeps.empty());
  EXPECT_FALSE(fs::exists(libraries_dir(root.path()) /
                          (*own)["downloads"]["artifact"]["path"].get<std::string>()));
  EXPECT_TRUE(download_library(client, root.path(), (*own)["downloads"]["artifact"]));
}

TEST(McNatives, ModernVersionUnpacksOnlyLinuxArchivesOfThisProcessor) {
  const json v1215 = testing::real_format_json("mojang-version-1.21.5.json");
  const auto x64_paths = native_archives_of("/r", {v1215}, CpuArch::X86_64);
  EXPECT_TRUE(std::is_sorted(x64_paths.begin(), x64_paths.end()));
  const auto x64 = names(x64_paths, "/r/libraries");
  ASSERT_FALSE(x64.empty());
  for (const auto& path : x64) {
    EXPECT_NE(path.find("natives-linux"), std::string::npos) << path;
    EXPECT_EQ(path.find("arm"), std::string::npos) << path;
  }
  EXPECT_NE(std::find(x64.begin(), x64.end(),
                      "org/lwjgl/lwjgl-openal/3.3.3/lwjgl-openal-3.3.3-natives-linux.jar"),
            x64.end());

  json arm_lib = json::parse(R"({"name":"org.lwjgl:lwjgl:3.3.3:natives-linux-arm64",
      "downloads":{"artifact":{"path":"org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux-arm64.jar",
      "url":"https://libraries.minecraft.net/x.jar"}},"rules":[{"action":"allow","os":{"name":"linux"}}]})");
  json plain_lib = arm_lib;
  plain_lib["name"] = "org.lwjgl:lwjgl:3.3.3:natives-linux";
  plain_lib["downloads"]["artifact"]["path"] =
      "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar";
  const json version = {{"libraries", {arm_lib, plain_lib}}};
  EXPECT_EQ(names(native_archives_of("/r", {version}, CpuArch::X86_64), "/r/libraries"),
            std::vector<std::string>{"org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar"});
  EXPECT_EQ(names(native_archives_of("/r", {version}, CpuArch::Arm64), "/r/libraries"),
            std::vector<std::string>{"org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux-arm64.jar"});
}

TEST(McNatives, LegacyVersionUsesTheLinuxClassifier) {
  const json v1122 = testing::real_format_json("mojang-version-1.12.2.json");
  const auto archives = names(native_archives_of("/r", {v1122}, CpuArch::X86_64), "/r/libraries");
  EXPECT_EQ(archives,
            (std::vector<std::string>{
                "com/mojang/text2speech/1.10.3/text2speech-1.10.3-natives-linux.jar",
                "net/java/jinput/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-linux.jar",
                "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/"
                "lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar"}));
}

class McNativesDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::fresh_test_path("veldoran-natives");
    fs::create_directories(root_);
    progress_.install([this](ProgressEvent e) { events_.push_back(std::move(e)); });
  }
  void TearDown() override { fs::remove_all(root_); }

  // A natives library whose jar is already in "libraries".
  json natives_library(const std::string& artifact, const std::vector<ArchiveItem>& items) {
    const std::string path =
        "org/lwjgl/" + artifact + "/3.3.3/" + artifact + "-3.3.3-natives-linux.jar";
    EXPECT_TRUE(write_file_atomic(root_ / "libraries" / path, fakes::make_zip(items)));
    return json{{"name", "org.lwjgl:" + artifact + ":3.3.3:natives-linux"},
                {"downloads", {{"artifact", {{"path", path}, {"url", "https://h/" + path}}}}},
                {"rules", json::parse(R"([{"action":"allow","os":{"name":"linux"}}])")}};
  }

  fs::path root_;
  ProgressSink progress_;
  std::vector<ProgressEvent> events_;
};

TEST_F(McNativesDisk, UnpacksFlattensAndRefusesEscapes) {
  const json version = {
      {"id", "v1"},
      {"libraries",
       {natives_library("lwjgl", {ArchiveItem::directory("META-INF/"),
                                  ArchiveItem::file("META-INF/MANIFEST.MF", "m"),
                                  ArchiveItem::file("linux/x64/org/lwjgl/liblwjgl.so", "lwjgl"),
                                  ArchiveItem::file("linux/x64/org/lwjgl/liblwjgl.so.sha1", "h"),
                                  ArchiveItem::file("../../../escape.so", "bad"),
                                  ArchiveItem::file("/tmp/veldoran-abs-escape.so", "bad"),
                                  ArchiveItem::symlink("link.so", "/etc/passwd")}),
        natives_library("lwjgl-openal",
                        {ArchiveItem::file("linux/x64/org/lwjgl/openal/libopenal.so", "al")})}}};
  ASSERT_TRUE(ensure_natives(root_, version, progress_));

  const fs::path natives = natives_dir(root_, "v1");
  EXPECT_TRUE(fs::is_regular_file(natives / "liblwjgl.so"));
  EXPECT_TRUE(fs::is_regular_file(natives / "libopenal.so"));
  EXPECT_FALSE(fs::exists(natives / "META-INF"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(natives / "link.so")));
  EXPECT_FALSE(fs::exists(root_ / "versions" / "escape.so"));
  EXPECT_FALSE(fs::exists(root_ / "escape.so"));
  EXPECT_FALSE(fs::exists(root_.parent_path() / "escape.so"));
  EXPECT_FALSE(fs::exists("/tmp/veldoran-abs-escape.so"));
  // Moved up, not copied; the checksum file stays where it was.
  EXPECT_FALSE(fs::exists(natives / "linux/x64/org/lwjgl/liblwjgl.so"));
  EXPECT_TRUE(fs::exists(natives / "linux/x64/org/lwjgl/liblwjgl.so.sha1"));

  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[0], ProgressEvent::step("natives", "Нативные библиотеки (звук, графика)…"));
  EXPECT_EQ(events_[1], ProgressEvent::with_percent("natives", "Нативные файлы: 1 / 2", 50));
  EXPECT_EQ(events_[2], ProgressEvent::with_percent("natives", "Нативные файлы: 2 / 2", 100));
}

TEST_F(McNativesDisk, AFolderWithFiveFilesAndOpenalIsLeftAlone) {
  const json version = {
      {"id", "v2"},
      {"libraries", {natives_library("lwjgl", {ArchiveItem::file("liblwjgl.so", "new")})}}};
  const fs::path natives = natives_dir(root_, "v2");
  for (int files : {4, 5}) {
    SCOPED_TRACE(files);
    fs::remove_all(natives);
    fs::create_directories(natives);
    ASSERT_TRUE(write_file_atomic(natives / "OpenAL64.so", "al"));
    for (int i = 1; i < files; ++i) {
      ASSERT_TRUE(write_file_atomic(natives / ("lib" + std::to_string(i) + ".so"), "x"));
    }
    events_.clear();
    ASSERT_TRUE(ensure_natives(root_, version, progress_));
    EXPECT_EQ(fs::exists(natives / "liblwjgl.so"), files == 4);
    EXPECT_EQ(events_.empty(), files == 5);
  }
}

TEST_F(McNativesDisk, BrokenOrMissingArchivesAreSkipped) {
  json broken = natives_library("lwjgl", {});
  ASSERT_TRUE(write_file_atomic(
      root_ / "libraries" / broken["downloads"]["artifact"]["path"].get<std::string>(),
      "not a zip"));
  json missing = natives_library("lwjgl-glfw", {});
  fs::remove(root_ / "libraries" / missing["downloads"]["artifact"]["path"].get<std::string>());
  const json version = {{"id", "v3"}, {"libraries", {broken, missing}}};
  ASSERT_TRUE(ensure_natives(root_, version, progress_));
  // The broken archive still counts; the missing one sends no event of its own.
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[1].message, "Нативные файлы: 1 / 2");
}

// Reported as done, a write that failed left the folder with enough files to look complete,
// and the missing library was never unpacked again.
TEST_F(McNativesDisk, AWriteThatFailsFailsTheStepAndLeavesNothingThatLooksComplete) {
  std::vector<ArchiveItem> items = {ArchiveItem::file("libopenal.so", "al")};
  for (int i = 1; i <= 4; ++i) {
    items.push_back(ArchiveItem::file("lib" + std::to_string(i) + ".so", "x"));
  }
  items.push_back(ArchiveItem::file("liblwjgl.so", std::string(256 * 1024, 'l')));
  const json version = {{"id", "v5"}, {"libraries", {natives_library("lwjgl", items)}}};
  {
    testing::FileSizeLimit full(64 * 1024);
    auto result = ensure_natives(root_, version, progress_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CoreError::Kind::Io);
  }
  EXPECT_EQ(list_native_files(natives_dir(root_, "v5")), std::vector<fs::path>{});

  ASSERT_TRUE(ensure_natives(root_, version, progress_));
  EXPECT_EQ(list_native_files(natives_dir(root_, "v5")).size(), 6u);
  EXPECT_EQ(fs::file_size(natives_dir(root_, "v5") / "liblwjgl.so"), 256u * 1024);
}

TEST_F(McNativesDisk, UnsafeVersionIdIsRefused) {
  const json version = {{"id", "../../outside"}, {"libraries", json::array()}};
  auto result = ensure_natives(root_, version, progress_);
  ASSERT_FALSE(result);
  EXPECT_FALSE(fs::exists(root_ / "outside"));
}

TEST_F(McNativesDisk, VersionFolderState) {
  ASSERT_TRUE(write_file_atomic(version_json_path(root_, "1.20.1"), "{\"id\":\"1.20.1\"}"));
  ASSERT_TRUE(write_file_atomic(version_jar_path(root_, "1.20.1"), "jar"));
  ASSERT_TRUE(write_file_atomic(version_json_path(root_, "forge"),
                                R"({"id":"forge","inheritsFrom":"1.20.1"})"));
  // No natives folder at all counts as ready; the parent's jar counts for the child.
  EXPECT_EQ(version_folder_state(root_, "forge"), (VersionFolderState{true, true, true}));
  fs::create_directories(natives_dir(root_, "forge") / "sub");
  EXPECT_EQ(version_folder_state(root_, "forge"), (VersionFolderState{false, true, true}));
  ASSERT_TRUE(write_file_atomic(natives_dir(root_, "forge") / "sub" / "LIBX.SO", "x"));
  EXPECT_EQ(version_folder_state(root_, "forge"), (VersionFolderState{true, true, true}));

  EXPECT_EQ(version_folder_state(root_, "absent"), (VersionFolderState{false, false, false}));
  ASSERT_TRUE(write_file_atomic(version_json_path(root_, "lonely"), R"({"id":"lonely"})"));
  EXPECT_EQ(version_folder_state(root_, "lonely"), (VersionFolderState{false, false, true}));
}

}  // namespace
}  // namespace veldoran::core::mc
