// Mod loader install: reading a modpack definition, Fabric from its metadata service and Maven,
// Forge and NeoForge installers from the mirrors with the published SHA-1, run for real on Java.
#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/common/fs_util.h"
#include "core/minecraft/game_dirs.h"
#include "core/minecraft/install/launcher_profiles.h"
#include "core/minecraft/install/loader_install.h"
#include "core/minecraft/install/version_prepare.h"
#include "core/minecraft/version_json.h"
#include "core/net/http.h"
#include "tests/fakes/lib/java_fakes.h"
#include "tests/fakes/lib/loader_hosts_fake.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Each case feeds loader_spec_from a modpack JSON (or none) and the requested game version, and
// names the expected loader, game version and loader version. Missing spec gives vanilla at the
// requested version. "loader" is matched in any case and wins over "modLoader", but a non-text
// "loader" gives vanilla without falling back. NeoForge with no version gets a default pair chosen
// by the pack's "id". A game version can also be pulled out of free text in "gameVersions", or out
// of "mcVersions".
TEST(LoaderSpec, FromModpackSpecs) {
  struct Case {
    const char* name;
    std::optional<json> spec;
    // The version the caller asked for; it is the result only when the spec names no game version
    // of its own.
    std::string requested;
    LoaderSpec expected;
  } cases[] = {
      {"no spec", std::nullopt, "1.20.4", {"vanilla", "1.20.4", std::nullopt}},
      {"fabric any case",
       json{{"loader", "FaBrIc"}, {"mcVersion", "1.20.1"}},
       "1.20.4",
       {"fabric", "1.20.1", std::nullopt}},
      {"modLoader only when loader absent",
       json{{"modLoader", "forge"}, {"forgeVersion", "47.4.9"}},
       "1.20.1",
       {"forge", "1.20.1", "47.4.9"}},
      {"loader not text",
       json{{"loader", 5}, {"modLoader", "forge"}},
       "1.20.1",
       {"vanilla", "1.20.1", std::nullopt}},
      {"neoforge default by id",
       json{{"loader", "neoforge"}, {"id", "anarchy-emotecraft"}},
       "1.20.4",
       {"neoforge", "1.21.8", "21.8.54"}},
      {"neoforge default",
       json{{"loader", "NeoForge"}, {"id", "veldoran-adventure"}},
       "1.20.4",
       {"neoforge", "1.21.1", "21.1.192"}},
      {"gameVersions text",
       json{{"gameVersions", {"Forge 1.20.1 (recommended)"}}},
       "x",
       {"vanilla", "1.20.1", std::nullopt}},
      {"mcVersions", json{{"mcVersions", {"1.21"}}}, "x", {"vanilla", "1.21", std::nullopt}},
      {"digit before", json{{"minecraft", "11.2"}}, "x", {"vanilla", "11.2", std::nullopt}},
      {"first present version key wins",
       json{{"loaderVersion", 1}, {"forgeVersion", "9"}, {"loader", "forge"}},
       "1.12.2",
       {"forge", "1.12.2", std::nullopt}},
  };
  // The case name is streamed into each failure so a mismatch points at its row.
  for (const auto& c : cases) {
    EXPECT_EQ(loader_spec_from(c.spec, c.requested), c.expected) << c.name;
  }
}

// installed_version_id builds the folder id per loader: fabric gives "fabric-loader-<version or
// latest>-<game>", forge gives "<game>-forge-<version>", neoforge leaves the game version out, and
// an unknown loader such as quilt yields the bare game version. is_safe_loader_version admits
// letters, digits, dots, dashes and plus signs.
TEST(LoaderSpec, InstalledIdsAndSafeVersions) {
  EXPECT_EQ(installed_version_id({"fabric", "1.20.1", "0.16.9"}), "fabric-loader-0.16.9-1.20.1");
  EXPECT_EQ(installed_version_id({"fabric", "1.20.1", std::nullopt}),
            "fabric-loader-latest-1.20.1");
  EXPECT_EQ(installed_version_id({"forge", "1.20.1", "47.4.9"}), "1.20.1-forge-47.4.9");
  EXPECT_EQ(installed_version_id({"neoforge", "1.21.1", "21.1.192"}), "neoforge-21.1.192");
  EXPECT_EQ(installed_version_id({"quilt", "1.20.1", "1"}), "1.20.1");
  EXPECT_TRUE(is_safe_loader_version("47.4.9"));
  EXPECT_TRUE(is_safe_loader_version("1.20.1-pre1+build.2"));
  // Each rejected form is one the loader versions must never carry: empty, a parent step, a slash,
  // a double dot, a leading dot, a space, query characters, or a non-ASCII letter.
  for (auto bad : {"", "../x", "a/b", "a..b", ".hidden", "1 2", "x?y=1", "ю"}) {
    EXPECT_FALSE(is_safe_loader_version(bad)) << bad;
  }
}

// First write creates the whole file: a 32-character zero client token, the launcher version
// block, the selected profile, and a profile holding the version id, the game folder and a
// "created" stamp. Later writes merge into what is there.
TEST(LauncherProfiles, KeepsOtherKeysAndTheCreatedTime) {
  testing::TempDir dir;
  write_launcher_profiles(dir.path(), "1.20.1-forge-47.4.9");
  auto first = json::parse(testing::slurp(dir.path() / "launcher_profiles.json"));
  EXPECT_EQ(first["clientToken"], std::string(32, '0'));
  EXPECT_EQ(first["launcherVersion"], (json{{"name", "Veldoran"}, {"format", 21}}));
  EXPECT_EQ(first["selectedProfile"], "Veldoran");
  auto profile = first["profiles"]["Veldoran"];
  EXPECT_EQ(profile["lastVersionId"], "1.20.1-forge-47.4.9");
  EXPECT_EQ(profile["gameDir"], dir.path().string());
  EXPECT_TRUE(profile["created"].get<std::string>().starts_with("unix-"));

  // The file is edited by hand here so the next write can be checked for keeping a foreign
  // profile, an unknown top-level key and the earlier "created" stamp.
  first["profiles"]["Veldoran"]["created"] = "unix-5";
  first["profiles"]["Other"] = {{"name", "x"}};
  first["extra"] = true;
  std::ofstream(dir.path() / "launcher_profiles.json") << first.dump();
  // An empty version id keeps the lastVersionId already saved rather than clearing it.
  write_launcher_profiles(dir.path(), "");
  auto second = json::parse(testing::slurp(dir.path() / "launcher_profiles.json"));
  EXPECT_EQ(second["profiles"]["Veldoran"]["created"], "unix-5");
  EXPECT_EQ(second["profiles"]["Veldoran"]["lastVersionId"], "1.20.1-forge-47.4.9");
  EXPECT_EQ(second["profiles"]["Other"]["name"], "x");
  EXPECT_EQ(second["extra"], true);
  EXPECT_EQ(second["clientToken"], std::string(32, '0'));

  // "[1, 2" is not valid JSON; the write must still produce a readable file rather than fail.
  std::ofstream(dir.path() / "launcher_profiles.json") << "[1, 2";
  write_launcher_profiles(dir.path(), "");
  auto third = json::parse(testing::slurp(dir.path() / "launcher_profiles.json"));
  // With an unreadable old file and an empty id there is nothing to keep, so lastVersionId becomes
  // "latest".
  EXPECT_EQ(third["profiles"]["Veldoran"]["lastVersionId"], "latest");
}

