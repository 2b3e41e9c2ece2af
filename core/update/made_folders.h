// The folders an install makes outside its install root: the root's missing parents, the menu's
// folder and the icon theme's folders the shortcuts go in, the registry store's folder. A home
// keeps no trace of the launcher once it is removed, yet a folder that was there before the
// install is the player's whatever it holds. So each folder we are about to make is noted in the
// registry store under a key of our own, and `Uninstall` removes the noted folders that are
// empty at its end, then the note (with it the store, when nothing else is left in it).
//
// A folder is noted just before it is made, only when it is missing then: a run killed between
// the two leaves a note of a folder that is not there (passed over by the removal), never a
// folder of ours that no note names. The store is the one place a user's launcher keeps across
// its programs and install roots: `Update` and the launcher write it, `Uninstall` reads it, and
// its writes never lose each other's values.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/common/error.h"

namespace veldoran::core::update {

// The note's registry key; each value is named by a folder's absolute path.
inline constexpr std::string_view kMadeFoldersKey = "Software\\Veldoran\\MadeFolders";

// Makes `folder` and its missing parents, as `create_directories` does, each noted first in the
// registry store `note_store` (the store's own folder too, when it has to be made for the note).
// Without a store the folders are made and not noted.
Result<void> make_noted_folders(const std::filesystem::path& folder,
                                const std::optional<std::filesystem::path>& note_store);

// Removes each noted folder that is empty, the deepest first, after taking the note out of the
// store. A folder that holds anything stays, and so do the home folder and the user's own
// folders (platform/folders.h) whoever made them. Nothing is made or changed without a note.
void remove_made_folders(const std::optional<std::filesystem::path>& note);

}  // namespace veldoran::core::update
