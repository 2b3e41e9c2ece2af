// The one way the launcher really ends (closing the window only hides it): the tray's "Выход"
// and the hand-over to the updater. Every background thread is asked to stop and joined, the
// Discord activity is cleared, the tray icon is taken off the bus, and then the shell closes its
// windows and ends the process with exit code 0.
#pragma once

#include <chrono>

#include "platform/shell.h"

namespace veldoran::launcher {

struct AppState;

// How long the threads together get to end before the process goes without them.
inline constexpr std::chrono::milliseconds kExitThreadLimit{3000};

// Set once by `exit_cleanup`, never cleared.
bool is_quitting();

// Main thread. Returns after asking the shell to leave its loop; the process then ends.
void exit_cleanup(AppState& state, platform::Shell& shell);

// Body of a detached thread: waits 500 ms, so that a command's answer reaches the page first,
// then runs `exit_cleanup` on the main thread.
void delayed_exit(AppState& state, platform::Shell& shell);

}  // namespace veldoran::launcher
