// The game end to end: a plain, a Fabric and a Forge version installed by the real install
// code from the loopback game hosts, Java runtime service and loader hosts into a temporary
// game root, then prepared and started the way the launch pipeline does it (libraries,
// natives, Java, command line, process) with the tiny client standing in for the game. What
// the client reports about itself shows the command line it really got.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/minecraft/install/java_runtime.h"
#include "core/minecraft/install/libraries.h"
#include "core/minecraft/install/loader_install.h"
#include "core/minecraft/install/natives.h"
#include "core/minecraft/launch/crash_report.h"
#include "core/minecraft/launch/exit_watch.h"
#include "core/minecraft/launch/game_process.h"
#include "core/minecraft/launch/launch_command.h"
#include "core/minecraft/launch/running_game.h"
#include "core/minecraft/version_json.h"
#include "core/presence/presence.h"
#include "tests/fakes/lib/archive_builder.h"
#include "tests/fakes/lib/discord_ipc_fake.h"
#include "tests/fakes/lib/fake_server.h"
#include "tests/fakes/lib/game_hosts_fake.h"
#include "tests/fakes/lib/java_fakes.h"
#include "tests/fakes/lib/loader_hosts_fake.h"
#include "tests/unit/log_capture.h"
#include "tests/unit/mc_game_test_support.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::lines_with_prefix;
using testing::LogCapture;
using testing::PageRecorder;

constexpr const char* kMcVersion = "1.20.1";
constexpr const char* kFabricLoader = "0.16.9";
constexpr const char* kFabricId = "fabric-loader-0.16.9-1.20.1";
constexpr const char* kForgeId = "1.20.1-forge-47.4.9";
const std::string kForgeInstallerPath =
    "/net/minecraftforge/forge/1.20.1-47.4.9/forge-1.20.1-47.4.9-installer.jar";
