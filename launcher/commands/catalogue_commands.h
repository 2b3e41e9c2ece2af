// The servers catalogue commands of the page: the full fetch (two names for one operation),
// the cached copy for the first paint, the version list, the quick status refresh, the
// closed-beta gate, the skin head and privilege on a server, and the local extras. Each is a
// thin forward to core/site/catalogue.h, core/site/server_queries.h or
// core/site/local_extras.h.
#pragma once

#include "launcher/command.h"

namespace veldoran::launcher {

// `LauncherData`; both "fetch_launcher_data" and "fetch_servers".
CommandResult fetch_launcher_data(CommandContext& ctx, const Args& args);
// The cached `LauncherData` marked stale, or null.
CommandResult cached_launcher_data(CommandContext& ctx, const Args& args);
CommandResult fetch_mc_versions(CommandContext& ctx, const Args& args);
CommandResult fetch_servers_status(CommandContext& ctx, const Args& args);
CommandResult check_mmorpg_beta(CommandContext& ctx, const Args& args);
// Args: serverId (text).
CommandResult fetch_server_privilege(CommandContext& ctx, const Args& args);
// Args: serverId (text).
CommandResult fetch_server_skin(CommandContext& ctx, const Args& args);
CommandResult get_local_extras(CommandContext& ctx, const Args& args);

}  // namespace veldoran::launcher
