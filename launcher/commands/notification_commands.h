// The page's notification commands: desktop toasts through the notification dispatcher, the
// notifications switch (and the one-time question it answers), the direct-message context,
// the tray badge and the steam-style toast's clicks. All run on the main thread and answer at
// once: none of them waits for the toast window.
#pragma once

#include "launcher/command.h"

namespace veldoran::launcher {

// Args: opts (any value). The dispatcher's answer.
CommandResult show_dm_notification(CommandContext& ctx, const Args& args);
// Args: opts (any value). {ok: true, count}.
CommandResult sync_tray_badge(CommandContext& ctx, const Args& args);
// Args: opts (any value). {ok: true, focused}.
CommandResult set_friend_dm_notify_context(CommandContext& ctx, const Args& args);
// Three samples, 1.4 s apart, from a thread of their own. {ok: true, mode, staggered: true}.
CommandResult test_desktop_notification(CommandContext& ctx, const Args& args);
// Switches notifications on, records the question as answered and shows a test toast.
// {ok: true, mode: "inapp", testOk}; rejected with the settings' write error.
CommandResult enable_notifications(CommandContext& ctx, const Args& args);
// Switches notifications off (the question stays open). {ok: true}.
CommandResult disable_notifications(CommandContext& ctx, const Args& args);
CommandResult steam_toast_clicked(CommandContext& ctx, const Args& args);
// Args: actionId (text).
CommandResult steam_toast_action(CommandContext& ctx, const Args& args);

}  // namespace veldoran::launcher