// Steps of the neighbouring install stages, recorded instead of run. The vanilla step writes
// the version JSON as the real one does: the one in `versions` for its id, else a bare one.
struct FakeSteps {
  // Guards every vector and the map below: the concurrent-install test calls these steps from two
  // threads on one FakeSteps.
  std::mutex mutex;
  // Vanilla and library steps in call order, compared as exact sequences, so an extra or reordered
  // step fails a test.
  std::vector<std::string> calls;
  std::vector<std::uint32_t> java_majors;
  // Delays the install asks for are recorded and not waited, so retry paths run at once.
  std::vector<std::chrono::milliseconds> sleeps;
  // Version JSON per game id that the vanilla step writes; an id absent here gets just {"id": id},
  // which carries no javaVersion.
  std::map<std::string, json> versions;

  // Every lambda captures this, so the FakeSteps must outlive the returned steps; each call hands
  // out new lambdas that all record into the same vectors.
  LoaderInstallSteps steps() {
    LoaderInstallSteps out;
    // Creates the version folder before writing, because write_version_json is given a path inside
    // it; the loader install later reads this file (for example its javaVersion).
    out.install_vanilla = [this](const fs::path& root, std::string_view id,
                                 ProgressSink&) -> Result<void> {
      std::lock_guard lock(mutex);
      calls.push_back("vanilla " + std::string(id));
      auto known = versions.find(std::string(id));
      fs::create_directories(version_dir(root, id));
      return write_version_json(version_json_path(root, id),
                                known != versions.end() ? known->second : json{{"id", id}});
    };
    out.install_version_libraries = [this](const fs::path&, std::string_view id,
                                           ProgressSink&) -> Result<void> {
      std::lock_guard lock(mutex);
      calls.push_back("libraries " + std::string(id));
      return {};
    };
    // Records the requested major and answers with the machine's Java, so installers really
    // execute.
    out.ensure_java = [this](const fs::path&, std::uint32_t major,
                             ProgressSink&) -> Result<fs::path> {
      std::lock_guard lock(mutex);
      java_majors.push_back(major);
      return fakes::system_java();
    };
    out.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mutex);
      sleeps.push_back(d);
    };
    return out;
  }
};

// Turns each progress event into "phase: message" so tests can compare exact lines. The sink's
// callback captures this, so a Recorder must stay where it was constructed.
struct Recorder {
  ProgressSink sink;
  std::vector<std::string> messages;
  Recorder() {
    sink.install([this](ProgressEvent e) { messages.push_back(e.phase + ": " + e.message); });
  }
};

class LoaderInstall : public ::testing::Test {
 protected:
  // The hosts start before DevEnv is built from their server; env_ is a pointer because it can
  // only be made here, after start().
  void SetUp() override {
    hosts_.start();
    env_ = std::make_unique<fakes::DevEnv>(std::vector<const fakes::FakeServer*>{&hosts_.server()});
    // Tests that switch the working directory rely on the root being the "mc" folder under the
    // temp dir.
    root_ = dir_.path() / "mc";
    fs::create_directories(root_);
  }
  // The stand-in installer for NeoForge 21.1.211 (real version and profile files), told how
  // its runs go ("partial", "fail-then-ok", …).
  void publish_neoforge_installer(std::string_view mode) {
    // The installer jar is assembled from real-format version and install-profile files for
    // NeoForge 21.1.211.
    auto installer = testing::slurp(fakes::fake_installer_jar(
        testing::real_format_text("neoforge-21.1.211-version.json"),
        testing::real_format_text("neoforge-21.1.211-install_profile.json")));
    // Published with its SHA-1, so the download's checksum check passes for this copy.
    hosts_.put_with_sha1(
        "maven.neoforged.net",
        "/releases/net/neoforged/neoforge/21.1.211/neoforge-21.1.211-installer.jar", installer);
    // The installer reads its behaviour from this file in the game root; it counts its runs in
    // "fake-installer-runs.txt" beside it.
    std::ofstream(root_ / "fake-installer-mode.txt") << mode << "\n";
  }
  // Declared first so the temp folder is removed last, after every member that may still point
  // into it.
  testing::TempDir dir_;
  fakes::LoaderHostsFake hosts_;
  std::unique_ptr<fakes::DevEnv> env_;
  fs::path root_;
  FakeSteps fake_;
  Recorder progress_;
};

// Fabric resolves "newest" as the first entry of the loader list and builds the profile path from
// the game version and that entry. Only two of the profile's libraries are published on the Maven
// host.
TEST_F(LoaderInstall, FabricNewestLoaderProfileAndLibraries) {
  hosts_.put("meta.fabricmc.net", "/v2/versions/loader",
             testing::real_format_text("fabric-loader-versions.json"));
  auto newest = json::parse(testing::real_format_text("fabric-loader-versions.json"))[0]["version"]
                    .get<std::string>();
  hosts_.put("meta.fabricmc.net", "/v2/versions/loader/1.20.4/" + newest + "/profile/json",
             testing::real_format_text("fabric-profile-0.15.6-1.20.4.json"));
  hosts_.put("maven.fabricmc.net", "/org/ow2/asm/asm/9.6/asm-9.6.jar", "asm bytes");
  hosts_.put("maven.fabricmc.net", "/net/fabricmc/intermediary/1.20.4/intermediary-1.20.4.jar",
             "intermediary");

  // No loader version in the spec, so install_loader must ask the metadata service for the list.
  auto id = install_loader(root_, loader_spec_from(json{{"loader", "Fabric"}}, "1.20.4"),
                           std::nullopt, progress_.sink, fake_.steps());
  ASSERT_TRUE(id) << id.error().display();
  // The id carries the resolved version, not the word "latest" that installed_version_id gives for
  // an unresolved one.
  EXPECT_EQ(*id, "fabric-loader-" + newest + "-1.20.4");
  // Only the vanilla step runs: Fabric's libraries are fetched by the loader install itself, and
  // no library step is called.
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"vanilla 1.20.4"}));
  auto written = read_installed_version_json(root_, *id);
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["mainClass"], "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(testing::slurp(root_ / "libraries/org/ow2/asm/asm/9.6/asm-9.6.jar"), "asm bytes");
  EXPECT_TRUE(fs::is_regular_file(
      root_ / "libraries/net/fabricmc/intermediary/1.20.4/intermediary-1.20.4.jar"));
  // A library the Maven repository does not have is tried three times and skipped.
  EXPECT_FALSE(fs::exists(root_ / "libraries/org/ow2/asm/asm-tree/9.6/asm-tree-9.6.jar"));
  EXPECT_EQ(progress_.messages.front(), "loader: Fabric…");
  EXPECT_EQ(progress_.messages.back(), "loader: Профиль Fabric " + *id + "…");

  // Installed once: the second call asks the service nothing but the loader list.
  hosts_.server().clear_requests();
  // A second install of the same spec must still resolve the version from the list before it can
  // tell that the version is already installed.
  auto again = install_loader(root_, loader_spec_from(json{{"loader", "fabric"}}, "1.20.4"),
                              std::nullopt, progress_.sink, fake_.steps());
  ASSERT_TRUE(again);
  // The server records a request after answering it: give the record a moment.
  for (int i = 0; i < 200 && hosts_.gets().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(hosts_.gets(), (std::vector<std::string>{"meta.fabricmc.net /v2/versions/loader"}));
}

