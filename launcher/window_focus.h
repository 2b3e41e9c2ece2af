// The two ways the main window leaves and comes back: a close request hides it to the tray (the
// program goes on) or, with no panel to show the tray, minimises it to the taskbar; every path
// that brings the launcher to the front (tray, second launch, toast click) goes through
// `focus_main_window`.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace veldoran::launcher {

struct AppState;

// Puts the taskbar button back, un-minimises, shows and focuses "main"; nothing when there is
// no such window. Main thread.
void focus_main_window(platform::Shell& shell);

// A close request of the window `label` (the title bar's "✕" or the window manager's close):
// while a panel shows the tray icon the window is kept, taken off the taskbar and hidden; with
// no tray, or no StatusNotifier host to show it, it is minimised to the taskbar instead, so that
// the running launcher stays in reach. The shell's error text when it refuses. Main thread.
std::expected<void, std::string> close_to_tray(const AppState& state, platform::Shell& shell,
                                               std::string_view label);

// The last panel that showed the tray icon has gone: a main window hidden to the tray would be
// out of reach (no icon, no taskbar button), so it comes back minimised with its taskbar
// button, where a close would have put it without a tray. A window that is shown or minimised
// stays as it is. Main thread.
void restore_from_lost_tray(platform::Shell& shell);

// The main window's close request from the window manager: `close_to_tray` of "main"; a failure
// is a warning "hide to tray failed". Main thread.
void on_main_window_close(const AppState& state, platform::Shell& shell);

}  // namespace veldoran::launcher
