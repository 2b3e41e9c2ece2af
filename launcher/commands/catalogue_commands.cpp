#include "launcher/commands/catalogue_commands.h"

#include "core/site/catalogue.h"
#include "core/site/local_extras.h"
#include "core/site/server_queries.h"
#include "launcher/commands/core_answer.h"

namespace veldoran::launcher {

CommandResult fetch_launcher_data(CommandContext& ctx, const Args&) {
  return answer(core::fetch_launcher_data_core(settings_path(ctx), ctx.state.layout.data_dir));
}

CommandResult cached_launcher_data(CommandContext& ctx, const Args&) {
  return core::cached_launcher_data(ctx.state.layout.data_dir, core::load_local_extras());
}

CommandResult fetch_mc_versions(CommandContext& ctx, const Args&) {
  return core::fetch_mc_versions(settings_path(ctx));
}

CommandResult fetch_servers_status(CommandContext& ctx, const Args&) {
  return answer(core::fetch_servers_status(settings_path(ctx)));
}

CommandResult check_mmorpg_beta(CommandContext& ctx, const Args&) {
  return answer(core::check_mmorpg_beta(settings_path(ctx)));
}

CommandResult fetch_server_privilege(CommandContext& ctx, const Args& args) {
  return answer(core::fetch_server_privilege(settings_path(ctx), args.text(0)));
}

CommandResult fetch_server_skin(CommandContext& ctx, const Args& args) {
  return answer(core::fetch_server_skin(settings_path(ctx), args.text(0)));
}

CommandResult get_local_extras(CommandContext&, const Args&) {
  return core::load_local_extras();
}

}  // namespace veldoran::launcher