const std::string kFmlLoaderPath =
    "net/minecraftforge/fmlloader/1.20.1-47.4.9/fmlloader-1.20.1-47.4.9.jar";

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto end = text.find(separator, start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// What one prepared and started launch gives the test.
struct Launch {
  fs::path java;
  fs::path game_dir;
  std::vector<std::string> args;
  std::uint32_t pid = 0;
};

class McEndToEnd : public ::testing::Test {
 protected:
  McEndToEnd() : hosts_(fakes::make_synthetic_version(version_options())), java_({17}) {}

  static fakes::SyntheticVersionOptions version_options() {
    fakes::SyntheticVersionOptions options;
    options.id = kMcVersion;
    options.asset_count = 4;
    options.main_class = fakes::kFakeGameMainClass;
    options.client_jar = testing::slurp(fakes::fake_game_jar());
    return options;
  }

  void SetUp() override {
    hosts_.start();
    java_.start();
    loaders_.start();
    env_ = std::make_unique<fakes::DevEnv>(std::vector<const fakes::FakeServer*>{
        &hosts_.server(), &java_.server(), &loaders_.server()});
    root_ = dir_.path() / "minecraft";
    fs::create_directories(root_);
    clear_running_game();
  }

  // The real install steps, without the waits between retries.
  Result<std::string> install(const LoaderSpec& spec) {
    auto steps = default_loader_steps();
    steps.sleep = [](std::chrono::milliseconds) {};
    return install_loader(root_, spec, std::nullopt, progress_, steps);
  }

  // The first plain library of the synthetic version, as its JSON lists it.
  json first_vanilla_library() const { return hosts_.version().version_json["libraries"][0]; }

  // Fabric's metadata service and Maven repository: the loader jar carries the client (the
  // real one carries the loader's main class), and the profile names one library the plain
  // version already has.
  void serve_fabric() {
    loaders_.put("meta.fabricmc.net", "/v2/versions/loader",
                 json::array({{{"version", kFabricLoader}, {"stable", true}}}).dump());
    json profile = {
        {"id", kFabricId},
        {"inheritsFrom", kMcVersion},
        {"type", "release"},
        {"mainClass", fakes::kFakeGameMainClass},
        {"arguments",
         {{"game", json::array()}, {"jvm", {"-DFabricMcEmu= net.minecraft.client.main.Main "}}}},
        {"libraries",
         {{{"name", "net.fabricmc:fabric-loader:0.16.9"}, {"url", "https://maven.fabricmc.net/"}},
          {{"name", "org.ow2.asm:asm:9.6"}, {"url", "https://maven.fabricmc.net/"}},
          {{"name", first_vanilla_library()["name"]}, {"url", "https://maven.fabricmc.net/"}}}},
    };
    loaders_.put(
        "meta.fabricmc.net",
        std::string("/v2/versions/loader/") + kMcVersion + "/" + kFabricLoader + "/profile/json",
        profile.dump());
    loaders_.put("maven.fabricmc.net",
                 "/net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar",
                 testing::slurp(fakes::fake_game_jar()));
    loaders_.put("maven.fabricmc.net", "/org/ow2/asm/asm/9.6/asm-9.6.jar",
                 testing::slurp(fakes::fake_game_jar()));
  }

  // The Forge installer on Forge's Maven repository with its published SHA-1. The version it
  // installs keeps the client in a library of its own (like the real loader's boot jar) and
  // lists one library the plain version already has.
  void serve_forge() {
    const std::string fml = testing::slurp(fakes::fake_game_jar());
    const std::string fml_url = "https://maven.minecraftforge.net/" + kFmlLoaderPath;
    loaders_.put("maven.minecraftforge.net", "/" + kFmlLoaderPath, fml);
    nlohmann::ordered_json version;
    version["id"] = kForgeId;
    version["inheritsFrom"] = kMcVersion;
    version["type"] = "release";
    version["mainClass"] = fakes::kFakeGameMainClass;
    version["libraries"] = {{{"name", "net.minecraftforge:fmlloader:1.20.1-47.4.9"},
                             {"downloads",
                              {{"artifact",
                                {{"path", kFmlLoaderPath},
                                 {"url", fml_url},
                                 {"sha1", fakes::sha1_hex(fml)},
                                 {"size", fml.size()}}}}}},
                            first_vanilla_library()};
    version["arguments"] = {{"game",
                             {"--launchTarget", "forgeclient", "--fml.forgeVersion", "47.4.9",
                              "--fml.mcVersion", kMcVersion}},
                            {"jvm",
                             {"-DignoreList=bootstraplauncher,securejarhandler,${version_name}.jar",
                              "-DlibraryDirectory=${library_directory}"}}};
    // Real installers are megabytes; the download refuses anything of 10,000 bytes or less.
    json profile = {{"spec", 1}, {"processors", json::array()}};
    for (int i = 0; i < 800; ++i)
      profile["processors"].push_back(fakes::sha1_hex(std::to_string(i)));
    const auto installer =
        testing::slurp(fakes::fake_installer_jar(version.dump(2), profile.dump()));
    loaders_.put_with_sha1("maven.minecraftforge.net", kForgeInstallerPath, installer);
  }

  // The launch pipeline's steps from the installed version on: libraries, natives, game
  // folder, Java, command line, process. The tiny client's mode goes in "fake-mode.txt".
  Launch launch(const std::string& version_id, const std::string& mode, const WatchOptions& watch) {
    Launch out;
    auto libraries = install_version_libraries(root_, version_id, progress_);
    EXPECT_TRUE(libraries) << libraries.error().display();
    auto version = read_version_json(root_, version_id);
    EXPECT_TRUE(version) << version.error().display();
    if (!version) return out;
    auto natives = ensure_natives(root_, *version, progress_);
    EXPECT_TRUE(natives) << natives.error().display();

    out.game_dir = root_ / "profiles" / "tessark";
    fs::create_directories(out.game_dir);
    testing::spit(out.game_dir / "fake-mode.txt", mode + "\n");

    auto major = java_major_for_version(root_, kMcVersion);
    EXPECT_EQ(major, 17u);
    if (!major) return out;
    auto java = ensure_java(root_, *major, progress_);
    EXPECT_TRUE(java) << java.error().display();
    if (!java) return out;
    out.java = windowless_java(*java);

    LaunchCommandInput input;
    input.mc_root = root_;
    input.version_id = version_id;
    input.ram_gb = 2;
    input.auth = {"Steve", "0f3a8b5c-1d2e-4f60-8a9b-0c1d2e3f4a5b", "secret-token", "msa"};
    input.game_dir = out.game_dir;
    auto args = build_launch_command(input);
    EXPECT_TRUE(args) << args.error().display();
    if (!args) return out;
    out.args = *args;

    GameStart start;
    start.java = out.java;
    start.args = out.args;
    start.game_dir = out.game_dir;
    start.mc_root = root_;
    start.version_id = version_id;
    start.modpack_id = "adventure";
    start.username = "Steve";
    start.server_id = "tessark";
    start.server_name = "Tessark";
    start.java_major = 17;
    auto pid = start_game(start, watch);
    EXPECT_TRUE(pid) << pid.error().display();
    if (pid) out.pid = *pid;
    return out;
  }

  static WatchOptions quick_watch() {
    WatchOptions options;
    options.settle = 150ms;
    options.crash_wait = 2000ms;
    options.crash_poll = 50ms;
    options.on_game_gone = [] {};
    return options;
  }

  // The command line and what the client saw of it, for a version whose client jar should
  // (or, for a modular loader, should not) close the classpath.
  void expect_started_as_built(const Launch& run, const std::string& version_id,
                               const std::vector<std::string>& lines,
                               const std::vector<std::string>& loader_libraries,
                               bool client_jar_last) {
    const auto& args = run.args;
    ASSERT_FALSE(args.empty());
    for (const auto& arg : args) EXPECT_EQ(arg.find("${"), std::string::npos) << arg;

    // Java options, then the main class, then the game's arguments.
    auto main = std::find(args.begin(), args.end(), fakes::kFakeGameMainClass);
    ASSERT_NE(main, args.end());
    const std::vector<std::string> jvm(args.begin(), main);
    const std::vector<std::string> game(main + 1, args.end());
    EXPECT_EQ(std::count(jvm.begin(), jvm.end(), "-Xmx2G"), 1);
    EXPECT_EQ(std::count(jvm.begin(), jvm.end(), "-Xms1G"), 1);
    EXPECT_EQ(std::count_if(jvm.begin(), jvm.end(), [](const auto& a) { return is_heap_arg(a); }),
              2);
    auto cp = std::find(jvm.begin(), jvm.end(), "-cp");
    ASSERT_NE(cp, jvm.end());
    ASSERT_NE(cp + 1, jvm.end());
    EXPECT_EQ(std::count(jvm.begin(), jvm.end(), "-cp"), 1);
    const std::string classpath = *(cp + 1);

    // The loader's own libraries first, then the plain version's for this system (natives
    // archives and other systems' libraries left out, a library both list kept once), then
    // the client jar unless the loader is modular.
    std::vector<std::string> expected;
    for (const auto& path : loader_libraries)
      expected.push_back((libraries_dir(root_) / path).string());
    for (const auto& lib : hosts_.version().libraries) {
      if (!lib.for_linux || lib.path.find("natives") != std::string::npos) continue;
      auto file = (libraries_dir(root_) / lib.path).string();
      if (std::find(expected.begin(), expected.end(), file) == expected.end()) {
        expected.push_back(file);
      }
    }
    if (client_jar_last) expected.push_back(version_jar_path(root_, kMcVersion).string());
    const auto entries = split(classpath, ':');
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()).size(), entries.size());
    for (const auto& entry : entries) {
      EXPECT_TRUE(fs::is_regular_file(entry)) << entry;
      EXPECT_EQ(entry.find("natives-"), std::string::npos) << entry;
      EXPECT_EQ(entry.find("java-objc-bridge"), std::string::npos) << entry;
    }

    const auto natives = natives_dir(root_, version_id);
    EXPECT_NE(std::find(jvm.begin(), jvm.end(), "-Djava.library.path=" + natives.string()),
              jvm.end());
    EXPECT_FALSE(list_native_files(natives).empty()) << natives;

    auto after = [&](const std::string& flag) -> std::string {
      auto it = std::find(game.begin(), game.end(), flag);
      return it == game.end() || it + 1 == game.end() ? std::string("<missing>") : *(it + 1);
    };
    EXPECT_EQ(after("--username"), "Steve");
    EXPECT_EQ(after("--version"), version_id);
    EXPECT_EQ(after("--gameDir"), run.game_dir.string());
    EXPECT_EQ(after("--accessToken"), "secret-token");
    EXPECT_EQ(after("--assetIndex"), hosts_.version().asset_index_id);
    EXPECT_EQ(std::count(game.begin(), game.end(), "--demo"), 0);

    // The client got exactly these arguments, in this order, in the game folder, with this
    // classpath and library path, on the Java the runtime service provided.
    std::vector<std::string> expected_arg_lines;
    for (std::size_t i = 0; i < game.size(); ++i) {
      expected_arg_lines.push_back("[fake] arg " + std::to_string(i) + " = " + game[i]);
    }
    EXPECT_EQ(lines_with_prefix(lines, "[fake] arg "), expected_arg_lines);
    auto has = [&](const std::string& line) {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("[fake] cwd = " + fs::canonical(run.game_dir).string()));
    EXPECT_TRUE(has("[fake] classpath = " + classpath));
    EXPECT_TRUE(has("[fake] library path = " + natives.string()));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "[veldoran] using Java 17 at " + run.java.string());
    EXPECT_TRUE(run.java.string().starts_with((root_ / "runtime").string())) << run.java;
    EXPECT_TRUE(has("[fake] java home = " + java_home_for(run.java).string()));
  }

  // A clean run of an installed version: 40 numbered lines, exit 0, and its closing report.
  void expect_clean_run(const std::string& version_id,
                        const std::vector<std::string>& loader_libraries, bool client_jar_last) {
    PageRecorder page;
    LogCapture log;
    auto run = launch(version_id, "lines 40", quick_watch());
    ASSERT_NE(run.pid, 0u);
    auto closed = page.wait_closed();
    ASSERT_TRUE(closed);
    // The output readers may still be handing over the last lines as the report goes out.
    ASSERT_TRUE(page.wait_line("line 40"));
    auto lines = page.lines();
    expect_started_as_built(run, version_id, lines, loader_libraries, client_jar_last);

    auto numbered = lines_with_prefix(lines, "line ");
    ASSERT_EQ(numbered.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(numbered[i], "line " + std::to_string(i + 1));
    // The client's own report comes before its numbered lines.
    auto mode = std::find(lines.begin(), lines.end(), "[fake] mode = lines 40");
    auto first = std::find(lines.begin(), lines.end(), "line 1");
    EXPECT_LT(mode, first);

    EXPECT_EQ((*closed)["code"], 0);
    EXPECT_EQ((*closed)["pid"], run.pid);
    EXPECT_EQ((*closed)["message"], "");
    EXPECT_EQ((*closed)["version"], version_id);
    EXPECT_EQ((*closed)["serverName"], "Tessark");
    EXPECT_EQ((*closed)["gameDir"], run.game_dir.string());
    EXPECT_EQ((*closed)["javaPath"], run.java.string());
    EXPECT_TRUE((*closed)["crashFile"].is_null());
    EXPECT_TRUE((*closed)["logTail"].get<std::string>().ends_with("line 40"));
    EXPECT_EQ(page.closed_count(), 1u);
    EXPECT_FALSE(check_game_running());
    // The access token reaches the game and nothing else.
    for (const auto& line : log.lines()) {
      EXPECT_EQ(line.find("secret-token"), std::string::npos) << line;
    }
    EXPECT_FALSE(log.lines().empty());
  }

  testing::ScopedEnv no_java_home_{"JAVA_HOME", std::nullopt};
  testing::TempDir dir_;
  fakes::GameHostsFake hosts_;
  fakes::JavaRuntimeFake java_;
  fakes::LoaderHostsFake loaders_;
  std::unique_ptr<fakes::DevEnv> env_;
  fs::path root_;
  ProgressSink progress_;
};

