// The page's friends commands and the activity report: each forwards to one operation of
// core/social and resolves with the site's JSON as received, or rejects with the error text.
// All run on the pool.
#pragma once

#include "launcher/command.h"

namespace veldoran::launcher {

CommandResult fetch_friends(CommandContext& ctx, const Args& args);
// Args: query (text).
CommandResult search_friends(CommandContext& ctx, const Args& args);
// Args: username (text).
CommandResult friends_request(CommandContext& ctx, const Args& args);
// Args: requestId (any value).
CommandResult friends_accept(CommandContext& ctx, const Args& args);
CommandResult friends_decline(CommandContext& ctx, const Args& args);
// Args: username (text).
CommandResult friends_remove(CommandContext& ctx, const Args& args);
CommandResult fetch_friend_messages(CommandContext& ctx, const Args& args);
// Args: username (text).
CommandResult fetch_friend_thread(CommandContext& ctx, const Args& args);
CommandResult mark_friend_thread_read(CommandContext& ctx, const Args& args);
CommandResult mark_friend_messages_delivered(CommandContext& ctx, const Args& args);
// Args: payload (value).
CommandResult send_friend_typing(CommandContext& ctx, const Args& args);
CommandResult send_friend_message(CommandContext& ctx, const Args& args);
// Args: focused (optional boolean, true when absent). {ok: true, focused}.
CommandResult report_launcher_active(CommandContext& ctx, const Args& args);

}  // namespace veldoran::launcher
