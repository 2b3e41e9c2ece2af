// "launch_game", "prepare_version" and "check_version_status" through the real dispatcher and
// command table, with the real install code against the loopback game hosts, Java runtime
// service, loader hosts, site and artifact index, and the tiny client standing in for the
// game: what the client prints shows the command line it really got.
#include "launcher/commands/launch_commands.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/media/media_tools.h"
#include "core/minecraft/game_dirs.h"
#include "core/minecraft/launch/account_session.h"
#include "core/minecraft/launch/join_ticket.h"
#include "core/minecraft/launch/launch_guard.h"
#include "core/minecraft/launch/launch_pipeline.h"
#include "core/minecraft/launch/running_game.h"
#include "core/minecraft/version_json.h"
#include "core/settings/settings.h"
#include "launcher/dispatcher.h"
#include "launcher/event_sinks.h"
#include "tests/fakes/lib/archive_builder.h"
#include "tests/fakes/lib/artifact_index_fake.h"
#include "tests/fakes/lib/game_hosts_fake.h"
#include "tests/fakes/lib/java_fakes.h"
#include "tests/fakes/lib/loader_hosts_fake.h"
#include "tests/fakes/lib/site_fake.h"
#include "tests/unit/dispatch_test_support.h"
#include "tests/unit/site_test_support.h"
#include "tests/unit/test_support.h"

namespace veldoran::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kMcVersion = "1.20.1";
// The loader profile id the fake meta host serves for this game version; launches through the
// loader's modpack report it as their version.
constexpr const char* kFabricId = "fabric-loader-0.16.9-1.20.1";

// Starts the loopback fakes for game hosts, Java runtime service, loader hosts, site and artifact
// index. Builds a fresh data, install and game root and an app state whose events go to a
// recording shell. Writes settings for a logged-in player; the helpers read back events, log lines
// and the arguments the fake client printed.
class LaunchCommandsTest : public ::testing::Test {
 protected:
  // The game hosts serve one synthetic version whose client jar is the fake game, so a launch runs
  // a small client that echoes its command line; the Java service offers major 17 only.
  LaunchCommandsTest() : hosts_(fakes::make_synthetic_version(version_options())), java_({17}) {}

  static fakes::SyntheticVersionOptions version_options() {
    fakes::SyntheticVersionOptions options;
    options.id = kMcVersion;
    options.asset_count = 3;
    // The fake client's own main class, so the launched process prints each argument as a "[fake]
    // arg" line that game_args parses.
    options.main_class = fakes::kFakeGameMainClass;
    options.client_jar = testing::slurp(fakes::fake_game_jar());
    return options;
  }

  void SetUp() override {
    testing::site_test_root();
    hosts_.start();
    java_.start();
    loaders_.start();
    site_.start();
    index_.start();
    // The site first: the loader hosts also answer for the maker's domain.
    env_ = std::make_unique<fakes::DevEnv>(std::vector<const fakes::FakeServer*>{
        &site_.server(), &hosts_.server(), &java_.server(), &loaders_.server(), &index_.server()});
    // A fresh path per test keeps one test's install out of the next.
    dir_ = testing::fresh_test_path("veldoran-launch");
    root_ = dir_ / "minecraft";
    layout_ = {dir_ / "data", dir_ / "install", dir_ / "data" / "settings.json",
               dir_ / "data" / "launcher.log"};
    state_ = std::make_unique<AppState>(layout_, false);
    // Events that commands emit land in shell_, which emitted, count, timeline and log_lines read.
    fill_event_sinks(*state_, shell_);
    agent_ = testing::slurp(fakes::fake_agent_jar());
    // Pins the agent's expected digest to the bytes served just below, so the launcher accepts the
    // download.
    overrides_.set("VELDORAN_AGENT_SHA256", fakes::sha256_hex(agent_));
    site_.serve("/assets/authlib-injector/authlib-injector.jar", {.body = agent_});
    // The session cookie goes into the settings through write_settings, so requests to the site
    // carry the player's session.
    cookie_ = site_.open_session("player");
    write_settings([](core::Settings&) {});
    // Clears any running-game record left over, since a present record makes a launch refuse.
    core::mc::clear_running_game();
  }

  // The wait loop below polls every 50 ms up to 600 times, about 30 s, before the folders are
  // deleted.
  void TearDown() override {
    // A game still running would hold the next test's launch.
    for (int i = 0; i < 600 && core::mc::running_game().present; ++i)
      std::this_thread::sleep_for(50ms);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }

  // Loads what is on disk and resets the player fields every test relies on. The change is applied
  // last so a test can override any of them; a failed write fails the test.
  void write_settings(const std::function<void(core::Settings&)>& change) {
    core::Settings s = core::load_settings(layout_.settings_path);
    s.username = "Steve";
    s.api_url = "https://veldoran.net";
    s.session_cookie = "veldoran.sid=" + cookie_;
    s.mc_root = root_.string();
    change(s);
    ASSERT_TRUE(core::write_settings(s, layout_.settings_path));
  }

  // Publishes one stable loader version, a profile inheriting the game version with the fake main
  // class, and the loader library at the maven path its name maps to. That library is again the
  // fake game jar.
  void serve_fabric() {
    loaders_.put("meta.fabricmc.net", "/v2/versions/loader",
                 json::array({{{"version", "0.16.9"}, {"stable", true}}}).dump());
    json profile = {
        {"id", kFabricId},
        {"inheritsFrom", kMcVersion},
        {"type", "release"},
        {"mainClass", fakes::kFakeGameMainClass},
        {"arguments", {{"game", json::array()}, {"jvm", json::array()}}},
        {"libraries",
         {{{"name", "net.fabricmc:fabric-loader:0.16.9"}, {"url", "https://maven.fabricmc.net/"}}}},
    };
    loaders_.put("meta.fabricmc.net",
                 std::string("/v2/versions/loader/") + kMcVersion + "/0.16.9/profile/json",
                 profile.dump());
    loaders_.put("maven.fabricmc.net",
                 "/net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar",
                 testing::slurp(fakes::fake_game_jar()));
  }

  // Calls a command through the dispatcher and waits for its one answer.
  testing::RecordingReply::Answer invoke(const std::string& name, json args) {
    auto [call, reply] = testing::make_call(name, std::move(args));
    // Each call goes through the real dispatcher, which must accept the command name.
    EXPECT_TRUE(handle_invoke(*state_, shell_, std::move(call)));
    auto answer = reply->wait(120s);
    EXPECT_TRUE(answer.has_value()) << name << " gave no answer";
    // Exactly one answer: a command that answered twice shows up here.
    EXPECT_EQ(reply->answers().size(), 1u);
    // With no answer, a rejected one is returned, so the caller's checks fail instead of reading
    // an empty value.
    return answer.value_or(testing::RecordingReply::Answer{false, "no answer"});
  }

  std::vector<testing::RecordingShell::Emitted> emitted() {
    // Copies under the shell's lock because events may be emitted from other threads while the
    // test reads.
    std::lock_guard lock(shell_.mutex);
    return shell_.emitted;
  }

  std::size_t count(const std::string& event) {
    auto all = emitted();
    return std::count_if(all.begin(), all.end(), [&](const auto& e) { return e.event == event; });
  }

  // Polls every 50 ms until n events of that name are seen or the bound passes. It then checks
  // once more, so an event that arrives during the last sleep still counts.
  bool wait_for(const std::string& event, std::size_t n, std::chrono::milliseconds bound) {
    for (auto waited = 0ms; waited < bound; waited += 50ms) {
      if (count(event) >= n) return true;
      std::this_thread::sleep_for(50ms);
    }
    return count(event) >= n;
  }

  // The events' names with "launch-progress" shown as its message; "version-progress" and the
  // log lines left out.
  std::vector<std::string> timeline() {
    std::vector<std::string> out;
    for (const auto& e : emitted()) {
      if (e.event == "launch-progress") {
        out.push_back(json::parse(e.json_text)["message"].get<std::string>());
      } else if (e.event != "version-progress" && e.event != "launch-log") {
        out.push_back(e.event);
      }
    }
    return out;
  }

  // Whether `wanted` appear in `seen` in this order (other entries may come between).
  static bool in_order(const std::vector<std::string>& seen,
                       const std::vector<std::string>& wanted) {
    // Each match moves the search start past it, so one entry cannot satisfy two wanted items;
    // e.g. seen {a, x, b} matches {a, b} but not {b, a}.
    auto at = seen.begin();
    for (const auto& w : wanted) {
      at = std::find(at, seen.end(), w);
      if (at == seen.end()) return false;
      ++at;
    }
    return true;
  }