TEST_F(McEndToEnd, VanillaInstallsAndRunsCleanly) {
  auto id = install({"vanilla", kMcVersion, std::nullopt});
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(*id, kMcVersion);
  expect_clean_run(*id, {}, true);
}

// Players' folders often hold spaces and Cyrillic: every path reaches the game as one
// argument, unchanged, and the game can open them even when the launcher itself runs under
// the C locale (Java names files in the locale's character set).
TEST_F(McEndToEnd, RootWithSpacesAndCyrillicRunsCleanly) {
  testing::ScopedEnv c_locale("LC_ALL", "C");
  root_ = dir_.path() / "Игры и моды" / "minecraft";
  fs::create_directories(root_);
  auto id = install({"vanilla", kMcVersion, std::nullopt});
  ASSERT_TRUE(id) << id.error().display();
  expect_clean_run(*id, {}, true);
}

TEST_F(McEndToEnd, FabricInstallsAndRunsCleanly) {
  serve_fabric();
  auto id = install({"fabric", kMcVersion, kFabricLoader});
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(*id, kFabricId);
  expect_clean_run(*id,
                   {"net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar",
                    "org/ow2/asm/asm/9.6/asm-9.6.jar"},
                   true);
}

TEST_F(McEndToEnd, ForgeInstallsThroughItsInstallerAndRunsCleanly) {
  serve_forge();
  auto id = install({"forge", kMcVersion, "47.4.9"});
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(*id, kForgeId);
  expect_clean_run(*id, {kFmlLoaderPath}, false);
}

