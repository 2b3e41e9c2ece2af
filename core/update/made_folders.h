// The folders an install makes outside its install root: the root's missing parents, the menu's
// folder and the icon theme's folders the shortcuts go in, the registry store's folder, the
// launcher's data folder. A home keeps no trace of the launcher once it is removed, yet a folder
// that was there before the install is the player's whatever it holds. So each folder we are
// about to make is noted in the registry store, and `Uninstall` removes the noted folders that are
// empty at its end.
//
// A folder is noted just before it is made, only when it is missing then: a run killed between
// the two leaves a note of a folder that is not there (passed over by the removal), never a
// folder of ours that no note names. The store is the one place a user's launcher keeps across
// its programs and install roots: `Update` and the launcher write it, `Uninstall` reads it, and
// its writes never lose each other's values.
//
// Each install root has a note of its own (`made_folders_key`): its folders go with that root
// only. The note is written whenever the root is taken for a deployment, with no folder when
// nothing had to be made, and stays for as long as the root is installed: the store tells which
// roots are. It also names the file system the root is on, that of the nearest folder at or above
// the root that is there: its device (`kNotedDeviceName`) and, where the file system gives one,
// its own id (`kNotedFileSystemName`, platform/file_system.h), so that a root gone without a
// removal of its own can be told from one whose disk is not mounted now, or has another disk
// mounted in its place at the same device number. One more note is shared
// (`kMadeFoldersKey`): the folders made for no one root (the launcher's data folder) and those
// that outlived the root they were made for (a menu folder that also holds another program's
// entry, a parent that also holds another root, the store's own folder while the store holds
// other notes). Earlier builds kept the folders of every root in that same shared note; it is
// read as it stands.
//
// The removal of one root (`remove_made_folders`) takes its own note, the shared one and the notes
// of other roots that are gone (deleted by hand, or their removal cut short once it had emptied
// them: the root's path is missing, ENOENT and nothing else, while the nearest folder above it is
// provably on the file system its note names, the same device and the same id; a root whose parent
// cannot be read, or on a disk that is not mounted or has another disk mounted in its place, is
// not gone; nor is the root of a note that names no id: the file system gave none, or an earlier
// build wrote the note without one: such a note stays, with the empty folders it names), and
// removes, the deepest first, each of their folders that is empty: an empty folder holds nothing
// of anyone's, another root included. A note with no folder is taken like any other. (A root
// noted by a run that has not made it yet looks gone for that moment: should a removal of another
// root fall just then, the parents that run goes on to make stay unnoted, empty folders only.)
// Afterwards every note names only folders that are there:
//   - the root's note keeps the root and the folders above it when the root stays installed
//     ("Только лаунчер", its install record still there), and goes otherwise, as do the notes of
//     the gone roots;
//   - every other folder still standing joins the shared note, for a later removal to take once
//     it is empty, as long as an install of ours is left to need it (another root's note whose
//     root is not gone, or any other key in the store). After the last one, only the folders that
//     hold a root of ours from an earlier build's shared note (a noted folder holding an install
//     record) keep their note; the others stand with things of other programs and are no longer
//     ours to remove, so the store, and with it its own folder, can go.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "platform/registry.h"

namespace veldoran::core::update {

// The shared note's registry key; each value is named by a folder's absolute path.
inline constexpr std::string_view kMadeFoldersKey = "Software\\Veldoran\\MadeFolders";
// The values of a root's note that name the root's file system: its device number, as text, and
// the id the file system gives itself, where it gives one (platform/file_system.h; notes earlier
// builds wrote have none). No folder is named so (folders are named by absolute paths).
inline constexpr std::string_view kNotedDeviceName = "device";
inline constexpr std::string_view kNotedFileSystemName = "fileSystem";

// The note of the install root `root` (absolute, its links resolved): `kMadeFoldersKey` + "\" +
// the root's path.
std::string made_folders_key(const std::filesystem::path& root);

// What one `make_noted_folders` made and noted, for a run that fails to give back
// (`give_back_noted_folders`).
struct NotedFolders {
  // The folders it made, the outermost first.
  std::vector<std::filesystem::path> made;
  // The store's own folders the note needed, the outermost first: made by the store's write.
  std::vector<std::filesystem::path> store_made;
  // The store and the key the folders were noted under; no store: nothing was noted.
  std::optional<std::filesystem::path> store;
  std::string key;
  // The note's values before; nothing: there was no such note.
  std::optional<platform::RegistryValues> note_before;
};

// Makes `folder` and its missing parents, as `create_directories` does, each noted first in the
// registry store `note_store` (the store's own folder too, when it has to be made for the note):
// in the note of the install root `root`, which is written even when nothing has to be made (and
// names the root's file system), or without a root in the shared note. Without a store the
// folders are made and not noted. A failure gives back what the call had made and noted.
Result<NotedFolders> make_noted_folders(const std::filesystem::path& folder,
                                        const std::optional<std::filesystem::path>& note_store,
                                        const std::optional<std::filesystem::path>& root);

// Undoes one `make_noted_folders` once what its caller put in the folders has gone: each folder
// it made is removed when empty, the deepest first, and the note is as it was before, but that a
// folder that stays (it holds something) stays noted; a note that was not there goes (the store
// with its last key), and so do the store's own folders it needed, when empty.
void give_back_noted_folders(const NotedFolders& noted);

// What becomes of the install root with its removal.
enum class RootAfterRemoval {
  // Still installed ("Только лаунчер" leaves the root with its log and the record naming it):
  // while its install record is there, it and the folders above it stay in its note.
  Stays,
  // Removed (or left holding only what is not ours).
  Gone,
};

// The removal of the root's made folders, after the root's own removal (see above). A folder
// that holds anything stays, and so do the home folder and the user's own folders
// (platform/folders.h) whoever made them, their notes dropped. Nothing is made or changed without
// a note; a store that is not a regular file is left as it is.
void remove_made_folders(const std::optional<std::filesystem::path>& note_store,
                         const std::filesystem::path& root, RootAfterRemoval after);

}  // namespace veldoran::core::update
