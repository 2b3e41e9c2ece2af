#include "launcher/setup.h"

#include <cstdlib>

#include <spdlog/spdlog.h>

#include "core/presence/presence.h"
#include "launcher/event_sinks.h"
#include "launcher/panic.h"
#include "launcher/shortcut_repair.h"
#include "launcher/social_services.h"
#include "launcher/startup_log.h"
#include "launcher/tray.h"
#include "launcher/window_focus.h"

namespace veldoran::launcher {

void start_background_loop(AppState& state, std::string name, std::string_view spawn_failed,
                           BackgroundThreads::Body body) {
  if (auto started = state.background->start(std::move(name), std::move(body)); !started) {
    spdlog::error("{} error={}", spawn_failed, started.error());
  }
}

void start_one_shot(AppState& state, std::string name, std::function<void()> task) {
  auto started =
      state.background->start(name, [task = std::move(task)](std::stop_token) { task(); });
  if (!started) {
    report_panic(describe_panic("failed to spawn thread " + name + ": " + started.error()));
    std::_Exit(101);
  }
}

void presence_show_in_launcher() {
  core::presence::ensure_discord_rpc_started();
  core::presence::set_presence("В лаунчере", "Выбирает сервер", false);
}

void setup_app(AppState& state, platform::Shell& shell) {
  state.background->on_uncaught = [] { report_current_exception(); };
  fill_event_sinks(state, shell);
  // The native toast window comes first: anything after it may raise a toast.
  state.social_services = std::make_shared<SocialServices>(state, shell, SocialServices::Options{});
  state.social_services->start_toasts();
  start_one_shot(state, "veldoran-shortcuts",
                 [root = state.layout.install_root] { repair_shortcuts_v2(root); });
  state.social_services->start_threads();
  build_tray(state, shell);
  if (shell.has_main_window()) {
    focus_main_window(shell);
  } else {
    append_startup_log(state.layout.data_dir, "main window missing after setup");
    spdlog::warn("main window missing");
  }
  append_startup_log(state.layout.data_dir, "setup ok");
  spdlog::info("launcher setup ok");
  start_one_shot(state, "veldoran-presence", [] { presence_show_in_launcher(); });
}

}  // namespace veldoran::launcher