TEST_F(McEndToEnd, ForgeCommandLineExtendsTheIgnoreList) {
  serve_forge();
  auto id = install({"forge", kMcVersion, "47.4.9"});
  ASSERT_TRUE(id) << id.error().display();
  LaunchCommandInput input;
  input.mc_root = root_;
  input.version_id = *id;
  input.auth = {"Steve", "0f3a8b5c-1d2e-4f60-8a9b-0c1d2e3f4a5b", "secret-token", "msa"};
  input.game_dir = root_ / "profiles" / "tessark";
  auto args = build_launch_command(input);
  ASSERT_TRUE(args) << args.error().display();
  EXPECT_NE(std::find(args->begin(), args->end(),
                      "-DignoreList=bootstraplauncher,securejarhandler,1.20.1-forge-47.4.9.jar,"
                      "client-,1.20.1.jar"),
            args->end());
  EXPECT_NE(
      std::find(args->begin(), args->end(), "-DlibraryDirectory=" + libraries_dir(root_).string()),
      args->end());
}

TEST_F(McEndToEnd, CrashIsClassifiedAndItsReportFound) {
  auto id = install({"vanilla", kMcVersion, std::nullopt});
  ASSERT_TRUE(id) << id.error().display();
  PageRecorder page;
  auto run = launch(*id, "crash", quick_watch());
  ASSERT_NE(run.pid, 0u);
  auto closed = page.wait_closed();
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["code"], 1);
  EXPECT_EQ((*closed)["message"],
            "Exception in thread \"main\" java.lang.IllegalStateException: boom (код 1)");
  EXPECT_EQ((*closed)["crashFile"], "crash-2026-12-14_13.00.00-client.txt");
  EXPECT_EQ((*closed)["crashSummary"],
            "Rendering overlay — java.lang.IllegalStateException: boom — блок minecraft:stone @ "
            "1,64,2");
  EXPECT_EQ(find_latest_crash_report(run.game_dir, root_),
            run.game_dir / "crash-reports" / "crash-2026-12-14_13.00.00-client.txt");
  auto stored = last_crash();
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["pid"], run.pid);
  EXPECT_FALSE(check_game_running());
}

