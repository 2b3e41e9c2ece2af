// Start-up's failure paths, the set-up hook, the diagnostic log filter and the event sinks of
// the shell.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "core/common/sinks.h"
#include "launcher/diagnostic_log.h"
#include "launcher/event_sinks.h"
#include "launcher/run.h"
#include "launcher/runtime_help.h"
#include "launcher/setup.h"
#include "launcher/startup_log.h"
#include "tests/unit/shell_test_support.h"
#include "tests/unit/test_support.h"

namespace veldoran::launcher {
namespace {

namespace fs = std::filesystem;

// The texts of the start-up log's entries, time stamps taken off.
std::vector<std::string> log_texts(const fs::path& data_dir) {
  std::vector<std::string> texts;
  std::istringstream lines(testing::slurp(startup_log_path(data_dir)));
  const std::regex entry(R"(\[SystemTime \{ intervals: \d+ \}\] (.*))");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    texts.push_back(std::regex_match(line, m, entry) ? m[1].str() : "<malformed> " + line);
  }
  return texts;
}

class RunStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::fresh_test_path("veldoran-shell");
    data_dir_ = root_ / "roaming" / "veldoran-launcher";
    env_.set("APPDATA", (root_ / "roaming").string());
    env_.set("LOCALAPPDATA", (root_ / "local").string());
    env_.set("HOME", root_.string());
    env_.set("VELDORAN_ERROR_BOX", "stderr");
    env_.set("VELDORAN_TEST_SCENARIO", std::nullopt);
    env_.set("WEBVIEW2_USER_DATA_FOLDER", "/somewhere/else");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs start-up; returns its exit code and what went to standard error (the boxes).
  std::pair<int, std::string> run_launcher() {
    char program[] = "Veldoran";
    char* argv[] = {program, nullptr};
    ::testing::internal::CaptureStderr();
    const int code = run(1, argv);
    return {code, ::testing::internal::GetCapturedStderr()};
  }

  testing::EnvOverrides env_;
  fs::path root_;
  fs::path data_dir_;
};

