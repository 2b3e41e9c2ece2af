// The set-up hook: runs once on the main thread inside the event loop, right after the main
// window exists. It connects the event sinks to the page, starts the social services (toast
// window, friends poller, activity pinger), brings the window to the front and records
// "setup ok". It never fails.
#pragma once

#include "launcher/app_state.h"
#include "platform/shell.h"

namespace veldoran::launcher {

void setup_app(AppState& state, platform::Shell& shell);

}  // namespace veldoran::launcher
