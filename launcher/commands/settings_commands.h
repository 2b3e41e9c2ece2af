// The settings screen's commands and the game-folder commands. All but `open_mc_folder` run on
// the main thread (the file manager's opener may take seconds to end); each load-modify-save goes
// through `core::update_settings`, so a save never undoes a change another thread saved meanwhile.
#pragma once

#include "launcher/command.h"

namespace veldoran::launcher {

// The public view of the settings (no session cookie, `hasSession` instead).
CommandResult get_settings(CommandContext& ctx, const Args& args);
// Args: data (value). Merges the known keys of `data` into the record and saves it; answers
// the view as saved, or rejects with the write error's text.
CommandResult save_settings(CommandContext& ctx, const Args& args);
// The game folder in use, as text.
CommandResult get_mc_root(CommandContext& ctx, const Args& args);
// Creates the game folder in use and shows it in the file manager: {ok: true} or
// {ok: false, error}. Waits for the opener, so it runs on the pool.
CommandResult open_mc_folder(CommandContext& ctx, const Args& args);
// Args: opts (value), {mcRoot?: text}. Stores the chosen folder (when given as text) and the
// first-run mark: {ok: true, mcRoot: the folder in use}, or rejects with the write error.
CommandResult complete_mc_root_setup(CommandContext& ctx, const Args& args);

}  // namespace veldoran::launcher
