// The vanilla install end to end against the loopback game hosts, mirror and Java runtime
// service, reached under their real host names.
#include "core/minecraft/install/vanilla_install.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/common/fs_util.h"
#include "core/minecraft/install/java_runtime.h"
#include "core/minecraft/install/libraries.h"
#include "core/minecraft/rules.h"
#include "core/minecraft/version_json.h"
#include "core/net/download.h"
#include "tests/fakes/lib/archive_builder.h"
#include "tests/fakes/lib/fake_server.h"
#include "tests/fakes/lib/game_hosts_fake.h"
#include "tests/unit/full_disk.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;
using fakes::Fault;
using fakes::GameHostsFake;
using fakes::JavaRuntimeFake;
using nlohmann::json;

using testing::ScopedEnv;

fakes::SyntheticVersionOptions options_with_assets(std::size_t assets) {
  fakes::SyntheticVersionOptions options;
  options.asset_count = assets;
  return options;
}

class McVanillaInstall : public ::testing::Test {
 protected:
  explicit McVanillaInstall(fakes::SyntheticVersionOptions options = {})
      : hosts_(fakes::make_synthetic_version(options)), java_({options.java_major}) {}

  void SetUp() override {
    base_ = testing::fresh_test_path("veldoran-install");
    root_ = base_ / "minecraft";
    fs::create_directories(root_);
    hosts_.start();
    java_.start();
    env_.emplace(std::vector<const fakes::FakeServer*>{&hosts_.server(), &java_.server()});
    progress_.install([this](ProgressEvent e) { events_.push_back(std::move(e)); });
  }
  void TearDown() override { fs::remove_all(base_); }

  Result<fs::path> install() {
    events_.clear();
    return install_vanilla_version(root_, hosts_.version().id, progress_,
                                   [this](std::chrono::milliseconds d) { sleeps_.push_back(d); });
  }

  // Serves a changed version JSON at the same address.
  void serve_version_json(const json& version) {
    hosts_.put(hosts_.version().version_json_url, version.dump(2));
  }

  // Everything under the test's base folder that is not under the Minecraft root.
  std::vector<std::string> outside_root() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(base_)) {
      const auto rel = fs::relative(entry.path(), root_);
      if (rel.empty() || rel.native().starts_with("..")) found.push_back(entry.path().string());
    }
    return found;
  }

  // Every temporary download file (any writer's ".part") under the Minecraft root.
  std::vector<std::string> part_files() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.path().filename().string().ends_with(".part")) found.push_back(entry.path());
    }
    return found;
  }

  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& e : events_) {
      if (out.empty() || out.back() != e.phase) out.push_back(e.phase);
    }
    return out;
  }

  ScopedEnv no_java_home_{"JAVA_HOME", std::nullopt};
  GameHostsFake hosts_;
  JavaRuntimeFake java_;
  std::optional<fakes::DevEnv> env_;
  fs::path base_;
  fs::path root_;
  ProgressSink progress_;
  std::vector<ProgressEvent> events_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

TEST_F(McVanillaInstall, InstallsEverythingWithProgressInOrder) {
  const auto& v = hosts_.version();
  auto result = install();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(*result, root_ / "versions" / v.id);

  // The version JSON is stored parsed and rewritten: keys sorted, two-space indentation.
  auto stored = read_file(version_json_path(root_, v.id));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, v.version_json.dump(2));
  EXPECT_EQ(read_file(version_jar_path(root_, v.id)).value(), v.client_jar);
  for (const auto& lib : v.libraries) {
    EXPECT_EQ(fs::exists(root_ / "libraries" / lib.path), lib.for_linux) << lib.name;
  }
  for (const auto& name : v.native_files) {
    EXPECT_TRUE(fs::is_regular_file(natives_dir(root_, v.id) / name)) << name;
  }
  EXPECT_FALSE(fs::exists(natives_dir(root_, v.id) / "native.so"));  // from META-INF
  EXPECT_EQ(read_file(root_ / "assets/indexes" / (v.asset_index_id + ".json")).value(),
            v.asset_index_text);
  for (const auto& [hash, body] : v.assets) {
    EXPECT_EQ(read_file(asset_object_path(root_, hash)).value(), body);
  }
  EXPECT_TRUE(fs::exists(root_ / "runtime" / "java-17"));
  EXPECT_TRUE(outside_root().empty());

  ASSERT_GE(events_.size(), 4u);
  EXPECT_EQ(events_[0], ProgressEvent::step("version", "Версия " + v.id + "…"));
  EXPECT_EQ(events_[1], ProgressEvent::step("version", "Скачивание version JSON…"));
  EXPECT_EQ(events_[2], ProgressEvent::step("version", "Скачивание client.jar…"));
  EXPECT_EQ(events_.back(), ProgressEvent::with_percent("done", "Готово", 100));
  EXPECT_EQ(phases(), (std::vector<std::string>{"version", "libraries", "natives", "assets", "java",
                                                "done"}));
  const std::size_t count = v.version_json["libraries"].size();
  EXPECT_EQ(events_[3].message, "Библиотеки 1/" + std::to_string(count));
  EXPECT_EQ(*std::find_if(events_.begin(), events_.end(),
                          [](const auto& e) { return e.phase == "assets"; }),
            ProgressEvent::step("assets", "Индекс ассетов…"));

  // Files are fetched as stored: no compressed transfer is asked for.
  for (const auto& request : hosts_.requests()) {
    EXPECT_EQ(request.header("Accept-Encoding"), "identity") << request.target;
  }
}