  std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    for (const auto& e : emitted()) {
      if (e.event == "launch-log") out.push_back(json::parse(e.json_text)["line"]);
    }
    return out;
  }

  // The game's own arguments as the client printed them.
  std::vector<std::string> game_args() {
    std::vector<std::string> out;
    for (const auto& line : log_lines()) {
      // Takes the text after the first " = " in each argument line as that argument's value.
      if (line.starts_with("[fake] arg ")) out.push_back(line.substr(line.find(" = ") + 3));
    }
    return out;
  }

  static std::string after(const std::vector<std::string>& args, const std::string& flag) {
    auto it = std::find(args.begin(), args.end(), flag);
    // Returns "<missing>" when the flag is absent or last, so a missing value fails as a mismatch
    // instead of reading past the end.
    return it == args.end() || it + 1 == args.end() ? "<missing>" : *(it + 1);
  }

  // The launch answer and event: keys in order, the same value in both.
  json expect_started(const testing::RecordingReply::Answer& answer) {
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.value.value("ok", false), true) << answer.value.dump();
    std::string started;
    for (const auto& e : emitted()) {
      if (e.event == "launch-started") started = e.json_text;
    }
    auto ordered = nlohmann::ordered_json::parse(started.empty() ? "{}" : started);
    std::vector<std::string> keys;
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "pid", "version", "javaPath", "javaMajor",
                                              "username", "gameDir", "mediaTools"}));
    EXPECT_EQ(json::parse(started.empty() ? "{}" : started), answer.value);
    // The answer itself keeps the order too.
    EXPECT_EQ(answer.text, std::optional<std::string>(started));
    EXPECT_TRUE(wait_for("launch-closed", 1, 30s));
    return answer.value;
  }

  // Wraps the payload under "payload" and returns only the answer's value.
  json status(json payload) { return invoke("check_version_status", {{"payload", payload}}).value; }

  fakes::GameHostsFake hosts_;
  fakes::JavaRuntimeFake java_;
  fakes::LoaderHostsFake loaders_;
  fakes::SiteFake site_;
  fakes::ArtifactIndexFake index_;
  // Routes the hosts' traffic to the fakes; where two fakes answer for one name, the order given
  // in SetUp decides which wins.
  std::unique_ptr<fakes::DevEnv> env_;
  testing::EnvOverrides overrides_;
  fs::path dir_, root_;
  core::LauncherLayout layout_;
  std::unique_ptr<AppState> state_;
  testing::RecordingShell shell_;
  // The fake agent's bytes: served by the site, pinned by digest, and expected at the agent path
  // after a server launch.
  std::string agent_;
  std::string cookie_;
};

// Custom mode with no server uses the trimmed nickname, an offline identity and the version's
// profile folder. No agent, ticket, server list or site session call is involved, and the version
// afterwards reports fully installed.
TEST_F(LaunchCommandsTest, CustomModeLaunchesOfflineWithNothingOfAServer) {
  // The spaces around the nickname must be trimmed, and a null serverId counts as no server.
  const auto answer = invoke("launch_game", {{"opts",
                                              {{"username", " Steve "},
                                               {"ram", 2},
                                               {"version", kMcVersion},
                                               {"mode", "custom"},
                                               {"serverId", nullptr}}}});
  const json result = expect_started(answer);
  const fs::path game = core::mc::profile_dir_for(root_, kMcVersion);
  EXPECT_EQ(result["version"], kMcVersion);
  EXPECT_EQ(result["javaMajor"], 17);
  EXPECT_EQ(result["username"], "Steve");
  EXPECT_EQ(result["gameDir"], game.string());
  EXPECT_EQ(result["mediaTools"], (json{{"active", false},
                                        {"installed", json::array()},
                                        {"removed", json::array()},
                                        {"warnings", json::array()}}));

  // The Java step's message names the same runtime path the answer reports.
  EXPECT_TRUE(in_order(timeline(), {"Синхронизация модпака с сайтом…", "Подготовка 1.20.1…",
                                    "Java 17: " + result["javaPath"].get<std::string>(),
                                    "Запуск Minecraft…", "launch-started", "launch-closed"}))
      << json(timeline()).dump();
  const auto args = game_args();
  EXPECT_EQ(after(args, "--username"), "Steve");
  // Offline play derives the uuid from the nickname and passes "0" as the token.
  EXPECT_EQ(after(args, "--uuid"), core::mc::offline_uuid("Steve"));
  EXPECT_EQ(after(args, "--accessToken"), "0");
  EXPECT_EQ(after(args, "--gameDir"), game.string());
  EXPECT_EQ(std::count(args.begin(), args.end(), "--quickPlayMultiplayer"), 0);
  for (const auto& line : log_lines()) EXPECT_FALSE(line.starts_with("[agent]")) << line;
  EXPECT_FALSE(fs::exists(game / "servers.dat"));
  EXPECT_FALSE(fs::exists(game / ".veldoran-ticket"));
  // No session or ticket request reached the site at all.
  EXPECT_TRUE(site_.requests_to("/api/launcher/yggdrasil/session").empty());
  EXPECT_TRUE(site_.requests_to("/api/launcher/generate-ticket").empty());

  EXPECT_EQ(status({{"version", kMcVersion}}), (json{{"version", kMcVersion},
                                                     {"clientReady", true},
                                                     {"modsReady", true},
                                                     {"installed", true},
                                                     {"ready", true},
                                                     {"hasJar", true},
                                                     {"hasJson", true}}));
}

