// The settings screen's commands and the game-folder commands. `get_settings`, `save_settings`
// and `complete_mc_root_setup` run on the settings lane (one at a time, in the order the page
// called them; their read may wait out a moment's fault of the file, never on the window's
// thread), `open_mc_folder` on the pool (the file manager's opener may take seconds to end), the
// rest on the main thread; each load-modify-save goes through `core::update_settings`, so a save
// never undoes a change another thread saved meanwhile.
#pragma once

#include "launcher/command.h"

namespace veldoran::launcher {

// The public view of the settings (no session cookie, `hasSession` instead). A file that cannot
// be read for a moment is rejected with the reason, not answered with the defaults; one whose
// rights keep this account out for good answers the defaults.
CommandResult get_settings(CommandContext& ctx, const Args& args);
// Args: data (value). Merges the known keys of `data` into the record and saves it as the
// player's save (`core::update_settings_by_player`); answers the view as saved, with
// "settingsNotice" when an unreadable file was set aside, or rejects with the error's text.
CommandResult save_settings(CommandContext& ctx, const Args& args);
// The game folder in use, as text.
CommandResult get_mc_root(CommandContext& ctx, const Args& args);
// Creates the game folder in use and shows it in the file manager: {ok: true} or
// {ok: false, error}. Waits for the opener, so it runs on the pool.
CommandResult open_mc_folder(CommandContext& ctx, const Args& args);
// Args: opts (value), {mcRoot?: text}. Stores the chosen folder (when given as text) and the
// first-run mark as the player's save: {ok: true, mcRoot: the folder in use, settingsNotice when
// an unreadable file was set aside}, or rejects with the error.
CommandResult complete_mc_root_setup(CommandContext& ctx, const Args& args);

}  // namespace veldoran::launcher