TEST_F(McVanillaInstall, SecondInstallFetchesOnlyTheManifestAndVersionJson) {
  ASSERT_TRUE(install());
  hosts_.clear_requests();
  const auto java_requests = java_.requests().size();
  auto again = install();
  ASSERT_TRUE(again) << again.error().display();
  std::vector<std::string> urls;
  for (const auto& r : hosts_.requests()) urls.push_back("https://" + r.host + r.target);
  EXPECT_EQ(urls,
            (std::vector<std::string>{version_manifest_url(), hosts_.version().version_json_url}));
  EXPECT_EQ(java_.requests().size(), java_requests);
  EXPECT_EQ(events_.back(), ProgressEvent::with_percent("done", "Готово", 100));
  for (const auto& e : events_) {
    EXPECT_NE(e.message, "Скачивание client.jar…");
    EXPECT_NE(e.message, "Индекс ассетов…");
  }
}

// A launcher killed mid-download leaves its temporary files; those of files never downloaded
// again (another version's, a library or object no longer listed) are swept when an install
// starts, even one that downloads nothing. A player's own files and those of a writer that may
// still be at work stay.
TEST_F(McVanillaInstall, InstallSweepsLeftoversOfGoneWritersFromEveryDownloadFolder) {
  ASSERT_TRUE(install());
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string tag = "." + std::to_string(gone) + ".0123456789abcdef.part";
  const std::string own = "." + std::to_string(::getpid()) + ".0123456789abcdef.part";
  const std::vector<std::string> stale = {
      "versions/1.7.10/1.7.10" + tag,
      "versions/1.7.10/1.7.10.jar" + tag,
      "libraries/org/example/old/1.0/old-1.0" + tag,
      "assets/indexes/legacy" + tag,
      "assets/objects/ff/ff00000000000000000000000000000000000000" + tag,
      "cache/optifine/OptiFine_1.7.10" + tag,
  };
  const std::vector<std::string> kept = {
      "versions/1.7.10/1.7.10.jar" + own,  // this process may be writing it
      "versions/1.7.10/notes.part",       "libraries/org/example/old/1.0/old-1.0.jar.part",
      "assets/objects/ff/ff.part",        "saves.1.part",
  };
  for (const auto& name : stale) testing::spit(root_ / name, "half");
  for (const auto& name : kept) testing::spit(root_ / name, "half");

  hosts_.clear_requests();
  auto again = install();
  ASSERT_TRUE(again) << again.error().display();
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(root_ / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(root_ / name)) << name;
  // Nothing was downloaded but the manifest and the version JSON.
  EXPECT_EQ(hosts_.requests().size(), 2u);
}

TEST_F(McVanillaInstall, TamperedLibraryFailsAndNothingIsStarted) {
  const auto& lib = hosts_.version().libraries.front();
  hosts_.fault_url(lib.url, Fault{Fault::Kind::Replace, 200, "tampered bytes"});
  auto result = install();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CoreError::Kind::Message);
  EXPECT_TRUE(result.error().text().starts_with("SHA1 mismatch ")) << result.error().display();
  EXPECT_NE(result.error().text().find("expected " + lib.sha1 + ", got "), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "libraries" / lib.path));
  EXPECT_EQ(part_files(), std::vector<std::string>{});
  // The install stopped there: no Java step, no "done".
  EXPECT_TRUE(java_.requests().empty());
  EXPECT_FALSE(fs::exists(root_ / "runtime"));
  for (const auto& e : events_) EXPECT_NE(e.phase, "done");
}

