// The page frame's commands: the version label, the page's ready signal, what the title bar's
// close does, the title bar's minimise and close buttons and opening links in the browser. All
// but `open_external` run on the main thread: the opener may stay until the browser it started
// is closed, and the window must keep drawing meanwhile.
#pragma once

#include <string_view>

#include "launcher/command.h"

namespace veldoran::launcher {

// Answers the launcher version "1.5.84".
CommandResult get_app_version(CommandContext& ctx, const Args& args);
// Answers {ok: true, trayVisible, uninstaller}: whether a close hides the window to the tray
// (`tray_icon_visible`) rather than minimising it, and where the uninstaller that
// `start_uninstall` starts is (`core::uninstaller_place`, "~" for the home folder), null when
// there is none. Nothing else.
CommandResult notify_ui_ready(CommandContext& ctx, const Args& args);
// Answers {ok: true, trayVisible} as `notify_ui_ready` does, without the ready notice: the page
// asks it as soon as it starts.
CommandResult get_tray_visible(CommandContext& ctx, const Args& args);
// Minimises the calling window; null, or a rejection with the shell's error text.
CommandResult minimize(CommandContext& ctx, const Args& args);
// Hides the calling window to the tray (off the taskbar first), or minimises it when no panel
// shows the tray (`close_to_tray`); the process keeps running.
CommandResult close(CommandContext& ctx, const Args& args);
// Args: url (text). Opens an http(s) address in the default browser: {ok: true}, or
// {ok: false, error} when the address is refused or the opener fails. Runs on the pool.
CommandResult open_external(CommandContext& ctx, const Args& args);

// True for an absolute http or https address (scheme in any letter case) without control
// characters: the only targets `open_external` hands to the browser.
bool is_web_address(std::string_view text);

}  // namespace veldoran::launcher
