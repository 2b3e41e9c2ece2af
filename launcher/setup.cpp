#include "launcher/setup.h"

#include <spdlog/spdlog.h>

#include "launcher/event_sinks.h"
#include "launcher/startup_log.h"

namespace veldoran::launcher {

void setup_app(AppState& state, platform::Shell& shell) {
  fill_event_sinks(state, shell);
  shell.focus_main();
  append_startup_log(state.layout.data_dir, "setup ok");
  spdlog::info("launcher setup ok");
}

}  // namespace veldoran::launcher