TEST_F(LoaderInstall, FabricEmptyListDefaultsAndServiceErrorsEndTheInstall) {
  // An empty list makes the install fall back to a built-in version; the profile exists only for
  // 0.16.9, so the id shows that version was chosen for 1.20.1.
  hosts_.put("meta.fabricmc.net", "/v2/versions/loader", "[]");
  hosts_.put("meta.fabricmc.net", "/v2/versions/loader/1.20.1/0.16.9/profile/json",
             R"({"id":"fabric-loader-0.16.9-1.20.1","inheritsFrom":"1.20.1","libraries":[]})");
  auto id = install_loader(root_, {"fabric", "1.20.1", std::nullopt}, std::nullopt, progress_.sink,
                           fake_.steps());
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(*id, "fabric-loader-0.16.9-1.20.1");

  // A 503 from the service ends the install with a Network error, not a fallback version.
  hosts_.put("meta.fabricmc.net", "/v2/versions/loader", "oops", 503);
  auto down = install_loader(root_, {"fabric", "1.20.2", std::nullopt}, std::nullopt,
                             progress_.sink, fake_.steps());
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().kind(), CoreError::Kind::Network);

  // A version the service returns is checked with the same rule as any other; "../../evil" is
  // refused before any path is built from it, so nothing appears above the root.
  hosts_.put("meta.fabricmc.net", "/v2/versions/loader", R"([{"version":"../../evil"}])");
  auto evil = install_loader(root_, {"fabric", "1.20.2", std::nullopt}, std::nullopt,
                             progress_.sink, fake_.steps());
  ASSERT_FALSE(evil);
  EXPECT_EQ(evil.error().text(), "Недопустимая версия загрузчика: ../../evil");
  EXPECT_FALSE(fs::exists(root_ / "evil"));
}

// Maven path of the Forge 1.20.1-47.4.9 installer, used by every test that needs that installer.
const std::string kForgeMaven =
    "/net/minecraftforge/forge/1.20.1-47.4.9/forge-1.20.1-47.4.9-installer.jar";

TEST_F(LoaderInstall, ForgeRecommendedFromPromotionsInstallerFromMavenRunForReal) {
  auto installer = testing::slurp(fakes::fake_installer_jar(
      testing::real_format_text("forge-1.20.1-47.4.9-version.json"),
      testing::real_format_text("forge-1.20.1-47.4.9-install_profile.json")));
  // Confirms the built jar is far larger than the 5000-byte mirror copy below, so the two copies
  // cannot be confused by size.
  ASSERT_GT(installer.size(), 10'000u);
  // The spec has no Forge version, so promotions decide: "recommended" (47.4.9) is taken, not
  // "latest" (47.4.10).
  hosts_.put("files.minecraftforge.net", "/net/minecraftforge/forge/promotions_slim.json",
             R"({"promos":{"1.20.1-latest":"47.4.10","1.20.1-recommended":"47.4.9"}})");
  // The site's copy is too small; the Maven repository's copy matches its published SHA-1.
  hosts_.put("veldoran.net", "/assets/forge/forge-1.20.1-47.4.9-installer.jar",
             std::string(5000, 'x'));
  hosts_.put_with_sha1("maven.minecraftforge.net", kForgeMaven, installer);

  auto id = install_loader(root_, {"forge", "1.20.1", std::nullopt}, std::nullopt, progress_.sink,
                           fake_.steps());
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(*id, "1.20.1-forge-47.4.9");
  EXPECT_TRUE(fs::is_regular_file(version_json_path(root_, *id)));
  EXPECT_TRUE(fs::is_regular_file(
      root_ / "libraries/net/minecraftforge/forge/1.20.1-47.4.9/forge-1.20.1-47.4.9-client.jar"));
  // The downloaded installer is kept under installers/<id>-installer.jar; its profile tells which
  // client files must exist.
  EXPECT_TRUE(client_artifacts_present(
      root_, "1.20.1", read_installer_profile(root_ / "installers" / (*id + "-installer.jar"))));
  // The vanilla version is installed and its libraries fetched first, then the libraries of the
  // Forge version the installer wrote.
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"vanilla 1.20.1", "libraries 1.20.1",
                                                   "libraries 1.20.1-forge-47.4.9"}));
  // The bare vanilla JSON declares no Java, so the major follows from the game version: 17 for
  // 1.20.1.
  EXPECT_EQ(fake_.java_majors, (std::vector<std::uint32_t>{17}));
  // Two delays are recorded, 500 ms then 1000 ms, each twice the one before.
  EXPECT_EQ(fake_.sleeps, (std::vector<std::chrono::milliseconds>{500ms, 1000ms}));
  auto log = testing::slurp(root_ / "installers" / "1.20.1-forge-47.4.9-install.log");
  // The log numbers the attempt out of three and records the Java used, the exit status as
  // "Some(0)" and the installer's stdout.
  EXPECT_NE(log.find("(attempt 1/3) ---\nJava: "), std::string::npos);
  EXPECT_NE(log.find("\nExit: Some(0)\n\nSTDOUT:\nInstalling client into "), std::string::npos);
  auto profiles = json::parse(testing::slurp(root_ / "launcher_profiles.json"));
  EXPECT_EQ(profiles["profiles"]["Veldoran"]["lastVersionId"], "1.20.1-forge-47.4.9");
  EXPECT_NE(std::find(progress_.messages.begin(), progress_.messages.end(),
                      "loader: Установка forge (попытка 1/3)…"),
            progress_.messages.end());

  // Installed: nothing is downloaded or run again.
  hosts_.server().clear_requests();
  // Now with an explicit version, so neither the promotions nor the installer are fetched.
  auto again = install_loader(root_, {"forge", "1.20.1", "47.4.9"}, std::nullopt, progress_.sink,
                              fake_.steps());
  ASSERT_TRUE(again);
  EXPECT_TRUE(hosts_.gets().empty());
}