TEST_F(RunStartupTest, MissingRuntimeIsLoggedAndShownAndEndsWithCodeZero) {
  env_.set("WEBKIT_EXEC_PATH", (root_ / "no-web-process").string());
  // A value the user set, even an empty one, is kept.
  env_.set("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "");

  const auto [code, box] = run_launcher();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(log_texts(data_dir_),
            (std::vector<std::string>{"start v1.5.84", "missing WebView2 Runtime"}));
  EXPECT_NE(box.find(std::string("Veldoran — нужен WebKitGTK\n") + missing_runtime_text() + "\n"),
            std::string::npos)
      << box;
  EXPECT_NE(box.find("libwebkit2gtk-4.1-0"), std::string::npos) << box;
  EXPECT_EQ(std::string(std::getenv("WEBVIEW2_USER_DATA_FOLDER")),
            (data_dir_ / "webview2").string());
  EXPECT_TRUE(fs::is_directory(data_dir_ / "webview2"));
  EXPECT_EQ(std::string(std::getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS")), "");
}

TEST_F(RunStartupTest, UnopenableDisplayIsABuildFailureWithTheLogAndTheBox) {
  env_.set("DISPLAY", std::nullopt);
  env_.set("WAYLAND_DISPLAY", std::nullopt);
  env_.set("GDK_BACKEND", "x11");
  env_.set("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", std::nullopt);

  const auto [code, box] = run_launcher();
  EXPECT_EQ(code, 0);
  const auto texts = log_texts(data_dir_);
  ASSERT_EQ(texts.size(), 2u) << testing::slurp(startup_log_path(data_dir_));
  EXPECT_EQ(texts[0], "start v1.5.84");
  ASSERT_TRUE(texts[1].starts_with("build/run failed: cannot open display")) << texts[1];
  const std::string error = texts[1].substr(std::string("build/run failed: ").size());
  EXPECT_NE(box.find("Veldoran — ошибка запуска\n" +
                     build_failed_text(error, startup_log_path(data_dir_)) + "\n"),
            std::string::npos)
      << box;
  EXPECT_EQ(box.find("microsoft"), std::string::npos) << box;
  // Absent before start-up: set for the web view's process.
  EXPECT_EQ(std::string(std::getenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS")),
            "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
            "--disable-gpu-sandbox --enable-features=CalculateNativeWinOcclusion "
            "--disable-background-networking --renderer-process-limit=3");
}

TEST(SetupHook, ShowsTheWindowAndEndsWithSetupOkEvenWithoutAWindow) {
  const auto root = testing::fresh_test_path("veldoran-shell");
  // No session bus to put the tray on.
  testing::EnvOverrides env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string());
  for (const bool has_window : {true, false}) {
    SCOPED_TRACE(has_window ? "with the main window" : "without the main window");
    testing::RecordingShell shell;
    shell.main_window = has_window;
    core::LauncherLayout layout;
    layout.data_dir = root / (has_window ? "with" : "without");
    AppState state(layout, true);

    setup_app(state, shell);

    // The tray cannot be built, which the log says, and the hook goes on to its last entry.
    auto texts = log_texts(layout.data_dir);
    ASSERT_FALSE(texts.empty());
    EXPECT_TRUE(texts[0].starts_with("tray skipped: no session bus: ")) << texts[0];
    texts.erase(texts.begin());
    if (has_window) {
      EXPECT_EQ(shell.calls, (std::vector<std::string>{"skip taskbar main off", "focus main"}));
      EXPECT_EQ(texts, (std::vector<std::string>{"setup ok"}));
    } else {
      EXPECT_TRUE(shell.calls.empty());
      EXPECT_EQ(texts, (std::vector<std::string>{"main window missing after setup", "setup ok"}));
    }
    // The sinks reach the page from now on.
    state.launch_log_sink->call("line");
    ASSERT_EQ(shell.emitted.size(), 1u);
    EXPECT_EQ(shell.emitted[0].event, "launch-log");
  }
  fs::remove_all(root);
}

TEST(LogFilter, ReadsLevelsAndFallsBackToInfo) {
  using L = spdlog::level::level_enum;
  const std::vector<std::pair<std::optional<std::string>, L>> cases = {
      {std::nullopt, L::info},
      {"debug", L::debug},
      {"WARN", L::warn},
      {"error", L::err},
      {"off", L::off},
      {"trace,veldoran_launcher=warn", L::warn},
      {"veldoran=debug", L::debug},
      {"hyper=trace,info", L::info},
      {"not-a-level", L::info},
      {"info,=debug", L::info},
      {"veldoran=loud", L::info},
      // An empty filter has no directive: errors only.
      {"", L::err},
  };
  for (const auto& [value, expected] : cases) {
    const auto view = value ? std::optional<std::string_view>(*value) : std::nullopt;
    EXPECT_EQ(parse_log_filter(view), expected) << (value ? *value : "<unset>");
  }
}

TEST(EventSinks, EmptySinksDropValuesUntilSetUpFillsThem) {
  testing::RecordingShell shell;
  AppState state(core::LauncherLayout{}, true);
  state.progress_sink->call(core::ProgressEvent::step("mods", "before"));
  state.launch_log_sink->call("before");
  EXPECT_TRUE(shell.emitted.empty());

  fill_event_sinks(state, shell);
  state.progress_sink->call(core::ProgressEvent::step("mods", "Моды"));
  state.progress_sink->call(core::ProgressEvent::with_percent("java", "Java", 250));
  state.launch_log_sink->call("line \"quoted\" \u2028 end");
  // Declared order, not alphabetical: the page receives the report exactly as built.
  state.launch_closed_sink->call(nlohmann::ordered_json{{"code", 1}, {"any", {1, 2}}});

  ASSERT_EQ(shell.emitted.size(), 6u);
  const std::string step =
      R"({"phase":"mods","message":"Моды","percent":null,"done":null,"total":null})";
  EXPECT_EQ(shell.emitted[0].event, "version-progress");
  EXPECT_EQ(shell.emitted[0].json_text, step);
  EXPECT_EQ(shell.emitted[1].event, "launch-progress");
  EXPECT_EQ(shell.emitted[1].json_text, step);
  EXPECT_EQ(nlohmann::json::parse(shell.emitted[2].json_text)["percent"], 100);
  EXPECT_EQ(shell.emitted[4].event, "launch-log");
  EXPECT_EQ(nlohmann::json::parse(shell.emitted[4].json_text),
            nlohmann::json({{"line", "line \"quoted\" \u2028 end"}}));
  EXPECT_EQ(shell.emitted[5].event, "launch-closed");
  EXPECT_EQ(shell.emitted[5].json_text, R"({"code":1,"any":[1,2]})");
}

TEST(EventSinks, LaunchSlotHandsOutTheStatesSinks) {
  testing::RecordingShell shell;
  AppState state(core::LauncherLayout{}, true);
  fill_event_sinks(state, shell);
  const auto pair = core::launch_sinks().take();
  EXPECT_EQ(pair.log, state.launch_log_sink);
  EXPECT_EQ(pair.closed, state.launch_closed_sink);
  pair.log->call("from the game");
  ASSERT_EQ(shell.emitted.size(), 1u);
  EXPECT_EQ(shell.emitted[0].event, "launch-log");
}

}  // namespace
}  // namespace veldoran::launcher
