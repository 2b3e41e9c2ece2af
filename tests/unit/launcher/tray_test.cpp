#include "launcher/tray.h"

#include <functional>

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

// A panel reports a left click as Activate: that alone brings the window back.
TEST(TrayIcon, OnlyALeftClickBringsTheWindowBack) {
  using platform::TrayIconEvent;
  struct Case {
    const char* name;
    TrayIconEvent event;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> focus = {"skip taskbar main off", "focus main"};
  const Case cases[] = {
      {"left click", TrayIconEvent::Activate, focus},
      {"middle click", TrayIconEvent::SecondaryActivate, {}},
      {"the icon's own menu", TrayIconEvent::ContextMenu, {}},
      {"wheel", TrayIconEvent::Scroll, {}},
  };
  for (const auto& c : cases) {
    testing::RecordingShell shell;
    on_tray_icon_event(shell, c.event);
    EXPECT_EQ(shell.calls, c.calls) << c.name;
    EXPECT_TRUE(shell.emitted.empty()) << c.name;
  }
}

// The unread count reaches the icon: the tooltip names it and the dot is painted; the plain
// tooltip and icon come back at 0.
TEST(TrayBadge, TooltipAndDotReachTheIcon) {
  AppState state({}, true);
  testing::RecordingShell shell;
  auto owned = std::make_unique<testing::FakeTray>(true);
  testing::FakeTray* tray = owned.get();
  state.tray.icon = std::move(owned);
  const platform::RgbaImage base{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 7)};
  core::TrayBadge badge(base, tray_badge_icon(state, shell));
  badge.update(3);
  badge.update(3);
  badge.update(0);
  EXPECT_EQ(tray->tooltips, (std::vector<std::string>{"Veldoran — 3 непрочитанных", "Veldoran"}));
  ASSERT_EQ(tray->icons.size(), 2u);
  EXPECT_EQ(tray->icons[0], core::paint_badge(base, 3));
  EXPECT_NE(tray->icons[0], base);
  EXPECT_EQ(tray->icons[1], base);
  // After the quit has taken the icon away, a late count goes nowhere.
  state.tray.icon.reset();
  badge.update(5);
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

// The last panel leaves: only a window hidden to the tray comes back, minimised to the taskbar.
TEST(MainWindow, ALostTrayBringsAHiddenWindowBackMinimised) {
  struct Case {
    const char* window;
    std::function<void(testing::RecordingShell&)> before;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"hidden to the tray",
       [](testing::RecordingShell& shell) { shell.hide_main(); },
       {"skip taskbar main off", "show main minimised"}},
      {"shown", [](testing::RecordingShell&) {}, {}},
      {"minimised", [](testing::RecordingShell& shell) { shell.minimize_main(); }, {}},
      {"brought back from the tray",
       [](testing::RecordingShell& shell) {
         shell.hide_main();
         focus_main_window(shell);
       },
       {}},
      {"not there",
       [](testing::RecordingShell& shell) {
         shell.hide_main();
         shell.main_window = false;
       },
       {}},
  };
  for (const auto& c : cases) {
    testing::RecordingShell shell;
    c.before(shell);
    shell.calls.clear();
    restore_from_lost_tray(shell);
    EXPECT_EQ(shell.calls, c.calls) << c.window;
    EXPECT_FALSE(shell.main_hidden()) << c.window;
  }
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
