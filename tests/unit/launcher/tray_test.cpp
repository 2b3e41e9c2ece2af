#include "launcher/tray.h"

#include <gtest/gtest.h>

#include "launcher/app_state.h"
#include "launcher/exit_cleanup.h"
#include "launcher/window_focus.h"
#include "tests/unit/shell_test_support.h"

namespace veldoran::launcher {
namespace {

using nlohmann::json;

TEST(TrayMenu, EachItemDoesItsOwnThing) {
  struct Case {
    std::string id;
    std::vector<std::string> calls;
    std::optional<json> action;
  };
  const std::vector<std::string> focus = {"skip taskbar main off", "focus main"};
  const Case cases[] = {
      {"show", focus, std::nullopt},
      {"friends", focus, json{{"action", "friends"}}},
      {"settings", focus, json{{"action", "settings"}}},
      {"about", {}, std::nullopt},
      {"", {}, std::nullopt},
      {"Show", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    AppState state({}, true);
    testing::RecordingShell shell;
    on_tray_menu_event(state, shell, c.id);
    EXPECT_EQ(shell.calls, c.calls) << c.id;
    if (c.action) {
      ASSERT_EQ(shell.emitted.size(), 1u) << c.id;
      EXPECT_EQ(shell.emitted[0].event, "tray-action");
      EXPECT_EQ(json::parse(shell.emitted[0].json_text), *c.action);
    } else {
      EXPECT_TRUE(shell.emitted.empty()) << c.id;
    }
  }
}

TEST(MainWindow, CloseHidesToAShownTrayElseMinimisesAndFocusBringsItBack) {
  struct Case {
    const char* tray;
    std::optional<bool> host;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"a panel shows the icon", true, {"skip taskbar main on", "hide main"}},
      {"no StatusNotifier host", false, {"minimize main"}},
      {"no tray at all", std::nullopt, {"minimize main"}},
  };
  for (const auto& c : cases) {
    AppState state({}, true);
    if (c.host) state.tray.icon = std::make_unique<testing::FakeTray>(*c.host);
    testing::RecordingShell shell;
    on_main_window_close(state, shell);
    EXPECT_EQ(shell.calls, c.calls) << c.tray;
  }
  testing::RecordingShell shell;
  focus_main_window(shell);
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"skip taskbar main off", "focus main"}));
  shell.calls.clear();
  shell.main_window = false;
  focus_main_window(shell);
  EXPECT_TRUE(shell.calls.empty());
}

TEST(TrayMenu, QuitStopsEveryThreadAndEndsTheShellOnce) {
  AppState state({}, true);
  testing::RecordingShell shell;
  std::atomic<int> stopped{0};
  for (const char* name : {"veldoran-friends-bg", "veldoran-launcher-active"}) {
    ASSERT_TRUE(state.background->start(name, [&](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ++stopped;
    }));
  }
  const auto start = std::chrono::steady_clock::now();
  on_tray_menu_event(state, shell, "quit");
  EXPECT_LT(std::chrono::steady_clock::now() - start, kExitThreadLimit);
  EXPECT_EQ(stopped.load(), 2);
  EXPECT_TRUE(state.background->running().empty());
  EXPECT_TRUE(is_quitting());
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"exit"}));
  EXPECT_FALSE(state.background->start("late", [](std::stop_token) {}))
      << "nothing starts after the quit";
  on_tray_menu_event(state, shell, "quit");
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"exit"})) << "a second quit does nothing";
}

}  // namespace
}  // namespace veldoran::launcher
