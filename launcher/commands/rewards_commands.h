// The rewards commands of the page: the daily reward and the newcomer quests on the maker's
// site. Each is a thin forward to core/site/rewards.h and runs as an asynchronous task.
#pragma once

#include "launcher/command.h"

namespace veldoran::launcher {

// {ok, data} with the site's rewards record, or a failure answer; never rejects a transport
// failure.
CommandResult fetch_retention(CommandContext& ctx, const Args& args);
CommandResult claim_daily_reward(CommandContext& ctx, const Args& args);
CommandResult retention_telegram_code(CommandContext& ctx, const Args& args);
// Args: payload (value), {serverId} with the default server filled in.
CommandResult retention_check_server(CommandContext& ctx, const Args& args);
CommandResult retention_check_discord(CommandContext& ctx, const Args& args);
// Args: payload (value), {questId}.
CommandResult retention_claim_link(CommandContext& ctx, const Args& args);

}  // namespace veldoran::launcher
