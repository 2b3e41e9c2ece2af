// The game profile folder a media command works in: the folder the game of the profile's
// server runs in, so that the library finds what the game wrote (screenshots, replays) and the
// media tools land where the game loads its mods. Earlier builds read the folder of the media
// profile's own name ("profiles/grief" where Tessark plays in the folder of its id
// "Ванилла"); the media files found there are moved over, never deleted.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/settings/layout.h"

namespace veldoran::core::media {

// `mc::resolve_media_profile_folders`' game folder, after `adopt_earlier_media` from the
// folder of the profile's own name when that is another one.
std::filesystem::path media_profile_dir(const LauncherLayout& layout,
                                        const std::optional<std::string>& profile_id);

// Moves the files (never links or sub-folders) of `earlier`'s "screenshots", "replay_recordings",
// "replays" and "recordings" into the same kind of folder of `profile_dir` (the replays into
// the folder the library lists replays from), creating it when there is something to move. A
// name already taken there becomes "<name>_2<.ext>", "_3", … as the game names a second
// screenshot of one second. Nothing is overwritten or deleted: a file that cannot be moved
// stays where it is. Nothing happens when both are one folder.
void adopt_earlier_media(const std::filesystem::path& earlier,
                         const std::filesystem::path& profile_dir);

}  // namespace veldoran::core::media