TEST_F(LaunchCommandsTest, VanillaFamilyServerLaunchGetsSessionAgentTicketAndServerList) {
  const json server = {
      {"id", "GRIEF"}, {"name", "Grief"}, {"ip", " grief.veldoran.net "}, {"port", 25570}};
  const auto answer = invoke("launch_game", {{"opts",
                                              {{"username", "Steve"},
                                               {"ram", 3},
                                               {"version", kMcVersion},
                                               {"mode", "server"},
                                               {"server", server}}}});
  const json result = expect_started(answer);
  // The profile folder is named after the server's id, not the version.
  const fs::path game = core::mc::profile_dir_for(root_, "GRIEF");
  EXPECT_EQ(result["gameDir"], game.string());

  // The session's token and id on the game's command line, the agent first of the JVM's.
  const auto args = game_args();
  EXPECT_EQ(after(args, "--accessToken"), site_.last_game_token());
  EXPECT_EQ(after(args, "--uuid"), "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  EXPECT_EQ(std::count(args.begin(), args.end(), "--quickPlayMultiplayer"), 0);
  const auto lines = log_lines();
  // The agent's premain line must exist and come before the client's start line.
  auto premain =
      std::find(lines.begin(), lines.end(), "[agent] premain https://veldoran.net/api/yggdrasil");
  auto started = std::find(lines.begin(), lines.end(), "[fake] started");
  EXPECT_NE(premain, lines.end());
  EXPECT_LT(premain, started);
  EXPECT_TRUE(testing::slurp(core::mc::authlib_agent_path(root_)) == agent_);
  // The token never reaches the log file or a log line of the launcher.
  for (const auto& line : lines) {
    // Argument lines are left out because the fake client prints its whole command line, token
    // included.
    if (!line.starts_with("[fake] arg ")) {
      EXPECT_EQ(line.find(site_.last_game_token()), std::string::npos) << line;
    }
  }

  EXPECT_TRUE(in_order(timeline(), {"Подготовка 1.20.1…", "Скачивание authlib-injector…",
                                    "Сервер в меню «Сеть» — автоконнект выключен",
                                    "Запуск Minecraft…", "launch-started"}))
      << json(timeline()).dump();

  // The ticket for the user only, and its confirmation 6 s later.
  EXPECT_EQ(testing::slurp(game / ".veldoran-ticket"), site_.last_ticket());
  // 0600 means readable and writable by the owner only.
  EXPECT_EQ(testing::file_mode(game / ".veldoran-ticket"), 0600u);
  // Polls up to 200 × 50 ms, about 10 s, for the delayed confirmation.
  for (int i = 0; i < 200 && site_.requests_to("/api/launcher/verify-rcon-login").empty(); ++i)
    std::this_thread::sleep_for(50ms);
  const auto verify = site_.requests_to("/api/launcher/verify-rcon-login");
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_EQ(json::parse(verify[0].body),
            (json{{"launchUsername", "Steve"}, {"ticket", site_.last_ticket()}}));

  // The one server, byte for byte.
  using namespace std::string_literals;
  // The address inside is the trimmed ip joined to the port with a colon.
  const std::string dat = "\x0A\x00\x00\x09\x00\x07servers\x0A\x00\x00\x00\x01"s +
                          "\x08\x00\x04name\x00\x05Grief"s +
                          "\x08\x00\x02ip\x00\x18grief.veldoran.net:25570"s + "\x01\x00\x0E"s +
                          "acceptTextures\x01\x00\x00"s;
  EXPECT_EQ(testing::slurp(game / "servers.dat"), dat);

  EXPECT_EQ(status({{"version", kMcVersion}})["ready"], true);
}

// Custom mode naming a server id writes and confirms a ticket. It fetches no session, keeps the
// token "0" and writes no server list.
TEST_F(LaunchCommandsTest, CustomModeOnAVanillaServerGetsATicketButNoSession) {
  const auto answer = invoke("launch_game", {{"opts",
                                              {{"username", "Steve"},
                                               {"version", kMcVersion},
                                               {"mode", "custom"},
                                               {"serverId", " vanilla "}}}});
  const json result = expect_started(answer);
  // profile_dir_for is given the id exactly as sent, spaces included, to match the folder the
  // command chose.
  const fs::path game = core::mc::profile_dir_for(root_, " vanilla ");
  EXPECT_EQ(result["gameDir"], game.string());
  EXPECT_EQ(testing::slurp(game / ".veldoran-ticket"), site_.last_ticket());
  EXPECT_TRUE(site_.requests_to("/api/launcher/yggdrasil/session").empty());
  EXPECT_EQ(after(game_args(), "--accessToken"), "0");
  EXPECT_FALSE(fs::exists(game / "servers.dat"));
  // The confirmation is still to come; it must reach this fake, not the real site.
  for (int i = 0; i < 200 && site_.requests_to("/api/launcher/verify-rcon-login").empty(); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(site_.requests_to("/api/launcher/verify-rcon-login").size(), 1u);
}

// A server id made of parent segments must still map to a direct child of root/profiles, with
// nothing created above the root.
TEST_F(LaunchCommandsTest, AServerIdThatNamesAPathStaysInsideTheProfiles) {
  const auto answer = invoke("launch_game", {{"opts",
                                              {{"username", "Steve"},
                                               {"version", kMcVersion},
                                               {"mode", "server"},
                                               {"serverId", "../../outside"},
                                               {"server", {{"ip", "x.veldoran.net"}}}}}});
  const json result = expect_started(answer);
  const fs::path game = result["gameDir"].get<std::string>();
  EXPECT_EQ(game.parent_path(), root_ / "profiles");
  EXPECT_FALSE(fs::exists(dir_ / "outside"));
  EXPECT_FALSE(fs::exists(root_.parent_path() / "outside"));
}

// A fractional ram makes the options unreadable, so the launch falls back to the settings. That
// means the saved nickname instead of "Other", the saved custom version, the saved server id as
// profile, and custom mode's token "0".
TEST_F(LaunchCommandsTest, UnreadableOptionsFallBackToTheSettingsInCustomMode) {
  write_settings([](core::Settings& s) {
    s.custom_launch.version = kMcVersion;
    s.server_id = "Hub";
  });
  // A fractional memory size cannot be read: the settings' choices apply, in custom mode.
  const json result = expect_started(
      invoke("launch_game", {{"opts", {{"username", "Other"}, {"ram", 6.5}, {"mode", "server"}}}}));
  EXPECT_EQ(result["username"], "Steve");
  EXPECT_EQ(result["version"], kMcVersion);
  EXPECT_EQ(result["gameDir"], core::mc::profile_dir_for(root_, "Hub").string());
  EXPECT_EQ(after(game_args(), "--accessToken"), "0");
}

// Two launches of a loader modpack on a server: the first with media mode off, the second with it
// on, after which status resolves to the loader profile.
TEST_F(LaunchCommandsTest, ModdedServerLaunchInstallsItsLoaderAndMediaToolsOffThenOn) {
  serve_fabric();
  // Different sizes and fill bytes keep the tool and the mod from passing each other's checks.
  const std::string tool(3000, 't');
  const std::string mod(2048, 'm');
  site_.serve("/files/sodium.jar", {.body = mod});
  site_.serve("/files/replay.jar", {.body = tool});
  // The site lists replay.jar as the pack's only media tool, pinned to its hash, size, loader and
  // game version.
  site_.set_media_tools({{"profiles",
                          {{"fabrica",
                            {{"tools",
                              {{{"filename", "replay.jar"},
                                {"url", "https://veldoran.net/files/replay.jar"},
                                {"sha256", fakes::sha256_hex(tool)},
                                {"size", tool.size()},
                                {"loader", "fabric"},
                                {"gameVersion", kMcVersion}}}}}}}}});
  // The top-level version 1.20.4 gives way to the modpack's game version and loader, so the launch
  // reports the loader profile id.
  const json opts = {{"username", "Steve"},
                     {"version", "1.20.4"},
                     {"mode", "server"},
                     {"serverId", "Fabrica"},
                     {"modpack",
                      {{"id", "fabrica"},
                       {"loader", "fabric"},
                       {"loaderVersion", "0.16.9"},
                       {"mcVersion", kMcVersion},
                       {"clientMods",
                        {{{"filename", "sodium.jar"},
                          {"url", "https://veldoran.net/files/sodium.jar"},
                          {"sha512", fakes::sha512_hex(mod)},
                          {"size", mod.size()}}}}}},
                     {"server", {{"id", "Fabrica"}, {"ip", "fabrica.veldoran.net"}}}};
  const fs::path game = core::mc::profile_dir_for(root_, "Fabrica");

  // Media mode off.
  json result = expect_started(invoke("launch_game", {{"opts", opts}}));
  EXPECT_EQ(result["version"], kFabricId);
  EXPECT_EQ(result["mediaTools"]["active"], false);
  EXPECT_FALSE(fs::exists(game / "mods" / "replay.jar"));
  // The pack's mods synced and the client set up in the server's folder.
  EXPECT_TRUE(testing::slurp(game / "mods" / "sodium.jar") == mod);
  EXPECT_TRUE(fs::is_regular_file(game / "options.txt"));
  auto args = game_args();
  // With no port in the server entry, 25565 goes with the host. This modded launch still runs
  // offline with token "0" and no server list, unlike the vanilla-family case.
  EXPECT_EQ(after(args, "--server"), "fabrica.veldoran.net");
  EXPECT_EQ(after(args, "--port"), "25565");
  EXPECT_EQ(after(args, "--accessToken"), "0");
  EXPECT_FALSE(fs::exists(game / "servers.dat"));

  // Media mode on: the tool is installed and reported.
  write_settings([](core::Settings& s) { s.media_mode_enabled = true; });
  {
    // Clears earlier events so that the timeline and the started event below belong to the second
    // launch only.
    std::lock_guard lock(shell_.mutex);
    shell_.emitted.clear();
  }
  result = expect_started(invoke("launch_game", {{"opts", opts}}));
  EXPECT_EQ(result["mediaTools"], (json{{"active", true},
                                        {"installed", {"replay.jar"}},
                                        {"removed", json::array()},
                                        {"warnings", json::array()}}));
  EXPECT_EQ(testing::slurp(game / "mods" / "replay.jar"), tool);
  EXPECT_TRUE(testing::slurp(game / "mods" / "sodium.jar") == mod);
  // The media-tool steps come before the game is started.
  EXPECT_TRUE(in_order(timeline(), {"Синхронизация медиа-инструментов…", "Медиа-инструменты 1/1",
                                    "Медиа-инструменты готовы", "launch-started"}));

  // Status with the same modpack and profile resolves to the loader profile and reports every part
  // ready.
  const json payload = {
      {"version", "1.20.4"}, {"modpack", opts["modpack"]}, {"profileId", "Fabrica"}};
  EXPECT_EQ(status(payload), (json{{"version", kFabricId},
                                   {"clientReady", true},
                                   {"modsReady", true},
                                   {"installed", true},
                                   {"ready", true},
                                   {"hasJar", true},
                                   {"hasJson", true}}));
}

// Each case arranges one cause of failure. The launch must answer ok:false, end its events with a
// launch-error of the same value, start no game and emit no launch-closed.
TEST_F(LaunchCommandsTest, FailuresAnswerWithTheErrorAndStartNothing) {
  // An empty error means only the message's prefix is checked.
  struct Case {
    const char* name;
    json opts;
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {"nickname",
       {{"username", "ab"}, {"mode", "custom"}, {"version", kMcVersion}},
       [this] { write_settings([](core::Settings& s) { s.username = "ab"; }); },
       "Укажите ник"},
      // Blank in Unicode's sense: the settings' nickname ("ab") is the one checked.
      {"ideographic space",
       {{"username", "\u3000"}, {"mode", "custom"}, {"version", kMcVersion}},
       [this] { write_settings([](core::Settings& s) { s.username = "ab"; }); },
       "Укажите ник"},
      {"two no-break spaces",
       {{"username", "\u00A0\u00A0"}, {"mode", "custom"}, {"version", kMcVersion}},
       [this] { write_settings([](core::Settings& s) { s.username = "ab"; }); },
       "Укажите ник"},
      {"account session",
       {{"username", "Steve"},
        {"mode", "server"},
        {"version", kMcVersion},
        {"serverId", "vanilla"}},
       [this] {
         // The site refuses the session request with 401.
         site_.script("POST", "/api/launcher/yggdrasil/session", {.status = 401, .body = "{}"});
       },
       "Не удалось получить Yggdrasil-сессию. Войдите в аккаунт и повторите."},
      {"agent not accepted",
       {{"username", "Steve"},
        {"mode", "server"},
        {"version", kMcVersion},
        {"serverId", "Tessark"}},
       [this] { overrides_.set("VELDORAN_AGENT_SHA256", std::string(64, '0')); },
       ""},
  };
  for (const auto& c : cases) {
    c.arrange();
    const auto before = count("launch-closed");
    const auto answer = invoke("launch_game", {{"opts", c.opts}});
    EXPECT_TRUE(answer.resolved) << c.name;
    EXPECT_EQ(answer.value["ok"], false) << c.name;
    if (!c.error.empty()) {
      // The same text is sent both as error and as message.
      EXPECT_EQ(answer.value, (json{{"ok", false}, {"error", c.error}, {"message", c.error}}))
          << c.name;
    } else {
      EXPECT_TRUE(answer.value["error"].get<std::string>().starts_with(
          "Не удалось скачать authlib-injector"))
          << c.name << answer.value.dump();
    }
    auto all = emitted();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().event, "launch-error") << c.name;
    EXPECT_EQ(json::parse(all.back().json_text), answer.value) << c.name;
    EXPECT_EQ(count("launch-started"), 0u) << c.name;
    EXPECT_FALSE(core::mc::running_game().present) << c.name;
    // Waits 300 ms so that a late launch-closed would still be counted.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(count("launch-closed"), before) << c.name;
    // Restores the fixture's settings before the next case, undoing the arrange step.
    write_settings([](core::Settings&) {});
  }
  // No case reached a running game, so no game log line was emitted.
  EXPECT_TRUE(log_lines().empty());
}

// A launch is refused while another holds the slot for preparing, and again while the first
// launched game is still running.
TEST_F(LaunchCommandsTest, ASecondLaunchIsRefusedWhilePreparingAndWhileRunning) {
  {
    // Holding the launch slot stands in for a launch still preparing; it is released at the end of
    // the scope.
    auto preparing = core::mc::LaunchSlot::try_acquire();
    ASSERT_TRUE(preparing);
    const auto answer = invoke("launch_game", {{"opts", {{"username", "Steve"}}}});
    EXPECT_EQ(
        answer.value,
        (json{{"ok", false}, {"error", "Игра уже запущена"}, {"message", "Игра уже запущена"}}));
  }
  const fs::path game = core::mc::profile_dir_for(root_, kMcVersion);
  // These files steer the fake client: it keeps running until stop.txt is written, which holds the
  // game open for the second call.
  testing::spit(game / "fake-mode.txt", "wait\n");
  const json opts = {{"username", "Steve"}, {"version", kMcVersion}, {"mode", "custom"}};
  const auto first = invoke("launch_game", {{"opts", opts}});
  ASSERT_EQ(first.value["ok"], true) << first.value.dump();
  const auto second = invoke("launch_game", {{"opts", opts}});
  EXPECT_EQ(second.value["error"], "Игра уже запущена");
  testing::spit(game / "stop.txt", "");
  // Writing stop.txt lets the game exit, so TearDown does not have to wait it out.
  EXPECT_TRUE(wait_for("launch-closed", 1, 30s));
}

TEST_F(LaunchCommandsTest, PrepareVersionInstallsWithoutStartingAndEndsWithDone) {
  serve_fabric();
  const json modpack = {{"id", "fabrica"},
                        {"loader", "fabric"},
                        {"mcVersion", kMcVersion},
                        {"loaderVersion", "0.16.9"}};
  const auto answer =
      invoke("prepare_version",
             {{"payload", {{"version", "1.20.4"}, {"modpack", modpack}, {"profileId", "   "}}}});
  EXPECT_TRUE(answer.resolved);
  EXPECT_EQ(answer.value, (json{{"ok", true}, {"version", kFabricId}}));
  EXPECT_TRUE(fs::is_directory(core::mc::profile_dir_for(root_, "fabrica") / "mods"));

  // A profile id that names a path still prepares a folder under the profiles.
  const auto hostile = invoke(
      "prepare_version",
      {{"payload", {{"version", "1.20.4"}, {"modpack", modpack}, {"profileId", "../../escape"}}}});
  EXPECT_EQ(hostile.value["ok"], true);
  // The same call the launcher uses maps the id into the profiles, so a folder is made there and
  // nothing appears above the root.
  EXPECT_TRUE(fs::is_directory(core::mc::profile_dir_for(root_, "../../escape") / "mods"));
  EXPECT_EQ(core::mc::profile_dir_for(root_, "../../escape").parent_path(), root_ / "profiles");
  EXPECT_FALSE(fs::exists(dir_ / "escape"));
  auto all = emitted();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().event, "version-progress");
  // The final event is compared as raw text, key order included.
  EXPECT_EQ(all.back().json_text, R"({"phase":"done","message":"Готово","percent":100})");
  EXPECT_EQ(count("launch-started"), 0u);
  EXPECT_FALSE(core::mc::running_game().present);

  // A version the hosts cannot give: the failure answer and no "done".
  {
    std::lock_guard lock(shell_.mutex);
    shell_.emitted.clear();
  }
  // No host serves 9.9.9, so the install fails.
  const auto failed = invoke("prepare_version", {{"version", "9.9.9"}});
  EXPECT_TRUE(failed.resolved);
  EXPECT_EQ(failed.value["ok"], false);
  EXPECT_EQ(failed.value["error"], failed.value["message"]);
  for (const auto& e : emitted()) {
    // Neither progress stream may reach its done phase after a failure.
    if (e.event.ends_with("-progress")) {
      EXPECT_NE(json::parse(e.json_text)["phase"], "done");
    }
  }
}

