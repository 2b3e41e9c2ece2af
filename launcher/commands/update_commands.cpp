#include "launcher/commands/update_commands.h"

#include <unistd.h>

#include <system_error>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/minecraft/launch/crash_report_upload.h"
#include "core/minecraft/launch/launch_opts.h"
#include "core/minecraft/launch/running_game.h"
#include "core/update/launcher_update.h"
#include "core/update/launcher_update_check.h"
#include "core/update/uninstall_start.h"
#include "launcher/commands/core_answer.h"
#include "launcher/exit_cleanup.h"
#include "platform/running_program.h"

namespace veldoran::launcher {

CommandResult check_launcher_update(CommandContext& ctx, const Args&) {
  return answer(core::check_launcher_update(ctx.state.layout.settings_path));
}

CommandResult skip_launcher_update(CommandContext& ctx, const Args& args) {
  return answer(core::skip_launcher_update(ctx.state.layout.settings_path, args.value(0)));
}

CommandResult start_launcher_update(CommandContext& ctx, const Args&) {
  core::LauncherUpdateEnv env{.install_root = ctx.state.layout.install_root,
                              .settings_path = ctx.state.layout.settings_path,
                              .running_program = platform::running_program_path(),
                              .pid = ::getpid()};
  auto result = core::apply_launcher_update(env);
  if (!result) return core::mc::error_json(player_error(result.error()));
  if (result->value("ok", false) && result->value("status", "") == "handoff") {
    try {
      std::thread([&state = ctx.state, &shell = ctx.shell] {
        delayed_exit(state, shell);
      }).detach();
    } catch (const std::system_error& error) {
      spdlog::warn("update: delayed exit not started error={}", error.what());
    }
  }
  return std::move(*result);
}

CommandResult start_uninstall(CommandContext& ctx, const Args&) {
  return core::start_uninstall(ctx.state.layout.install_root, platform::running_program_path());
}

CommandResult send_crash_report(CommandContext& ctx, const Args& args) {
  return answer(core::build_crash_report(ctx.state.layout, args.value(0), core::mc::last_crash()));
}

}  // namespace veldoran::launcher
