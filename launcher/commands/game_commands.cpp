#include "launcher/commands/game_commands.h"

#include <string>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/minecraft/launch/memory_checks.h"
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
