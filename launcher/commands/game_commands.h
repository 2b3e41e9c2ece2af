// The game's small synchronous commands: the machine's memory for the RAM control, whether
// the started game still runs, the light-performance-profile prompt, and the Discord easter
// egg.
#pragma once

#include "launcher/command.h"

namespace veldoran::launcher {

// Answers the machine's physical memory in whole GiB (2..64) as a number.
CommandResult get_max_ram_gb(CommandContext& ctx, const Args& args);
// Answers whether the game the launcher started is still running, as a boolean.
CommandResult is_game_running(CommandContext& ctx, const Args& args);
// The light-profile prompt for the profile `opts` names (argument 0): the check answer;
// applying (profile files, "ram", applied key); declining ("dontAskAgain"); forgetting every
// declined key. The last three reject with the error's display text.
CommandResult check_perf_optimize(CommandContext& ctx, const Args& args);
CommandResult apply_perf_optimize(CommandContext& ctx, const Args& args);
CommandResult decline_perf_optimize(CommandContext& ctx, const Args& args);
CommandResult reset_perf_optimize_prompts(CommandContext& ctx, const Args& args);
// Shows the easter-egg presence and opens the maker's Discord invite in the browser (not
// waited for; its outcome is ignored). Answers {ok: true}.
CommandResult trigger_discord_easter_egg(CommandContext& ctx, const Args& args);

}  // namespace veldoran::launcher
