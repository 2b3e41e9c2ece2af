// The game profile folder a media command works in: the folder the game of the profile's
// server runs in, so that the library finds what the game wrote (screenshots, replays) and the
// media tools land where the game loads its mods. Earlier builds read the folder of the media
// profile's own name ("profiles/grief" where Tessark plays in the folder of its id
// "Ванилла"); the media files found there are moved over, never deleted.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/settings/layout.h"

namespace veldoran::core::media {

// The calls the move makes to give a file a name in another folder, taking and answering as
// linkat(2) (no flags) and renameat2(2) with RENAME_NOREPLACE do: 0, or -1 with errno set. A
// test hands in its own, to stand for a file system without hard links.
struct MediaMoveCalls {
  using Call = std::function<int(int from_dir, const char* from, int to_dir, const char* to)>;
  Call link;
  Call rename_noreplace;
};

// The system's own calls.
MediaMoveCalls system_media_move_calls();

// The move of an earlier build's media files into the game's folder, one per process (the
// launcher's state holds it). Moves run one at a time.
class EarlierMediaMove {
 public:
  explicit EarlierMediaMove(MediaMoveCalls calls = system_media_move_calls());

  // `mc::resolve_media_profile_folders`' game folder, after `adopt` from the folder of the
  // profile's own name when that is another one.
  std::filesystem::path profile_dir(const LauncherLayout& layout,
                                    const std::optional<std::string>& profile_id);

  // Moves the files (never links or sub-folders) of `earlier`'s "screenshots",
  // "replay_recordings", "replays" and "recordings" into the same kind of folder of
  // `profile_dir` (the replays into the folder the library lists replays from), creating it
  // when there is something to move. A name already taken there becomes "<name>_2<.ext>",
  // "_3", … as the game names a second screenshot of one second.
  //
  // Nothing is overwritten or deleted. Nothing moves between two names of one folder (a
  // media folder, or the game's folder, that the player linked to the earlier one: the files
  // are where the library looks already); folders are compared by device and inode. A file
  // gets its new name as a hard link, and its earlier name goes only once the link count
  // shows the new one; where the file system makes no hard links (FAT, exFAT) it is renamed,
  // never onto a name that exists. A file that cannot move stays where it is. What did not go
  // the usual way (renames for links, files left) is logged as a warning once per profile
  // folder for the life of the object, and only at debug level after that.
  void adopt(const std::filesystem::path& earlier, const std::filesystem::path& profile_dir);

 private:
  MediaMoveCalls calls_;
  std::mutex mutex_;
  // The profile folders whose move has been warned about.
  std::set<std::filesystem::path> warned_;
};

}  // namespace veldoran::core::media