// A preparation and a launch of one Forge version at once: the installer writes the root's files
// in place, so the two must not run it side by side. Both succeed; the second finds the version
// the first installed and runs nothing.
TEST_F(LoaderInstall, TwoInstallsOfOneForgeVersionAtOnceRunTheInstallerOnce) {
  auto installer = testing::slurp(fakes::fake_installer_jar(
      testing::real_format_text("forge-1.20.1-47.4.9-version.json"),
      testing::real_format_text("forge-1.20.1-47.4.9-install_profile.json")));
  hosts_.put_with_sha1("maven.minecraftforge.net", kForgeMaven, installer);
  Recorder first_progress, second_progress;
  // Both start as errors so a thread that never assigned its result fails the assertions.
  Result<std::string> first = fail(CoreError::message("not run"));
  Result<std::string> second = fail(CoreError::message("not run"));
  {
    std::jthread a([&] {
      first = install_loader(root_, {"forge", "1.20.1", "47.4.9"}, std::nullopt,
                             first_progress.sink, fake_.steps());
    });
    std::jthread b([&] {
      second = install_loader(root_, {"forge", "1.20.1", "47.4.9"}, std::nullopt,
                              second_progress.sink, fake_.steps());
    });
  }
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(*first, "1.20.1-forge-47.4.9");
  EXPECT_EQ(*second, *first);
  EXPECT_TRUE(client_artifacts_present(
      root_, "1.20.1", read_installer_profile(root_ / "installers" / (*first + "-installer.jar"))));
  // A Recorder "ran the installer" when it saw the first-attempt message.
  auto ran = [](const Recorder& r) {
    return std::count(r.messages.begin(), r.messages.end(),
                      "loader: Установка forge (попытка 1/3)…") > 0;
  };
  // Exactly one of the two installs ran the installer; the other waited and found the version
  // already installed.
  EXPECT_NE(ran(first_progress), ran(second_progress));
}

TEST_F(LoaderInstall, ARelativeGameRootStillRunsTheInstaller) {
  auto installer = testing::slurp(fakes::fake_installer_jar(
      testing::real_format_text("forge-1.20.1-47.4.9-version.json"),
      testing::real_format_text("forge-1.20.1-47.4.9-install_profile.json")));
  hosts_.put_with_sha1("maven.minecraftforge.net", kForgeMaven, installer);
  // Changes the working directory for the scope and restores it in the destructor, so a failed
  // assertion does not leave later tests in the temp folder.
  struct CurrentFolder {
    fs::path before = fs::current_path();
    explicit CurrentFolder(const fs::path& to) { fs::current_path(to); }
    ~CurrentFolder() { fs::current_path(before); }
  } in_temp(dir_.path());
  // "mc" is relative to the temp folder and names the same directory as root_, which the checks
  // below use in absolute form.
  auto id = install_loader("mc", {"forge", "1.20.1", "47.4.9"}, std::nullopt, progress_.sink,
                           fake_.steps());
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_TRUE(client_artifacts_present(
      root_, "1.20.1", read_installer_profile(root_ / "installers" / (*id + "-installer.jar"))));
  EXPECT_TRUE(fs::is_regular_file(version_json_path(root_, *id)));
}

// 1.20.6 moved to Java 21 while its id still reads as a Java 17 version: the installer runs on
// what the installed version JSON declares.
TEST_F(LoaderInstall, TheInstallerRunsOnTheJavaTheGameVersionDeclares) {
  // The 1.20.1 Forge version file is relabelled as 1.20.6 so that only the vanilla JSON's
  // javaVersion can lead to Java 21; the install profile "{}" declares no processors.
  auto forge = testing::real_format_json("forge-1.20.1-47.4.9-version.json");
  forge["id"] = "1.20.6-forge-50.1.0";
  forge["inheritsFrom"] = "1.20.6";
  auto installer = testing::slurp(fakes::fake_installer_jar(forge.dump(), "{}"));
  hosts_.put_with_sha1("maven.minecraftforge.net",
                       "/net/minecraftforge/forge/1.20.6-50.1.0/forge-1.20.6-50.1.0-installer.jar",
                       installer);
  // The vanilla step writes this JSON, declaring major 21 for 1.20.6.
  fake_.versions["1.20.6"] = {
      {"id", "1.20.6"},
      {"javaVersion", {{"component", "java-runtime-delta"}, {"majorVersion", 21}}}};
  auto id = install_loader(root_, {"forge", "1.20.6", "50.1.0"}, std::nullopt, progress_.sink,
                           fake_.steps());
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(fake_.java_majors, (std::vector<std::uint32_t>{21}));

  // A major the caller passes (a server's own) still wins.
  fs::remove_all(root_);
  fs::create_directories(root_);
  fake_.java_majors.clear();
  // A major passed in by the caller (17) overrides the 21 the version JSON declares.
  auto pinned =
      install_loader(root_, {"forge", "1.20.6", "50.1.0"}, 17, progress_.sink, fake_.steps());
  ASSERT_TRUE(pinned) << pinned.error().display();
  EXPECT_EQ(fake_.java_majors, (std::vector<std::uint32_t>{17}));
}

TEST_F(LoaderInstall, AMirrorCopyThatDoesNotMatchThePublishedSha1IsRefused) {
  auto installer = testing::slurp(fakes::fake_installer_jar(
      testing::real_format_text("forge-1.20.1-47.4.9-version.json"), "{}"));
  // The mirror copy differs from the Maven copy by a suffix, so it fails the published SHA-1 and
  // must be passed over.
  hosts_.put("veldoran.net", "/assets/forge/forge-1.20.1-47.4.9-installer.jar",
             installer + "tampered");
  hosts_.put_with_sha1("maven.minecraftforge.net", kForgeMaven, installer);
  auto target = root_ / "installers" / "x-installer.jar";
  // The sleep comes from fresh steps of the same FakeSteps, so any delays between sources are
  // recorded and not waited.
  auto got = download_loader_from_mirrors(forge_installer_source("1.20.1", "47.4.9"), target,
                                          fake_.steps().sleep);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(testing::slurp(target), installer);
  // The saved bytes are the Maven copy, which reads as a valid installer jar.
  EXPECT_TRUE(read_installer_jar(target));

  // With the Maven copy gone only the tampered mirror copy is left, so every source fails.
  hosts_.remove("maven.minecraftforge.net", kForgeMaven);
  fs::remove(target);
  auto failed = download_loader_from_mirrors(forge_installer_source("1.20.1", "47.4.9"), target,
                                             fake_.steps().sleep);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), CoreError::Kind::Network);
  EXPECT_TRUE(failed.error().text().starts_with("не удалось скачать loader: "));
  EXPECT_TRUE(failed.error().text().ends_with(". Проверьте интернет/VPN/антивирус и повторите."));
  // A failed download leaves no file at the target, not even the rejected bytes.
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(LoaderInstall, AnInstallerLargerThanAnAnswerStillDownloads) {
  // Installers are read into memory whole, under a limit of their own, not that of JSON answers.
  const std::string installer(http::kDefaultMaxBodyBytes + (1 << 20), 'i');
  hosts_.put_with_sha1("maven.minecraftforge.net", kForgeMaven, installer);
  auto target = root_ / "installers" / "big-installer.jar";
  auto got = download_loader_from_mirrors(forge_installer_source("1.20.1", "47.4.9"), target,
                                          fake_.steps().sleep);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(fs::file_size(target), installer.size());
}

TEST_F(LoaderInstall, ForgeWithoutRecommendedPromotionFails) {
  // Only the mirror's promotions are published, and they lack "1.20.2-recommended", so the version
  // cannot be resolved and nothing is downloaded.
  hosts_.put("veldoran.net", "/assets/forge/promotions_slim.json",
             R"({"promos":{"1.20.2-latest":"48.0.1"}})");
  auto id = install_loader(root_, {"forge", "1.20.2", std::nullopt}, std::nullopt, progress_.sink,
                           fake_.steps());
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().text(), "Не удалось получить recommended Forge из promotions_slim.json");
}