TEST_F(McVanillaInstall, AGoodFileIsNeverReplacedByABadOne) {
  ASSERT_TRUE(install());
  const auto& v = hosts_.version();
  // The local jar is damaged and the server now sends something else: the download is
  // refused and the local file is not overwritten with it.
  ASSERT_TRUE(write_file_atomic(version_jar_path(root_, v.id), "damaged"));
  hosts_.fault_url(v.client_url, Fault{Fault::Kind::Replace, 200, "evil"});
  auto result = install();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text().starts_with("SHA1 mismatch "));
  EXPECT_EQ(read_file(version_jar_path(root_, v.id)).value(), "damaged");

  // Served right again: the damaged jar (SHA-1 differs) is downloaded again.
  hosts_.clear_faults();
  ASSERT_TRUE(install());
  EXPECT_EQ(read_file(version_jar_path(root_, v.id)).value(), v.client_jar);
}

TEST_F(McVanillaInstall, JarWithoutPublishedDigestIsKept) {
  json version = hosts_.version().version_json;
  version["downloads"]["client"].erase("sha1");
  serve_version_json(version);
  ASSERT_TRUE(write_file_atomic(version_jar_path(root_, hosts_.version().id), "local jar"));
  ASSERT_TRUE(install());
  EXPECT_EQ(read_file(version_jar_path(root_, hosts_.version().id)).value(), "local jar");
  EXPECT_EQ(hosts_.count(hosts_.version().client_url), 0u);
}

TEST_F(McVanillaInstall, UnknownVersionWritesOnlyTheThreeFolders) {
  auto result = install_vanilla_version(root_, "9.9.9", progress_, [](auto) {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Версия 9.9.9 не найдена в манифесте");
  std::vector<std::string> written;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    written.push_back(fs::relative(entry.path(), root_).generic_string());
  }
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written,
            (std::vector<std::string>{"assets", "libraries", "versions", "versions/9.9.9"}));
}

TEST_F(McVanillaInstall, HostileNamesFromRemoteFilesWriteNothingOutside) {
  auto result = install_vanilla_version(root_, "../../escape", progress_, [](auto) {});
  ASSERT_FALSE(result);
  EXPECT_TRUE(outside_root().empty());
  EXPECT_FALSE(fs::exists(root_ / "versions"));

  json version = hosts_.version().version_json;
  const std::string evil_body = "evil";
  const std::string evil_sha1 = fakes::sha1_hex(evil_body);
  hosts_.put("https://libraries.minecraft.net/evil.jar", evil_body);
  version["libraries"].push_back({{"name", "x:y:1"},
                                  {"downloads",
                                   {{"artifact",
                                     {{"path", "../../../evil.jar"},
                                      {"url", "https://libraries.minecraft.net/evil.jar"},
                                      {"sha1", evil_sha1}}}}}});
  version["libraries"].push_back({{"name", "..:..:..:../../../../evil2"}});
  version["libraries"].push_back({{"name", "x:natives:1"},
                                  {"downloads",
                                   {{"classifiers",
                                     {{"natives-linux",
                                       {{"path", "/tmp/veldoran-evil3.jar"},
                                        {"url", "https://libraries.minecraft.net/evil.jar"},
                                        {"sha1", evil_sha1}}}}}}}});
  // An asset index whose hashes try to leave "objects".
  const std::string index_text =
      json{{"objects", {{"a", {{"hash", "../../../../evil4"}}}, {"b", {{"hash", "zz"}}}}}}.dump();
  version["assetIndex"]["url"] = "https://piston-meta.mojang.com/evil-index.json";
  version["assetIndex"]["sha1"] = fakes::sha1_hex(index_text);
  version["assetIndex"]["size"] = index_text.size();
  hosts_.put("https://piston-meta.mojang.com/evil-index.json", index_text);
  serve_version_json(version);

  auto installed = install();
  EXPECT_FALSE(installed) << "the natives classifier with an absolute path is refused";
  EXPECT_TRUE(outside_root().empty());
  EXPECT_FALSE(fs::exists("/tmp/veldoran-evil3.jar"));

  // Without the absolute classifier, the rest installs and still writes nothing outside.
  version["libraries"].erase(version["libraries"].size() - 1);
  serve_version_json(version);
  auto second = install();
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_TRUE(outside_root().empty());

  // An asset index id that is a path is refused before anything is fetched for it.
  version["assetIndex"]["id"] = "../../../index";
  serve_version_json(version);
  auto third = install();
  ASSERT_FALSE(third);
  EXPECT_TRUE(outside_root().empty());
}

