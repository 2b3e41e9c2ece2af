// The launcher's tray icon: its menu ("Открыть", "Друзья", "Настройки", "Выход"), what each
// item does, and the badge state the unread counter paints from.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/shell.h"
#include "platform/tray.h"

namespace veldoran::launcher {

struct AppState;

// What the unread badge is painted from; kept once the tray exists and its base image decoded.
struct TrayBadgeState {
  platform::RgbaImage base;
  // Nothing until a badge was painted, so that the first update always paints.
  std::optional<std::uint32_t> last_shown_count;
};

// The tray icon and its badge state, owned by the application state; main thread only.
struct TrayHolder {
  std::unique_ptr<platform::Tray> icon;
  std::optional<TrayBadgeState> badge;
};

// The embedded 32×32 image the badge is painted on.
inline constexpr std::string_view kTrayBadgeBasePath = "/assets/tray-icon.png";

// Builds the icon with its menu and keeps it in the state. A failure is a warning and a
// start-up log line ("tray menu items failed", "tray menu failed: …", "tray skipped: …"); the
// launcher then runs without a tray. Main thread.
void build_tray(AppState& state, platform::Shell& shell);

// A chosen menu item: "show" brings the window back; "friends" and "settings" do so and then
// emit "tray-action" {"action": id}; "quit" ends the launcher (`exit_cleanup`); anything else
// does nothing. Main thread.
void on_tray_menu_event(AppState& state, platform::Shell& shell, std::string_view id);

// The icon's own activation: brings the window back.
void on_tray_icon_event(platform::Shell& shell);

}  // namespace veldoran::launcher