TEST_F(LoaderInstall, InstallerWithoutClientFilesIsRetriedThenReported) {
  auto installer = testing::slurp(fakes::fake_installer_jar(
      testing::real_format_text("forge-1.20.1-47.4.9-version.json"),
      testing::real_format_text("forge-1.20.1-47.4.9-install_profile.json")));
  hosts_.put_with_sha1("maven.minecraftforge.net", kForgeMaven, installer);
  // In this mode the installer exits without writing the client files, so every attempt is judged
  // failed.
  std::ofstream(root_ / "fake-installer-mode.txt") << "no-artifacts\n";
  auto id = install_loader(root_, {"forge", "1.20.1", "47.4.9"}, std::nullopt, progress_.sink,
                           fake_.steps());
  ASSERT_FALSE(id);
  // Three runs: the first and two retries.
  EXPECT_EQ(testing::slurp(root_ / "fake-installer-runs.txt"), "3");
  auto log_path = (root_ / "installers" / "1.20.1-forge-47.4.9-install.log").string();
  // The error joins the log path, the installer-specific reason and advice naming the version
  // folder and the client libraries to remove.
  EXPECT_EQ(id.error().text(),
            "Установка forge не удалась. Лог: " + log_path +
                "\nForge installer завершился без client/srg/extra jar\nNeoForge/Forge не собрал "
                "client/srg/extra для 1.20.1. Удалите versions/1.20.1-forge-47.4.9 и "
                "libraries/net/minecraft/client/1.20.1-* и повторите.");
  auto cleanups = std::count(progress_.messages.begin(), progress_.messages.end(),
                             "loader: Очистка кэша installer и client-артефактов…");
  // Two clean-ups, one fewer than the three runs.
  EXPECT_EQ(cleanups, 2);
}

// The "-srg.jar" and "-extra.jar" alone are not the install: the patched client the profile
// declares last is missing.
TEST_F(LoaderInstall, AnInstallerThatLeftOutADeclaredFileIsRetriedThenReported) {
  // In "partial" mode the installer writes the srg and extra client jars but not the later
  // NeoForge files.
  publish_neoforge_installer("partial");
  auto id = install_loader(root_, {"neoforge", "1.21.1", "21.1.211"}, std::nullopt, progress_.sink,
                           fake_.steps());
  ASSERT_FALSE(id);
  EXPECT_EQ(testing::slurp(root_ / "fake-installer-runs.txt"), "3");
  EXPECT_TRUE(id.error().text().find("NeoForge installer завершился без client/srg/extra jar") !=
              std::string::npos)
      << id.error().text();
  const auto client = root_ / "libraries/net/minecraft/client/1.21.1-20240808.144430";
  // These two files would satisfy the profile-free check in ClientArtifacts.BothFiles…, yet the
  // install still fails because the profile declares more.
  EXPECT_TRUE(fs::is_regular_file(client / "client-1.21.1-20240808.144430-srg.jar"));
  EXPECT_TRUE(fs::is_regular_file(client / "client-1.21.1-20240808.144430-extra.jar"));
  // The NeoForge client jar the profile lists last never appears.
  EXPECT_FALSE(fs::exists(root_ / "libraries/net/neoforged/neoforge/21.1.211"));
}

// A launchwrapper-era installer has no processors: it writes the version file and puts its own
// jar into the libraries, and that is the whole install.
TEST_F(LoaderInstall, Forge1122IsInstalledByItsVersionFileAndItsOwnJar) {
  // The jar the installer carries inside itself and must place under libraries.
  const std::string own_jar =
      "net/minecraftforge/forge/1.12.2-14.23.5.2860/forge-1.12.2-14.23.5.2860.jar";
  const std::string forge_bytes(4096, 'f');
  // The install profile is in the old format, with no processors.
  auto installer = testing::slurp(fakes::fake_installer_jar(
      testing::real_format_text("forge-1.12.2-14.23.5.2860-version.json"),
      testing::game_format_text("forge-1.12.2-14.23.5.2860-install_profile.json"),
      {{own_jar, forge_bytes}}));
  hosts_.put_with_sha1(
      "maven.minecraftforge.net",
      "/net/minecraftforge/forge/1.12.2-14.23.5.2860/forge-1.12.2-14.23.5.2860-installer.jar",
      installer);

  auto id = install_loader(root_, {"forge", "1.12.2", "14.23.5.2860"}, std::nullopt, progress_.sink,
                           fake_.steps());
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(*id, "1.12.2-forge-14.23.5.2860");
  // The installer ran once: the version file and its own jar count as a full install.
  EXPECT_EQ(testing::slurp(root_ / "fake-installer-runs.txt"), "1");
  EXPECT_EQ(testing::slurp(root_ / "libraries" / own_jar), forge_bytes);
  auto version = read_installed_version_json(root_, *id);
  ASSERT_TRUE(version);
  EXPECT_EQ((*version)["mainClass"], "net.minecraft.launchwrapper.Launch");
  // Same step order as for 1.20.1: vanilla, its libraries, then the Forge version's libraries.
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"vanilla 1.12.2", "libraries 1.12.2",
                                                   "libraries 1.12.2-forge-14.23.5.2860"}));

  // Installed: the next launch neither downloads nor runs the installer.
  hosts_.server().clear_requests();
  auto again = install_loader(root_, {"forge", "1.12.2", "14.23.5.2860"}, std::nullopt,
                              progress_.sink, fake_.steps());
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_TRUE(hosts_.gets().empty());
  // The run count stays 1, so the installer was not run again.
  EXPECT_EQ(testing::slurp(root_ / "fake-installer-runs.txt"), "1");

  // An installer that did not put its own jar in place has not installed anything.
  fs::remove_all(root_);
  fs::create_directories(root_);
  std::ofstream(root_ / "fake-installer-mode.txt") << "no-artifacts\n";
  auto broken = install_loader(root_, {"forge", "1.12.2", "14.23.5.2860"}, std::nullopt,
                               progress_.sink, fake_.steps());
  ASSERT_FALSE(broken);
  // The missing own jar counts as a failed run, retried up to three times.
  EXPECT_EQ(testing::slurp(root_ / "fake-installer-runs.txt"), "3");
}

const std::string kForge1122Id = "1.12.2-forge-14.23.5.2860";
const std::string kForge1122Jar =
    "net/minecraftforge/forge/1.12.2-14.23.5.2860/forge-1.12.2-14.23.5.2860.jar";
const std::string kForge1122Installer =
    "/net/minecraftforge/forge/1.12.2-14.23.5.2860/forge-1.12.2-14.23.5.2860-installer.jar";

