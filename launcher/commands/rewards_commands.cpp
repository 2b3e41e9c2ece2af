#include "launcher/commands/rewards_commands.h"

#include "core/site/rewards.h"
#include "launcher/commands/core_answer.h"

namespace veldoran::launcher {

CommandResult fetch_retention(CommandContext& ctx, const Args&) {
  return answer(core::fetch_retention(settings_path(ctx)));
}

CommandResult claim_daily_reward(CommandContext& ctx, const Args&) {
  return answer(core::claim_daily_reward(settings_path(ctx)));
}

CommandResult retention_telegram_code(CommandContext& ctx, const Args&) {
  return answer(core::retention_telegram_code(settings_path(ctx)));
}

CommandResult retention_check_server(CommandContext& ctx, const Args& args) {
  return answer(core::retention_check_server(settings_path(ctx), args.value(0)));
}

CommandResult retention_check_discord(CommandContext& ctx, const Args&) {
  return answer(core::retention_check_discord(settings_path(ctx)));
}

CommandResult retention_claim_link(CommandContext& ctx, const Args& args) {
  return answer(core::retention_claim_link(settings_path(ctx), args.value(0)));
}

}  // namespace veldoran::launcher
