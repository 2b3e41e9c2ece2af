#include "launcher/window_focus.h"

#include <spdlog/spdlog.h>

namespace veldoran::launcher {

void focus_main_window(platform::Shell& shell) {
  if (!shell.has_main_window()) return;
  (void)shell.set_skip_taskbar("main", false);
  shell.focus_main();
}

void on_main_window_close(platform::Shell& shell) {
  (void)shell.set_skip_taskbar("main", true);
  if (auto hidden = shell.hide_window("main"); !hidden) {
    spdlog::warn("hide to tray failed error={}", hidden.error());
  }
}

}  // namespace veldoran::launcher