// What an earlier Forge 1.12.2 install left in the root: its version file as the installer wrote
// it and, when `with_library`, the loader library that file lists. No installer in "installers".
void lay_out_forge_1122(const fs::path& root, bool with_library) {
  // testing::spit writes the version file where version_json_path puts it for the installed id.
  testing::spit(version_json_path(root, kForge1122Id),
                testing::real_format_text("forge-1.12.2-14.23.5.2860-version.json"));
  // 4096 bytes, so the library is non-empty; the completeness check refuses an empty jar.
  if (with_library) testing::spit(root / "libraries" / kForge1122Jar, std::string(4096, 'f'));
}

// The installer is only the means of an install: once it has run, the player (or a clean-up)
// may remove it. A Forge 1.12.2 whose version file and loader library are in place is
// installed, and a launch whose loader hosts cannot be reached neither downloads nor runs
// anything for it. Without the library the version file alone is no install.
TEST_F(LoaderInstall, AnInstalledForge1122NeedsNoInstallerAtHand) {
  // No installer is laid out and none is published, so any attempt to fetch one would be visible
  // below.
  lay_out_forge_1122(root_, true);
  auto id = install_loader(root_, {"forge", "1.12.2", "14.23.5.2860"}, std::nullopt, progress_.sink,
                           fake_.steps());
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(*id, kForge1122Id);
  EXPECT_TRUE(hosts_.gets().empty());
  EXPECT_FALSE(fs::exists(root_ / "installers" / (kForge1122Id + "-installer.jar")));
  EXPECT_FALSE(fs::exists(root_ / "fake-installer-runs.txt"));
  // The vanilla step still runs, then only the Forge version's libraries; the vanilla libraries
  // step is not called.
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"vanilla 1.12.2", "libraries " + kForge1122Id}));

  // Without the library the version file alone is no install, so the install tries to download an
  // installer and fails, as none is published yet.
  fs::remove(root_ / "libraries" / kForge1122Jar);
  auto missing = install_loader(root_, {"forge", "1.12.2", "14.23.5.2860"}, std::nullopt,
                                progress_.sink, fake_.steps());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("не удалось скачать loader: "))
      << missing.error().text();

  auto installer = testing::slurp(fakes::fake_installer_jar(
      testing::real_format_text("forge-1.12.2-14.23.5.2860-version.json"),
      testing::game_format_text("forge-1.12.2-14.23.5.2860-install_profile.json"),
      {{kForge1122Jar, std::string(4096, 'f')}}));
  // Once the installer is published the same call installs: one run restores the library.
  hosts_.put_with_sha1("maven.minecraftforge.net", kForge1122Installer, installer);
  auto again = install_loader(root_, {"forge", "1.12.2", "14.23.5.2860"}, std::nullopt,
                              progress_.sink, fake_.steps());
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(testing::slurp(root_ / "fake-installer-runs.txt"), "1");
  EXPECT_TRUE(fs::is_regular_file(root_ / "libraries" / kForge1122Jar));
}

// The same through a preparation, the way the page asks for one: the version and its loader
// come from what is on disk, the profile folder gets its options, and the loader hosts are
// asked nothing.
TEST_F(LoaderInstall, PreparingAnInstalledForge1122AsksTheLoaderHostsNothing) {
  lay_out_forge_1122(root_, true);
  // The real 1.12.2 vanilla file is both handed to the vanilla step and already on disk.
  const auto vanilla = testing::real_format_json("mojang-version-1.12.2.json");
  fake_.versions["1.12.2"] = vanilla;
  testing::spit(version_json_path(root_, "1.12.2"), vanilla.dump());
  PrepareRequest request;
  // Loader, game version and Forge version all come from the modpack JSON, as a page request would
  // send them.
  request.modpack =
      json{{"loader", "forge"}, {"gameVersions", {"1.12.2"}}, {"forgeVersion", "14.23.5.2860"}};
  // prepare_version resolves the loader from the request and calls the loader install with these
  // steps.
  auto id = prepare_version(request, Settings{}, root_, progress_.sink, fake_.steps());
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(*id, kForge1122Id);
  EXPECT_TRUE(hosts_.gets().empty());
  EXPECT_FALSE(fs::exists(root_ / "fake-installer-runs.txt"));
  const auto options = testing::slurp(profile_dir_for(root_, kForge1122Id) / "options.txt");
  // Default Settings give a Russian game language and GUI scale 2 in the profile folder's
  // options.txt.
  EXPECT_EQ(options, "lang:ru_ru\nguiScale:2\n");
}

TEST_F(LoaderInstall, FailedRunsReportTheLogTailWithTheHintAndKeepItsLines) {
  auto installer = testing::slurp(fakes::fake_installer_jar(
      testing::real_format_text("forge-1.20.1-47.4.9-version.json"),
      testing::real_format_text("forge-1.20.1-47.4.9-install_profile.json")));
  hosts_.put_with_sha1("maven.minecraftforge.net", kForgeMaven, installer);
  // In "fail" mode every run exits with status 1 and writes a stderr that holds a byte that is not
  // UTF-8 and a zip error.
  std::ofstream(root_ / "fake-installer-mode.txt") << "fail\n";
  auto id = install_loader(root_, {"forge", "1.20.1", "47.4.9"}, std::nullopt, progress_.sink,
                           fake_.steps());
  ASSERT_FALSE(id);
  EXPECT_EQ(testing::slurp(root_ / "fake-installer-runs.txt"), "3");
  auto log_path = root_ / "installers" / "1.20.1-forge-47.4.9-install.log";
  // The installer's bytes that are not UTF-8 become U+FFFD; its lines stay lines.
  auto log = testing::slurp(log_path);
  // The log keeps every attempt; the last one is headed "attempt 3/3".
  EXPECT_NE(log.find("(attempt 3/3) ---\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\nExit: Some(1)\n\nSTDOUT:\nInstalling client into "), std::string::npos)
      << log;
  EXPECT_NE(log.find("\n\nSTDERR:\nbad \uFFFD byte\njava.util.zip.ZipException: zip END header "
                     "not found\n"),
            std::string::npos)
      << log;
  const auto& text = id.error().text();
  // The error opens with the log path and a hint line, then quotes the stderr tail and closes with
  // the clean-up advice.
  EXPECT_TRUE(text.starts_with("Установка forge не удалась. Лог: " + log_path.string() +
                               "\nПовреждённый installer JAR — будет скачан заново.\n"))
      << text;
  EXPECT_NE(text.find("\nSTDERR:\nbad \uFFFD byte\njava.util.zip.ZipException"), std::string::npos)
      << text;
  EXPECT_TRUE(
      text.ends_with("\nNeoForge/Forge не собрал client/srg/extra для 1.20.1. Удалите "
                     "versions/1.20.1-forge-47.4.9 и libraries/net/minecraft/client/1.20.1-* "
                     "и повторите."))
      << text;
}

TEST_F(LoaderInstall, NeoForgeRunsOnJava21AndRecoversFromAFailedRun) {
  publish_neoforge_installer("fail-then-ok");
  // Only the NeoForge version is given; the game version comes from it: 21.1.211 gives 1.21.1.
  auto spec = loader_spec_from(json{{"loader", "neoforge"}, {"neoforgeVersion", "21.1.211"}}, "x");
  EXPECT_EQ(spec.mc_version, "1.21.1");
  // 17 is passed in, yet the run asks for Java 21: NeoForge's own requirement wins here.
  auto id = install_loader(root_, spec, 17, progress_.sink, fake_.steps());
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(*id, "neoforge-21.1.211");
  EXPECT_EQ(fake_.java_majors, (std::vector<std::uint32_t>{21}));
  // "fail-then-ok" fails the first run and succeeds on the second.
  EXPECT_EQ(testing::slurp(root_ / "fake-installer-runs.txt"), "2");
}

