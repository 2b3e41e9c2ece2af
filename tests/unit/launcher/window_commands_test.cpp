#include "launcher/commands/window_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/dispatcher.h"
#include "platform/open.h"
#include "tests/unit/dispatch_test_support.h"
#include "tests/unit/shell_test_support.h"
#include "tests/unit/test_support.h"

namespace veldoran::launcher {
namespace {

namespace fs = std::filesystem;

class WindowCommandsTest : public ::testing::Test {
 protected:
  WindowCommandsTest() : state_(core::LauncherLayout{}, true), ctx_{state_, shell_, "main"} {}

  void SetUp() override {
    bin_ = testing::fresh_test_path("veldoran-opener");
    fs::create_directories(bin_);
    // Only our stand-in opener is on the path; it records its arguments one per line.
    path_.emplace("PATH", bin_.string() + ":/usr/bin:/bin");
  }
  void TearDown() override {
    path_.reset();
    fs::remove_all(bin_);
  }

  // The opener records its arguments, stays `seconds` in the foreground, then ends.
  void install_opener(int exit_code, int seconds = 0) {
    const auto script = bin_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                          << (bin_ / "args").string() << "'\nsleep " << seconds << "\nexit "
                          << exit_code << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  std::string opener_args() const { return testing::slurp(bin_ / "args"); }
  static Args url_args(std::string url) {
    Args args;
    Args::Slot slot;
    slot.text = std::move(url);
    args.slots.push_back(std::move(slot));
    return args;
  }

  testing::RecordingShell shell_;
  AppState state_;
  CommandContext ctx_;
  fs::path bin_;
  std::optional<testing::ScopedEnv> path_;
};

TEST_F(WindowCommandsTest, VersionAndReadyAnswerAtOnce) {
  EXPECT_EQ(get_app_version(ctx_, Args{}).value(), "1.5.84");
  // No install root, and no uninstaller beside the test program.
  EXPECT_EQ(notify_ui_ready(ctx_, Args{}).value(),
            nlohmann::json({{"ok", true}, {"trayVisible", false}, {"uninstaller", nullptr}}));
  EXPECT_TRUE(shell_.calls.empty());
}

// The ready answer names the uninstaller that "Удалить Veldoran…" starts, as the settings screen
// shows it: the home folder as "~".
TEST(ReadyAnswer, NamesTheUninstallerInTheInstallRoot) {
  testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  testing::ScopedEnv home_env("HOME", home.string());
  core::LauncherLayout layout;
  layout.install_root = home / ".local" / "share" / "Veldoran";
  testing::spit(layout.install_root / "Uninstall", "program");
  AppState state(layout, true);
  testing::RecordingShell shell;
  CommandContext ctx{state, shell, "main"};
  EXPECT_EQ(notify_ui_ready(ctx, Args{}).value()["uninstaller"],
            "~/.local/share/Veldoran/Uninstall");
}

// The page's "✕" names what a close does: the ready answer, and the question the page asks as
// soon as it starts, say whether it hides to the tray.
TEST_F(WindowCommandsTest, ReadyAnswerSaysWhetherACloseHidesToTheTray) {
  struct Case {
    const char* name;
    std::optional<bool> host;  // the tray icon's host; none: no tray icon at all
    bool hides;
  };
  const Case cases[] = {
      {"no tray icon", std::nullopt, false},
      {"no panel shows the icon", false, false},
      {"a panel shows the icon", true, true},
  };
  for (const auto& c : cases) {
    state_.tray.icon.reset();
    if (c.host) state_.tray.icon = std::make_unique<testing::FakeTray>(*c.host);
    EXPECT_EQ(notify_ui_ready(ctx_, Args{}).value()["trayVisible"], c.hides) << c.name;
    EXPECT_EQ(get_tray_visible(ctx_, Args{}).value(),
              nlohmann::json({{"ok", true}, {"trayVisible", c.hides}}))
        << c.name;
    shell_.calls.clear();
    ASSERT_TRUE(close(ctx_, Args{}).has_value());
    EXPECT_EQ(shell_.calls.back(), c.hides ? "hide main" : "minimize main") << c.name;
  }
}

TEST_F(WindowCommandsTest, MinimizeAndCloseActOnTheCallingWindow) {
  state_.tray.icon = std::make_unique<testing::FakeTray>(true);
  EXPECT_EQ(minimize(ctx_, Args{}).value(), nullptr);
  EXPECT_EQ(close(ctx_, Args{}).value(), nullptr);
  EXPECT_EQ(shell_.calls,
            (std::vector<std::string>{"minimize main", "skip taskbar main on", "hide main"}));
  // The program goes on: closing only hides.
  EXPECT_EQ(std::count(shell_.calls.begin(), shell_.calls.end(), "exit"), 0);
}

TEST_F(WindowCommandsTest, CloseWithoutAPanelForTheTrayMinimisesToTheTaskbar) {
  for (const bool with_icon : {false, true}) {
    shell_.calls.clear();
    if (with_icon) state_.tray.icon = std::make_unique<testing::FakeTray>(false);
    EXPECT_EQ(close(ctx_, Args{}).value(), nullptr) << with_icon;
    EXPECT_EQ(shell_.calls, (std::vector<std::string>{"minimize main"})) << with_icon;
  }
}

TEST_F(WindowCommandsTest, WindowOperationsOnAMissingWindowRejectWithTheShellsText) {
  CommandContext other{state_, shell_, "gone"};
  EXPECT_EQ(minimize(other, Args{}).error(), "window not found: gone");
  EXPECT_EQ(close(other, Args{}).error(), "window not found: gone");
}

TEST_F(WindowCommandsTest, WebAddressesReachTheOpenerUnchanged) {
  install_opener(0);
  // Quotes, $() and backticks stay plain argument text: no shell ever reads it.
  const std::string plain = "https://veldoran.net/help?topic=java&q='\"$(id)`id`";
  EXPECT_EQ(open_external(ctx_, url_args(plain)).value(), nlohmann::json({{"ok", true}}));
  EXPECT_EQ(opener_args(), plain + "\n");
}

// A failure is an answer in Russian that names what is missing: the page shows it as it is.
TEST_F(WindowCommandsTest, OpenerFailureIsAnAnswerThatNamesWhatIsMissing) {
  struct Case {
    const char* opener;  // the stand-in on the path, "" for none at all
    int exit_code;
    std::string error;
  };
  const Case cases[] = {
      {"xdg-open", 3,
       "xdg-open не нашёл программу, которая это открывает (браузер или файловый менеджер)"},
      {"xdg-open", 4, "нет программы по умолчанию, которая это открывает (xdg-open: код 4)"},
      {"xdg-open", 1, "xdg-open завершился с ошибкой (код 1)"},
      // Without xdg-open, gio finds no handler either (as on a minimal Debian).
      {"gio", 2, std::string(platform::kNoOpenerText)},
      {"", 0, std::string(platform::kNoOpenerText)},
  };
  for (const auto& c : cases) {
    fs::remove_all(bin_);
    fs::create_directories(bin_);
    // Nothing but the stand-in on the path: no opener of the machine's own.
    testing::ScopedEnv only_stand_in("PATH", bin_.string());
    if (*c.opener) {
      const auto script = bin_ / c.opener;
      std::ofstream(script) << "#!/bin/sh\nexit " << c.exit_code << "\n";
      fs::permissions(script, fs::perms::owner_all);
    }
    const auto answer = open_external(ctx_, url_args("http://veldoran.net"));
    ASSERT_TRUE(answer.has_value()) << c.opener;
    EXPECT_EQ(*answer, nlohmann::json({{"ok", false}, {"error", c.error}})) << c.opener;
  }
}

TEST_F(WindowCommandsTest, NonWebTargetsAreRefusedWithoutStartingTheOpener) {
  install_opener(0);
  for (const std::string target :
       {"", "file:///etc/passwd", "/home", "javascript:alert(1)", "https://", "https:///x",
        "ftp://veldoran.net", " https://veldoran.net", "https://veldoran.net\n--help",
        "mailto:a@b.c", "-x"}) {
    const auto answer = open_external(ctx_, url_args(target));
    ASSERT_TRUE(answer.has_value()) << target;
    EXPECT_EQ((*answer)["ok"], false) << target;
    EXPECT_TRUE((*answer)["error"].is_string()) << target;
  }
  EXPECT_FALSE(fs::exists(bin_ / "args"));
}

TEST_F(WindowCommandsTest, OpenerThatWaitsForTheBrowserDoesNotHoldTheCaller) {
  const auto script = bin_ / "xdg-open";
  std::ofstream(script) << "#!/bin/sh\nsleep 3\n";
  fs::permissions(script, fs::perms::owner_all);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(
      platform::open_with_default_handler("https://veldoran.net", std::chrono::milliseconds(300))
          .has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(WindowCommandsTest, OpenerGetsOnlyItsStandardStreams) {
  testing::InheritableDescriptors inheritable;
  ASSERT_TRUE(inheritable.valid());
  const auto script = bin_ / "xdg-open";
  std::ofstream(script) << "#!/bin/sh\nexec ls /proc/self/fd > '" << (bin_ / "args").string()
                        << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  EXPECT_EQ(open_external(ctx_, url_args("https://veldoran.net")).value(),
            nlohmann::json({{"ok", true}}));
  EXPECT_EQ(opener_args(), testing::kOnlyStandardStreams);
}

// The page's call returns to the main loop at once; the answer still waits for the opener.
TEST_F(WindowCommandsTest, DispatchedOpenerWaitsOffTheCallingThread) {
  struct Case {
    int exit_code;
    nlohmann::json answer;
  };
  const Case cases[] = {
      {0, {{"ok", true}}},
      {3,
       {{"ok", false},
        {"error",
         "xdg-open не нашёл программу, которая это открывает (браузер или файловый менеджер)"}}},
  };
  for (const auto& c : cases) {
    install_opener(c.exit_code, 2);
    auto [call, reply] =
        testing::make_call("open_external", nlohmann::json{{"url", "https://veldoran.net/x"}});
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(handle_invoke(state_, shell_, std::move(call)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_TRUE(reply->answers().empty()) << "answered before the opener ended";
    const auto answer = reply->wait(std::chrono::seconds(15));
    ASSERT_TRUE(answer && answer->resolved);
    EXPECT_EQ(answer->value, c.answer);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(reply->answers().size(), 1u);
  }
}

TEST_F(WindowCommandsTest, SchemeLetterCaseDoesNotMatter) {
  EXPECT_TRUE(is_web_address("HTTPS://veldoran.net"));
  EXPECT_TRUE(is_web_address("Http://127.0.0.1:8080/x"));
}

}  // namespace
}  // namespace veldoran::launcher