// The page may prepare a version while the player presses Play, and a second window of the
// page may do the same: installs of one version on a fresh root run together, writing the same
// version, library, asset and runtime files. Each call must succeed (waiting for or tolerating
// the others); none may fail because another one is writing a file it wants.
TEST_F(LaunchCommandsTest, ConcurrentInstallsOfOneVersionAllSucceed) {
  std::vector<std::pair<std::string, std::shared_ptr<testing::RecordingReply>>> calls;
  auto start = [&](const std::string& name, json args) {
    auto [call, reply] = testing::make_call(name, std::move(args));
    EXPECT_TRUE(handle_invoke(*state_, shell_, std::move(call)));
    calls.emplace_back(name, reply);
  };
  // Three prepares and one launch of the same version start before any answer is awaited, so they
  // overlap on the fresh root.
  for (int i = 0; i < 3; ++i) start("prepare_version", {{"version", kMcVersion}});
  start("launch_game",
        {{"opts", {{"username", "Steve"}, {"version", kMcVersion}, {"mode", "custom"}}}});

  for (const auto& [name, reply] : calls) {
    auto answer = reply->wait(120s);
    ASSERT_TRUE(answer) << name;
    EXPECT_TRUE(answer->resolved) << name;
    EXPECT_EQ(answer->value["ok"], true) << name << " " << answer->value.dump();
  }
  // Waits for the launched game to exit before the files are inspected.
  EXPECT_TRUE(wait_for("launch-closed", 1, 30s));

  // What they wrote is whole, and no temporary file of any of them is left.
  const auto& v = hosts_.version();
  // Each file must equal the fakes' bytes, so no writer left a truncated or mixed file behind.
  EXPECT_TRUE(testing::slurp(core::mc::version_jar_path(root_, kMcVersion)) == v.client_jar);
  for (const auto& lib : v.libraries) {
    // Only libraries flagged for Linux are compared.
    if (lib.for_linux) {
      EXPECT_TRUE(testing::slurp(root_ / "libraries" / lib.path) == lib.body) << lib.path;
    }
  }
  for (const auto& [hash, body] : v.assets) {
    EXPECT_TRUE(testing::slurp(core::mc::asset_object_path(root_, hash)) == body) << hash;
  }
  // No .part or .tmp file may be left anywhere under the root.
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.ends_with(".part") || name.ends_with(".tmp")) << entry.path();
  }
}

TEST_F(LaunchCommandsTest, VersionStatusWithoutInstallFallsBackToThePlainVersion) {
  // With an empty payload, status falls back to 1.20.4 and reports it not installed; with no
  // client mods listed, modsReady is true.
  EXPECT_EQ(status(json::object()), (json{{"version", "1.20.4"},
                                          {"clientReady", false},
                                          {"modsReady", true},
                                          {"installed", false},
                                          {"ready", false},
                                          {"hasJar", false},
                                          {"hasJson", false}}));
  // A client mod whose name would leave the mods folder is never looked for outside it.
  testing::spit(dir_ / "outside.jar", "x");
  // From root/profiles/p/mods, three parent steps reach dir_, where outside.jar was just written;
  // the first name does not exist in the mods folder.
  const json clients = json::array(
      {{{"filename", "SimpleCustomEarlyLoading-1.jar"}}, {{"filename", "../../../outside.jar"}}});
  const json payload = {{"modpack", {{"id", "p"}, {"clientMods", clients}}}};
  fs::create_directories(core::mc::profile_dir_for(root_, "p") / "mods");
  EXPECT_EQ(status(payload)["modsReady"], false);
}

}  // namespace
}  // namespace veldoran::launcher
