#include "launcher/commands/install_commands.h"

#include "core/minecraft/install/install_estimate.h"
#include "core/settings/mc_root.h"
#include "core/settings/mc_root_choice.h"
#include "core/settings/settings.h"
#include "launcher/commands/dialog_wait.h"

namespace veldoran::launcher {

CommandResult pick_mc_root(CommandContext& ctx, const Args&) {
  return core::store_mc_root_choice(ctx.state.layout.settings_path,
                                    wait_for_folder(ctx.shell, "Папка Minecraft"));
}

CommandResult estimate_install(CommandContext& ctx, const Args& args) {
  const auto settings = core::load_settings(ctx.state.layout.settings_path);
  const auto mc_root = core::effective_mc_root(settings.mc_root, ctx.state.layout);
  const auto& opts = args.opt_value(0);
  return core::mc::estimate_install(opts ? *opts : nlohmann::json::object(), mc_root);
}

}  // namespace veldoran::launcher
