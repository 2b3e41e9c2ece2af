// The media-mode commands: thin forwards into the media-mode reads and the media tools of the
// core.
#pragma once

#include "launcher/command.h"

namespace veldoran::launcher {

CommandResult fetch_media_mode_status(CommandContext& ctx, const Args& args);
CommandResult fetch_media_mode_tools(CommandContext& ctx, const Args& args);
CommandResult fetch_media_mode_guides(CommandContext& ctx, const Args& args);
CommandResult set_media_mode_enabled(CommandContext& ctx, const Args& args);
CommandResult get_media_tools_state(CommandContext& ctx, const Args& args);
CommandResult sync_media_tools_now(CommandContext& ctx, const Args& args);
CommandResult remove_media_tools_now(CommandContext& ctx, const Args& args);

// The media library: (kind, profileId) for the folder commands, (kind, profileId, filename)
// for deletion, (profileId, filename) for previews and the clipboard. Previews and the
// clipboard copy decode pictures, so they run on the picture pool, never on the window's
// thread nor among the other commands; the copy hands the decoded picture to the clipboard on
// the main loop.
CommandResult open_media_folder(CommandContext& ctx, const Args& args);
CommandResult list_media_files(CommandContext& ctx, const Args& args);
CommandResult delete_media_file(CommandContext& ctx, const Args& args);
CommandResult get_media_thumbnail(CommandContext& ctx, const Args& args);
CommandResult get_media_image(CommandContext& ctx, const Args& args);
CommandResult copy_media_image(CommandContext& ctx, const Args& args);
CommandResult share_media_screenshot(CommandContext& ctx, const Args& args);
// The community feed: reads, likes, comments, reports and publishing a screenshot or an image
// the player picks in the file dialog.
CommandResult publish_community_screenshot(CommandContext& ctx, const Args& args);
CommandResult publish_community_picked_image(CommandContext& ctx, const Args& args);
CommandResult fetch_community_feed(CommandContext& ctx, const Args& args);
CommandResult fetch_community_post(CommandContext& ctx, const Args& args);
CommandResult set_community_like(CommandContext& ctx, const Args& args);
CommandResult add_community_comment(CommandContext& ctx, const Args& args);
CommandResult report_community_post(CommandContext& ctx, const Args& args);
CommandResult launch_obs(CommandContext& ctx, const Args& args);
// The file dialog for the OBS program, when the search found none.
CommandResult pick_obs_executable(CommandContext& ctx, const Args& args);

}  // namespace veldoran::launcher