// A game folder keeps the crash reports of earlier runs: a report from before this run is
// never blamed for it, and this run's own report, written after the exit, is still found.
TEST_F(McEndToEnd, AnOlderCrashReportIsNotBlamedForThisRun) {
  auto id = install({"vanilla", kMcVersion, std::nullopt});
  ASSERT_TRUE(id) << id.error().display();
  const auto game_dir = root_ / "profiles" / "tessark";
  const auto stale = game_dir / "crash-reports" / "crash-2026-12-07_10.00.00-client.txt";
  testing::spit(stale, "Description: Old trouble\n\njava.lang.IllegalStateException: old\n");
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(24 * 7));

  {
    PageRecorder page;
    auto run = launch(*id, "late-crash", quick_watch());
    ASSERT_NE(run.pid, 0u);
    auto closed = page.wait_closed();
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)["code"], 1);
    EXPECT_EQ((*closed)["crashFile"], "crash-late-client.txt");
    EXPECT_EQ((*closed)["message"], "Late trouble — java.lang.RuntimeException: late (код 1)");
  }
  fs::remove(game_dir / "crash-reports" / "crash-late-client.txt");
  {
    PageRecorder page;
    auto watch = quick_watch();
    watch.crash_wait = 500ms;
    auto run = launch(*id, "exit 3", watch);
    ASSERT_NE(run.pid, 0u);
    auto closed = page.wait_closed();
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)["code"], 3);
    EXPECT_TRUE((*closed)["crashFile"].is_null());
    EXPECT_TRUE((*closed)["crashSummary"].is_null());
  }
}

