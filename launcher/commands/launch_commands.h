// The launch and version commands: thin forwards into the launch pipeline and the version
// preparation of the core.
#pragma once

#include "launcher/command.h"

namespace veldoran::launcher {

// Runs the launch; emits "launch-started" with the result or "launch-error" with the failure
// answer, and resolves with the same value. Never rejects for a launch failure.
CommandResult launch_game(CommandContext& ctx, const Args& args);
// Prepares a version without starting it: {ok: true, version} after the "version-progress"
// event "done", or the failure answer.
CommandResult prepare_version(CommandContext& ctx, const Args& args);
// Whether the version, its loader and its client mods are on disk.
CommandResult check_version_status(CommandContext& ctx, const Args& args);

}  // namespace veldoran::launcher
