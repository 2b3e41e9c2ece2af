// Where the game's files live: the Minecraft root shared by every version, and one profile
// folder per server or modpack below it, in which the game runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings/layout.h"

namespace veldoran::core::mc {

// The folder name of a profile name: every byte that is not an ASCII letter, digit, "-", "."
// or "_" becomes one "_" per character (a Cyrillic letter, two bytes in UTF-8, becomes one
// "_"). Case is kept; nothing is trimmed or shortened. The results "." and ".." (which would
// name the profiles folder or the root) are returned as "_" and "__".
std::string profile_folder_name(std::string_view name);

// mcRoot/profiles/<profile_folder_name(name)>; an empty name gives mcRoot/profiles. Touches no
// disk.
std::filesystem::path profile_dir_for(const std::filesystem::path& mc_root, std::string_view name);

// Unicode white space trimmed at both ends (ASCII white space and the Unicode space
// characters, e.g. U+00A0, U+2000..U+200A, U+3000).
std::string trim_unicode(std::string_view text);

// The profile name of the version status and estimate commands: `profileId` trimmed when not
// empty, else the modpack definition's "id" text, else `fallback`.
std::string choose_profile_name(const std::optional<std::string>& profile_id,
                                const std::optional<std::string>& spec_id,
                                std::string_view fallback);

// The folder a game runs in: the profile folder of its server id when it has one, else of the
// modpack definition's id, else of the installed version id. Names are used as given.
std::filesystem::path game_dir_for(const std::filesystem::path& mc_root,
                                   const std::optional<std::string>& server_id,
                                   const std::optional<std::string>& spec_id,
                                   std::string_view version_id);

// The folders of a media command's profile.
struct MediaProfileFolders {
  // Where the game of the profile's server runs, as `game_dir_for` gives it for that server.
  std::filesystem::path game_dir;
  // The profile folder of the name itself, which media commands read before they followed
  // the game: another folder only for a name that stands for a server of another id.
  std::filesystem::path named_dir;
};

// The name is the given `profileId` trimmed when not empty; else the settings' `serverId`
// trimmed when not empty; else the settings' `selectionId` trimmed, or "default" when that is
// empty, "custom" or "__custom__". A name that media mode knows as one of its servers (the
// media screen's "grief", "rpg-mmorpg" and "adventure", and those servers' other names in any
// letter case; `media_mode_server_id`) stands for that server's id; any other name is the
// server id or profile name a launch used. The root is the effective Minecraft root of the
// settings.
MediaProfileFolders resolve_media_profile_folders(const LauncherLayout& layout,
                                                  const std::optional<std::string>& profile_id);

// The `game_dir` of `resolve_media_profile_folders`.
std::filesystem::path resolve_media_profile_dir(const LauncherLayout& layout,
                                                const std::optional<std::string>& profile_id);

}  // namespace veldoran::core::mc