// While the game runs the launcher reports it running and Discord shows the server; once it
// has closed, both end.
TEST_F(McEndToEnd, RunningGameAndPresenceFollowTheProcess) {
  auto vanilla = install({"vanilla", kMcVersion, std::nullopt});
  ASSERT_TRUE(vanilla) << vanilla.error().display();

  // The process-wide presence worker looks for Discord's socket under $XDG_RUNTIME_DIR
  // first; the launch sets the record and the exit watch's real hook clears it.
  testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", (dir_.path() / "run").string());
  fakes::DiscordIpcFake discord(dir_.path() / "run" / "discord-ipc-0");

  auto activity_details = [&] {
    std::vector<json> out;
    for (const auto& frame : discord.frames()) {
      if (frame.opcode == 1) out.push_back(frame.payload["args"]["activity"]);
    }
    return out;
  };
  auto eventually = [](auto pred) {
    for (int i = 0; i < 500 && !pred(); ++i) std::this_thread::sleep_for(10ms);
    return pred();
  };

  PageRecorder page;
  presence::ensure_discord_rpc_started();
  presence::set_presence("Играет · Tessark", "Veldoran", true);
  auto run = launch(*vanilla, "wait", default_watch_options());
  ASSERT_NE(run.pid, 0u);
  ASSERT_TRUE(page.wait_line("[fake] waiting"));

  EXPECT_TRUE(check_game_running());
  EXPECT_EQ(testing::is_game_running_answer(), true);
  EXPECT_EQ(running_game().pid, run.pid);
  ASSERT_TRUE(eventually([&] {
    auto all = activity_details();
    return !all.empty() && all.back().is_object() &&
           all.back().value("details", "") == "Играет · Tessark";
  }));
  EXPECT_EQ(activity_details().back()["state"], "Veldoran");
  EXPECT_EQ(page.closed_count(), 0u);

  testing::spit(run.game_dir / "stop.txt", "");
  auto closed = page.wait_closed();
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["code"], 0);
  EXPECT_FALSE(check_game_running());
  EXPECT_EQ(testing::is_game_running_answer(), false);
  EXPECT_FALSE(running_game().present);
  EXPECT_TRUE(eventually([&] {
    auto all = activity_details();
    return !all.empty() && all.back().is_null();
  }));
}

}  // namespace
}  // namespace veldoran::core::mc