TEST_F(McVanillaInstall, FailedAssetObjectIsSkippedAfterMirrorAttempts) {
  const auto& v = hosts_.version();
  const std::string hash = v.assets.begin()->first;
  const std::string corrupted = std::next(v.assets.begin())->first;
  hosts_.fault_url(fakes::asset_url(corrupted), Fault{Fault::Kind::Replace, 200, "corrupted"});
  hosts_.fault_url(*mirror_url_for(fakes::asset_url(corrupted)),
                   Fault{Fault::Kind::Replace, 200, "corrupted"});
  hosts_.fault_url(fakes::asset_url(hash), Fault{Fault::Kind::Status, 503});
  hosts_.fault_url(*mirror_url_for(fakes::asset_url(hash)), Fault{Fault::Kind::Status, 503});
  auto result = install();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_FALSE(fs::exists(asset_object_path(root_, hash)));
  EXPECT_EQ(hosts_.count(fakes::asset_url(hash)), 4u);
  EXPECT_EQ(hosts_.count(*mirror_url_for(fakes::asset_url(hash))), 4u);
  EXPECT_EQ(events_.back(), ProgressEvent::with_percent("done", "Готово", 100));
  // A corrupted object (its bytes do not hash to its name) is not kept either.
  EXPECT_FALSE(fs::exists(asset_object_path(root_, corrupted)));
  EXPECT_EQ(part_files(), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(asset_object_path(root_, std::prev(v.assets.end())->first)));
}

// The version file and the asset index name the size of every file they list. A host that
// sends more (here: the file followed by bytes without end) is stopped where the file must end,
// and the file then comes whole from the mirror; nothing of the long body stays on disk.
TEST_F(McVanillaInstall, EndlessBodiesStopAtTheListedSizeAndComeFromTheMirror) {
  const auto& v = hosts_.version();
  const auto& lib = v.libraries.front();
  const auto& [hash, asset] = *v.assets.begin();
  struct Case {
    std::string name;
    std::string url;
    fs::path file;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"library", lib.url, root_ / "libraries" / lib.path, lib.body},
      {"client jar", v.client_url, version_jar_path(root_, v.id), v.client_jar},
      {"asset index", v.asset_index_url, root_ / "assets/indexes" / (v.asset_index_id + ".json"),
       v.asset_index_text},
      {"asset object", fakes::asset_url(hash), asset_object_path(root_, hash), asset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_);
    hosts_.clear_faults();
    hosts_.fault_url(c.url, Fault{.kind = Fault::Kind::Endless});
    // Should the size not hold, the test's disk ends long before the body does.
    testing::FileSizeLimit guard(32 * 1024 * 1024);
    auto result = install();
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(read_file(c.file).value_or("<missing>"), c.body);
    EXPECT_EQ(hosts_.count(*mirror_url_for(c.url)), 1u);
    EXPECT_EQ(part_files(), std::vector<std::string>{});
  }
}

TEST_F(McVanillaInstall, VersionWithoutAssetIndexSkipsTheAssetStep) {
  json version = hosts_.version().version_json;
  version.erase("assetIndex");
  serve_version_json(version);
  auto result = install();
  ASSERT_TRUE(result) << result.error().display();
  for (const auto& e : events_) EXPECT_NE(e.phase, "assets");
  EXPECT_FALSE(fs::exists(root_ / "assets" / "indexes"));
  EXPECT_EQ(events_.back(), ProgressEvent::with_percent("done", "Готово", 100));
}

