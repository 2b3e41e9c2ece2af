// The launcher's tray icon: its menu ("Открыть", "Друзья", "Настройки", "Выход"), what each
// item and a left click on the icon do, and the badge state the unread counter paints from.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/social/tray_badge.h"
#include "platform/shell.h"
#include "platform/tray.h"

namespace veldoran::launcher {

struct AppState;

// The tray icon, owned by the application state; main thread only. Its unread badge is
// `AppState::tray_badge`, which any thread may update.
struct TrayHolder {
  std::unique_ptr<platform::Tray> icon;
};

// The tray icon's one image (embedded, 32×32): the icon starts with it and the unread badge is
// painted on it, so that panels get the same size all along.
inline constexpr std::string_view kTrayBadgeBasePath = "/assets/tray-icon.png";

// Builds the icon (the image above, tooltip "Veldoran") with its menu and keeps it in the
// state, and registers the unread badge painted on that image. A failure is a warning and a
// start-up log line ("tray menu items failed", "tray menu failed: …", "tray skipped: …"); the
// launcher then runs without a tray. Whenever a panel that shows the icon comes or goes, every
// page hears "tray-visible" {"visible": bool}: whether a close now hides the window to the tray
// or minimises it (`tray_icon_visible`); a page that starts later asks "get_tray_visible". When
// the last panel goes, a window hidden to the tray comes back minimised
// (`restore_from_lost_tray`). Main thread.
void build_tray(AppState& state, platform::Shell& shell);

// Whether the tray icon exists and a panel can show it (`platform::Tray::host_present`). Main
// thread.
bool tray_icon_visible(const AppState& state);

// The badge's way to the icon: the tooltip and the painted image, handed to the icon on the
// main loop (the badge may change on any thread).
core::TrayBadge::Icon tray_badge_icon(AppState& state, platform::Shell& shell);

// A chosen menu item: "show" brings the window back; "friends" and "settings" do so and then
// emit "tray-action" {"action": id}; "quit" ends the launcher (`exit_cleanup`); anything else
// does nothing. Main thread.
void on_tray_menu_event(AppState& state, platform::Shell& shell, std::string_view id);

// A pointer event on the icon itself: a left click (button released) brings the window back
// with its taskbar button (`focus_main_window`); a middle click, a panel's request for a menu
// of the icon's own, and the wheel do nothing. Main thread.
void on_tray_icon_event(platform::Shell& shell, platform::TrayIconEvent event);

}  // namespace veldoran::launcher
