// The two ways the main window leaves and comes back: a close request hides it to the tray (the
// program goes on), and every path that brings the launcher to the front (tray, second launch,
// toast click) goes through `focus_main_window`.
#pragma once

#include "platform/shell.h"

namespace veldoran::launcher {

// Puts the taskbar button back, un-minimises, shows and focuses "main"; nothing when there is
// no such window. Main thread.
void focus_main_window(platform::Shell& shell);

// The main window's close request: the window is kept, taken off the taskbar and hidden. A
// failure to hide is a warning "hide to tray failed". Main thread.
void on_main_window_close(platform::Shell& shell);

}  // namespace veldoran::launcher
