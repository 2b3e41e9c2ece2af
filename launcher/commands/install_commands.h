// The game-folder choice and the install estimate, asked before an install starts.
#pragma once

#include "launcher/command.h"

namespace veldoran::launcher {

// Shows the folder dialog "Папка Minecraft" on the main loop and answers when it closes: the
// choice stored as `mcRoot` ({ok, path}), {ok: false, cancelled: true}, or {ok: false, error}
// for a choice that is not a local path (`core::store_mc_root_choice`: a refused save answers
// {ok: false, error}).
CommandResult pick_mc_root(CommandContext& ctx, const Args& args);

// The estimate of what an install of `opts` (argument 0, optional) still downloads and how
// long it takes; never rejects.
CommandResult estimate_install(CommandContext& ctx, const Args& args);

}  // namespace veldoran::launcher
