// The launcher's start-up: folders, "startup.log", the panic hook, the web view's
// environment and runtime check, diagnostic logging, the settings, AppState, the shell with
// the command dispatcher, then the event loop.
#pragma once

namespace veldoran::launcher {

// Returns the process's exit code: 0 after a fatal start-up failure that was shown to the
// user, 0 when a second launch handed its command line to the running launcher. When the
// event loop of the running launcher ends, the process ends inside `run` with the loop's
// code.
int run(int argc, char** argv);

}  // namespace veldoran::launcher
