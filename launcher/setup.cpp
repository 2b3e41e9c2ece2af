#include "launcher/setup.h"

#include <spdlog/spdlog.h>

#include "launcher/event_sinks.h"
#include "launcher/social_services.h"
#include "launcher/startup_log.h"

namespace veldoran::launcher {

void setup_app(AppState& state, platform::Shell& shell) {
  fill_event_sinks(state, shell);
  state.social_services = std::make_shared<SocialServices>(state, shell, SocialServices::Options{});
  state.social_services->start();
  if (shell.has_main_window()) {
    shell.focus_main();
  } else {
    append_startup_log(state.layout.data_dir, "main window missing after setup");
    spdlog::warn("main window missing");
  }
  append_startup_log(state.layout.data_dir, "setup ok");
  spdlog::info("launcher setup ok");
}

}  // namespace veldoran::launcher