TEST_F(LoaderInstall, AnInstallerThatNeverEndsIsStoppedAtItsTimeLimitWithItsOutputCapped) {
  auto installer = testing::slurp(fakes::fake_installer_jar(
      testing::real_format_text("forge-1.20.1-47.4.9-version.json"),
      testing::real_format_text("forge-1.20.1-47.4.9-install_profile.json")));
  hosts_.put_with_sha1("maven.minecraftforge.net", kForgeMaven, installer);
  auto steps = fake_.steps();
  // A 2-second limit and 64 KiB of output per run, so both modes end quickly.
  steps.installer_limits = {.timeout = 2s, .max_bytes = 64 * 1024};
  const auto log_path = root_ / "installers" / "1.20.1-forge-47.4.9-install.log";
  // "flood" writes output without end, "hang" never exits; both must be stopped at the time limit.
  for (const std::string mode : {"flood", "hang"}) {
    std::ofstream(root_ / "fake-installer-mode.txt") << mode << "\n";
    // The run counter is cleared so each mode counts its own runs.
    fs::remove(root_ / "fake-installer-runs.txt");
    const auto start = std::chrono::steady_clock::now();
    auto id =
        install_loader(root_, {"forge", "1.20.1", "47.4.9"}, std::nullopt, progress_.sink, steps);
    // 15 s bounds the whole install, several times the 2-second limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << mode;
    ASSERT_FALSE(id) << mode;
    EXPECT_EQ(id.error().text(),
              "Установка forge прервана: installer не завершился за 2 с и был остановлен. Лог: " +
                  log_path.string())
        << mode;
    // A run that hung is not tried again.
    EXPECT_EQ(testing::slurp(root_ / "fake-installer-runs.txt"), "1") << mode;
    auto log = testing::slurp(log_path);
    EXPECT_NE(log.find("\nExit: Some(137) (stopped at the time limit)\n"), std::string::npos)
        << mode;
    // The bound 2 × 65536 + 1000 = 132,072 bytes leaves room for two capped outputs plus headers.
    EXPECT_LT(log.size(), 2u * 64 * 1024 + 1000) << mode;
  }
}

// Without an install profile the check looks for a client-srg.jar and a client-extra.jar of at
// least 1000 bytes each, inside one folder under libraries/net/minecraft/client whose name starts
// with the game version; files may sit deeper in that folder.
TEST(ClientArtifacts, BothFilesOfAtLeast1000BytesInOneBuildFolder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::size_t>> files;  // path under .../client, size
    bool present;
  };
  const Case cases[] = {
      {"both in one folder, nested",
       {{"1.20.1-20230612/a/client-srg.jar", 1000}, {"1.20.1-20230612/client-extra.jar", 1000}},
       true},
      {"one file too small",
       {{"1.20.1-x/client-srg.jar", 999}, {"1.20.1-x/client-extra.jar", 1000}},
       false},
      {"halves in two folders",
       {{"1.20.1-a/client-srg.jar", 2000}, {"1.20.1-b/client-extra.jar", 2000}},
       false},
      {"folder of another version",
       {{"1.19.2-x/client-srg.jar", 2000}, {"1.19.2-x/client-extra.jar", 2000}},
       false},
      {"not jars",
       {{"1.20.1-x/client-srg.jar.tmp", 2000}, {"1.20.1-x/client-extra.jar", 2000}},
       false},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    auto client = dir.path() / "libraries" / "net" / "minecraft" / "client";
    for (const auto& [path, size] : c.files) {
      fs::create_directories((client / path).parent_path());
      // Each file is filled with `size` bytes, so the 999-byte case falls just under the limit.
      std::ofstream(client / path) << std::string(size, 'x');
    }
    EXPECT_EQ(client_artifacts_present(dir.path(), "1.20.1", std::nullopt), c.present) << c.name;
  }
}

// installer_client_outputs lists the library paths a profile says it builds. Old profiles give the
// loader's own jar, from "install.path" when present. Processor outputs come from "data" entries
// written as Maven coordinates in brackets; "[a.b:c:1@zip]" becomes a/b/c/1/c-1.zip. Coordinates
// that would climb out of libraries, missing keys and non-object processors yield nothing.
TEST(InstallerOutputs, AreWhatEachInstallerProfileDeclares) {
  const std::string forge_mcp = "de/oceanlabs/mcp/mcp_config/1.20.1-20230612.114412/";
  const std::string forge_client = "net/minecraft/client/1.20.1-20230612.114412/";
  const std::string neoform = "net/neoforged/neoform/1.21.1-20240808.144430/";
  const std::string neo_client = "net/minecraft/client/1.21.1-20240808.144430/";
  struct Case {
    const char* name;
    json profile;
    std::vector<std::string> outputs;
  } cases[] = {
      {"Forge 1.12.2: no processors, only its own jar",
       json::parse(testing::game_format_text("forge-1.12.2-14.23.5.2860-install_profile.json")),
       {"net/minecraftforge/forge/1.12.2-14.23.5.2860/forge-1.12.2-14.23.5.2860.jar"}},
      {"Forge 1.20.1: the client processors' files, server-only ones left out",
       testing::real_format_json("forge-1.20.1-47.4.9-install_profile.json"),
       {forge_mcp + "mcp_config-1.20.1-20230612.114412-mappings.txt",
        forge_client + "client-1.20.1-20230612.114412-mappings.txt",
        forge_mcp + "mcp_config-1.20.1-20230612.114412-mappings-merged.txt",
        forge_client + "client-1.20.1-20230612.114412-slim.jar",
        forge_client + "client-1.20.1-20230612.114412-extra.jar",
        forge_client + "client-1.20.1-20230612.114412-srg.jar",
        "net/minecraftforge/forge/1.20.1-47.4.9/forge-1.20.1-47.4.9-client.jar"}},
      {"NeoForge 21.1",
       testing::real_format_json("neoforge-21.1.211-install_profile.json"),
       {neoform + "neoform-1.21.1-20240808.144430-mappings.txt",
        neo_client + "client-1.21.1-20240808.144430-mappings.txt",
        neoform + "neoform-1.21.1-20240808.144430-mappings-merged.txt",
        neo_client + "client-1.21.1-20240808.144430-slim.jar",
        neo_client + "client-1.21.1-20240808.144430-extra.jar",
        neo_client + "client-1.21.1-20240808.144430-srg.jar",
        "net/neoforged/neoforge/21.1.211/neoforge-21.1.211-client.jar"}},
      {"the older layout names its jar inside install",
       {{"install", {{"path", "net.minecraftforge:forge:1.12.2-14.23.4.2705"}}},
        {"versionInfo", {{"id", "1.12.2-forge1.12.2-14.23.4.2705"}}}},
       {"net/minecraftforge/forge/1.12.2-14.23.4.2705/forge-1.12.2-14.23.4.2705.jar"}},
      {"nothing declared", json::object(), {}},
      {"processors that are not objects", {{"processors", {"a", 1}}}, {}},
      {"an artifact that would leave the libraries is no file",
       {{"data", {{"OUT", {{"client", "[../..:evil:1]"}}}, {"OK", {{"client", "[a.b:c:1@zip]"}}}}},
        {"processors", {{{"args", {"--out", "{OUT}", "{OK}", "{MISSING}", "[x:y:1]"}}}}}},
       {"a/b/c/1/c-1.zip"}},
  };
  // Order matters: the comparison is against the exact vector.
  for (const auto& c : cases) {
    EXPECT_EQ(installer_client_outputs(c.profile), c.outputs) << c.name;
  }
}

