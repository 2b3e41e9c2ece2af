#include "launcher/commands/game_commands.h"

#include <string>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/minecraft/launch/memory_checks.h"
#include "core/minecraft/launch/perf_profile.h"
#include "core/minecraft/launch/running_game.h"
#include "core/presence/presence.h"
#include "platform/open.h"

namespace veldoran::launcher {

CommandResult get_max_ram_gb(CommandContext&, const Args&) {
  return nlohmann::json(core::mc::total_ram_gb());
}

CommandResult is_game_running(CommandContext&, const Args&) {
  return nlohmann::json(core::mc::check_game_running());
}

namespace {

CommandResult answer_or_reject(core::Result<nlohmann::json> result) {
  if (!result) return reject_text(result.error().display());
  return std::move(*result);
}

}  // namespace

CommandResult check_perf_optimize(CommandContext& ctx, const Args& args) {
  return core::mc::check_perf_optimize(ctx.state.layout, args.value(0), core::mc::probe_hardware());
}

CommandResult apply_perf_optimize(CommandContext& ctx, const Args& args) {
  return answer_or_reject(
      core::mc::apply_perf_optimize(ctx.state.layout, args.value(0), core::mc::total_ram_gb()));
}

CommandResult decline_perf_optimize(CommandContext& ctx, const Args& args) {
  return answer_or_reject(core::mc::decline_perf_optimize(ctx.state.layout, args.value(0)));
}

CommandResult reset_perf_optimize_prompts(CommandContext& ctx, const Args&) {
  return answer_or_reject(core::mc::reset_perf_optimize_prompts(ctx.state.layout));
}

CommandResult trigger_discord_easter_egg(CommandContext&, const Args&) {
  core::presence::set_presence("Ищет следы Veldoran", "✦ секретная зона", false);
  try {
    std::thread([] {
      auto opened = platform::open_with_default_handler(core::presence::kDiscordInviteUrl);
      if (!opened) spdlog::debug("discord invite not opened: error={}", opened.error());
    }).detach();
  } catch (const std::exception& e) {
    spdlog::debug("discord invite not opened: error={}", e.what());
  }
  return nlohmann::json{{"ok", true}};
}

}  // namespace veldoran::launcher
