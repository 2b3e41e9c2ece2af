// Launcher updates, the uninstaller and crash reports: thin forwards into core.
#pragma once

#include "launcher/command.h"

namespace veldoran::launcher {

CommandResult check_launcher_update(CommandContext& ctx, const Args& args);
CommandResult start_launcher_update(CommandContext& ctx, const Args& args);
CommandResult start_uninstall(CommandContext& ctx, const Args& args);
CommandResult skip_launcher_update(CommandContext& ctx, const Args& args);
CommandResult send_crash_report(CommandContext& ctx, const Args& args);

}  // namespace veldoran::launcher