// With a profile every declared file must exist and be non-empty. Dropping the last declared file,
// the patched client, fails; so does one empty file; a profile that declares nothing passes.
TEST(ClientArtifacts, WithAProfileEveryDeclaredFileNonEmpty) {
  const json modern = testing::real_format_json("forge-1.20.1-47.4.9-install_profile.json");
  const json legacy =
      json::parse(testing::game_format_text("forge-1.12.2-14.23.5.2860-install_profile.json"));
  // The modern list, so the cases below can drop its last entry or empty its first.
  const auto modern_files = installer_client_outputs(modern);
  struct Case {
    const char* name;
    json profile;
    std::vector<std::string> files;
    std::string empty;
    bool present;
  } cases[] = {
      {"every file", modern, modern_files, "", true},
      {"the patched client missing", modern,
       std::vector<std::string>(modern_files.begin(), modern_files.end() - 1), "", false},
      {"an empty file", modern, modern_files, modern_files.front(), false},
      {"1.12.2 with its own jar", legacy, installer_client_outputs(legacy), "", true},
      {"1.12.2 without it", legacy, {}, "", false},
      {"a profile that declares nothing", json::object(), {}, "", true},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    for (const auto& file : c.files) {
      // The one file named in `empty` is written with no bytes; every other one holds "bytes".
      testing::spit(dir.path() / "libraries" / file, file == c.empty ? "" : "bytes");
    }
    EXPECT_EQ(client_artifacts_present(dir.path(), "1.20.1", c.profile), c.present) << c.name;
  }
}

// What makes a Forge version installed, on real version files. Forge 1.12.2 (launchwrapper era):
// its version file and the Forge jar that file lists, whether or not its installer is still at
// hand. Forge 1.20.1: its version file and the client files its installer's processors build.
TEST(LoaderInstallComplete, IsTheVersionFileAndTheLoaderFilesOfItsEra) {
  const LoaderSpec forge_1122{"forge", "1.12.2", "14.23.5.2860"};
  const LoaderSpec forge_1201{"forge", "1.20.1", "47.4.9"};
  const std::string version_1122 =
      testing::real_format_text("forge-1.12.2-14.23.5.2860-version.json");
  const std::string version_1201 = testing::real_format_text("forge-1.20.1-47.4.9-version.json");
  const json installer_1122 =
      json::parse(testing::game_format_text("forge-1.12.2-14.23.5.2860-install_profile.json"));
  const std::string client_1201 = "net/minecraft/client/1.20.1-20230612.114412/";
  struct Case {
    const char* name;
    LoaderSpec loader;
    std::string version_file;
    std::map<std::string, std::size_t> libraries;  // path under libraries, size
    std::optional<json> installer_profile;
    bool complete;
  } cases[] = {
      {"1.12.2: version file and Forge jar, no installer",
       forge_1122,
       version_1122,
       {{kForge1122Jar, 4096}},
       std::nullopt,
       true},
      {"1.12.2: the same with the installer at hand",
       forge_1122,
       version_1122,
       {{kForge1122Jar, 4096}},
       installer_1122,
       true},
      {"1.12.2: the Forge jar missing", forge_1122, version_1122, {}, std::nullopt, false},
      {"1.12.2: the Forge jar missing, the installer at hand",
       forge_1122,
       version_1122,
       {},
       installer_1122,
       false},
      {"1.12.2: the Forge jar empty",
       forge_1122,
       version_1122,
       {{kForge1122Jar, 0}},
       std::nullopt,
       false},
      {"1.12.2: the version file missing",
       forge_1122,
       "",
       {{kForge1122Jar, 4096}},
       installer_1122,
       false},
      {"1.12.2: a version file that lists no Forge jar",
       forge_1122,
       R"({"id":"1.12.2-forge-14.23.5.2860","libraries":[]})",
       {{kForge1122Jar, 4096}},
       std::nullopt,
       false},
      {"1.20.1: version file and the built client files",
       forge_1201,
       version_1201,
       {{client_1201 + "client-1.20.1-20230612.114412-srg.jar", 2000},
        {client_1201 + "client-1.20.1-20230612.114412-extra.jar", 2000}},
       std::nullopt,
       true},
      {"1.20.1: version file and its loader jar, no client files",
       forge_1201,
       version_1201,
       {{"net/minecraftforge/fmlloader/1.20.1-47.4.9/fmlloader-1.20.1-47.4.9.jar", 4096}},
       std::nullopt,
       false},
      {"no loader version resolved",
       {"forge", "1.12.2", std::nullopt},
       version_1122,
       {{kForge1122Jar, 4096}},
       std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // An empty version_file means no version file is written at all.
    if (!c.version_file.empty()) {
      testing::spit(version_json_path(dir.path(), installed_version_id(c.loader)), c.version_file);
    }
    for (const auto& [path, size] : c.libraries) {
      // Each library is filled with `size` bytes; size 0 gives an empty file.
      testing::spit(dir.path() / "libraries" / path, std::string(size, 'x'));
    }
    EXPECT_EQ(loader_install_complete(dir.path(), c.loader, c.installer_profile), c.complete)
        << c.name;
  }
}

// A path that does not exist or is not a zip fails. A zip without installer profiles fails too.
TEST(InstallerJar, NeedsManifestAndAProfile) {
  testing::TempDir dir;
  EXPECT_FALSE(read_installer_jar(dir.path() / "missing.jar"));
  std::ofstream(dir.path() / "junk.jar") << "not a zip";
  EXPECT_FALSE(read_installer_jar(dir.path() / "junk.jar"));
  EXPECT_TRUE(
      read_installer_jar(fakes::fake_installer_jar("{\"id\":\"a\",\"inheritsFrom\":\"b\"}", "{}")));
  EXPECT_FALSE(read_installer_jar(fakes::fake_game_jar()));
  // Either profile will do; one without JSON in it does not spoil the other.
  EXPECT_TRUE(read_installer_jar(fakes::fake_installer_jar("", "{\"spec\":1}")));
  // An install profile that is not JSON, with no other profile to rely on, fails.
  EXPECT_FALSE(read_installer_jar(fakes::fake_installer_jar("", "none")));
}

}  // namespace
}  // namespace veldoran::core::mc
