// The set-up hook: runs once on the main thread inside the event loop, right after the main
// window exists, and wires the running launcher together, in this order: the event sinks, the
// native toast window, the one-time shortcut repair, the friends poller and the launcher-active
// pings, the tray, the main window brought to the front, "setup ok", and the first Discord
// activity. Every thread it starts is named and kept in `AppState::background`, so the exit
// clean-up can stop and join it. It never fails: a problem is logged and the next step runs.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "launcher/app_state.h"
#include "platform/shell.h"

namespace veldoran::launcher {

void setup_app(AppState& state, platform::Shell& shell);

// Starts a looping background thread `name` (e.g. "veldoran-friends-bg") whose body runs until
// its stop token asks it to end. When no thread can be made: an error event `spawn_failed`
// (e.g. "friends-bg: spawn failed") with the field `error`, and the loop does not run.
void start_background_loop(AppState& state, std::string name, std::string_view spawn_failed,
                           BackgroundThreads::Body body);

// Starts a one-shot task on its own named thread. No thread for it is a fatal start-up fault:
// the panic path reports it and the process ends.
void start_one_shot(AppState& state, std::string name, std::function<void()> task);

// The first activity: starts the Discord worker and shows "В лаунчере" / "Выбирает сервер".
void presence_show_in_launcher();

}  // namespace veldoran::launcher