TEST_F(McVanillaInstall, NativesOfAnotherProcessorAreDownloadedButNotUnpacked) {
  // The version lists LWJGL natives for x86-64 and for ARM 64 under the same file names.
  ASSERT_TRUE(install());
  const auto& v = hosts_.version();
  const std::string host_classifier =
      host_arch() == CpuArch::Arm64 ? "natives-linux-arm64" : "natives-linux";
  std::size_t other_processor = 0;
  for (const auto& lib : v.libraries) {
    const bool linux_natives =
        lib.name.ends_with(":natives-linux") || lib.name.ends_with(":natives-linux-arm64");
    if (!lib.for_linux || !linux_natives || lib.natives_for_host) {
      continue;
    }
    ++other_processor;
    EXPECT_TRUE(fs::exists(root_ / "libraries" / lib.path)) << lib.name;
  }
  EXPECT_EQ(other_processor, 1u);
  // Every native file at the top of the folder is the one built for this processor.
  const fs::path natives = natives_dir(root_, v.id);
  EXPECT_EQ(read_file(natives / "liblwjgl.so").value(), host_classifier + ":org/lwjgl/liblwjgl.so");
  EXPECT_EQ(read_file(natives / "libopenal.so").value(),
            host_classifier + ":org/lwjgl/openal/libopenal.so");
  EXPECT_FALSE(fs::exists(natives / "linux" / (host_arch() == CpuArch::Arm64 ? "x64" : "arm64")));
}

// 1.20.6 reads as a Java 17 version by its id but declares 21: the declared one is installed.
class McVanillaInstallDeclaredJava : public McVanillaInstall {
 protected:
  static fakes::SyntheticVersionOptions options() {
    fakes::SyntheticVersionOptions options;
    options.id = "1.20.6";
    options.java_major = 21;
    return options;
  }
  McVanillaInstallDeclaredJava() : McVanillaInstall(options()) {}
};

TEST_F(McVanillaInstallDeclaredJava, InstallsTheJavaTheVersionDeclares) {
  auto result = install();
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_TRUE(fs::exists(root_ / "runtime" / "java-21"));
  EXPECT_FALSE(fs::exists(root_ / "runtime" / "java-17"));
  EXPECT_EQ(java_major_for_version(root_, "1.20.6"), 21u);
}

class McVanillaInstallAssets : public McVanillaInstall {
 protected:
  McVanillaInstallAssets() : McVanillaInstall(options_with_assets(60)) {}
};

TEST_F(McVanillaInstallAssets, AssetProgressEveryTwentyFifthObject) {
  ASSERT_TRUE(install());
  std::vector<ProgressEvent> assets;
  for (const auto& e : events_) {
    if (e.phase == "assets") assets.push_back(e);
  }
  EXPECT_EQ(assets, (std::vector<ProgressEvent>{
                        ProgressEvent::step("assets", "Индекс ассетов…"),
                        ProgressEvent::with_percent("assets", "Ассеты 25/60", 41),
                        ProgressEvent::with_percent("assets", "Ассеты 50/60", 83)}));
}

TEST_F(McVanillaInstallAssets, AssetProgressCountsOnlyMissingObjectsAgainstAllEntries) {
  // 30 of the 60 objects are already there: the count reaches 25 once, against 60 entries.
  std::size_t written = 0;
  for (const auto& [hash, body] : hosts_.version().assets) {
    if (written++ == 30) break;
    ASSERT_TRUE(write_file_atomic(asset_object_path(root_, hash), body));
  }
  ASSERT_TRUE(install());
  std::vector<ProgressEvent> counted;
  for (const auto& e : events_) {
    if (e.phase == "assets" && e.percent) counted.push_back(e);
  }
  EXPECT_EQ(counted,
            std::vector<ProgressEvent>{ProgressEvent::with_percent("assets", "Ассеты 25/60", 41)});
  std::size_t asset_requests = hosts_.requests_to("resources.download.minecraft.net").size();
  EXPECT_EQ(asset_requests, 30u);
}

TEST_F(McVanillaInstall, LibrariesOfAnInstalledVersionAndItsParent) {
  ASSERT_TRUE(install());
  const auto& v = hosts_.version();
  // A loader-style child whose parent is installed; one library of the parent went missing.
  ASSERT_TRUE(write_file_atomic(version_json_path(root_, "child"),
                                json{{"id", "child"}, {"inheritsFrom", v.id}}.dump()));
  const auto& lib = v.libraries.front();
  fs::remove(root_ / "libraries" / lib.path);
  events_.clear();
  auto done = install_version_libraries(root_, "child", progress_, [](auto) {});
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_TRUE(fs::exists(root_ / "libraries" / lib.path));

  // A parent whose jar is missing is installed again first.
  fs::remove(version_jar_path(root_, v.id));
  ASSERT_TRUE(install_version_libraries(root_, "child", progress_, [](auto) {}));
  EXPECT_EQ(read_file(version_jar_path(root_, v.id)).value(), v.client_jar);

  EXPECT_EQ(install_version_libraries(root_, "nothing", progress_).error().display(),
            "нет профиля nothing");
}

}  // namespace
}  // namespace veldoran::core::mc
