#include "launcher/window_focus.h"

#include <spdlog/spdlog.h>

#include "launcher/app_state.h"
#include "launcher/tray.h"

namespace veldoran::launcher {

void focus_main_window(platform::Shell& shell) {
  if (!shell.has_main_window()) return;
  (void)shell.set_skip_taskbar("main", false);
  shell.focus_main();
}

std::expected<void, std::string> close_to_tray(const AppState& state, platform::Shell& shell,
                                               std::string_view label) {
  if (!tray_icon_visible(state)) return shell.minimize_window(label);
  // Off the taskbar first, so the hidden launcher lives on in the tray only.
  (void)shell.set_skip_taskbar(label, true);
  return shell.hide_window(label);
}

void restore_from_lost_tray(platform::Shell& shell) {
  if (!shell.main_hidden()) return;
  spdlog::info("tray gone: main window back minimised");
  (void)shell.set_skip_taskbar("main", false);
  shell.show_main_minimized();
}

void on_main_window_close(const AppState& state, platform::Shell& shell) {
  if (auto closed = close_to_tray(state, shell, "main"); !closed) {
    spdlog::warn("hide to tray failed error={}", closed.error());
  }
}

}  // namespace veldoran::launcher
