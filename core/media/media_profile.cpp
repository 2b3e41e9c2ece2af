#include "core/media/media_profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/media/media_library.h"
#include "core/minecraft/game_dirs.h"
#include "platform/unique_fd.h"

namespace veldoran::core::media {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kMediaFolders{"screenshots", "replay_recordings",
                                                        "replays", "recordings"};
// Numbered names tried for one file before it is left where it is.
constexpr int kMaxNumberedNames = 1000;

// The folder of `profile_dir` that takes the files of an earlier profile's media folder.
fs::path adopting_folder(const fs::path& profile_dir, std::string_view folder) {
  if (folder == "replay_recordings" || folder == "replays")
    return media_kind_folder(profile_dir, "replays")->folder;
  return profile_dir / folder;
}

std::string numbered_name(const std::string& name, int n) {
  if (n == 1) return name;
  const fs::path path(name);
  return path.stem().string() + "_" + std::to_string(n) + path.extension().string();
}

std::string error_text(int error) {
  return std::generic_category().message(error);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// One folder, however it is reached: by a link, by "..", or by a path to a link to the other.
bool same_folder(int a, int b) {
  struct stat first {};
  struct stat second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && same_file(first, second);
}

// link() failures that say the file system makes no hard links here (FAT, exFAT, some network
// and FUSE file systems; another device; a file at its link limit), where a rename can still
// move the file.
bool hard_links_impossible(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == EXDEV ||
         error == EMLINK || error == ENOSYS;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names of the regular files a folder holds (no links, folders or other kinds), sorted:
// listings come in no fixed order, and the numbered names should not depend on it.
std::vector<std::string> plain_file_names(int folder) {
  std::vector<std::string> names;
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return names;
  const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing));
  if (!dir) {
    ::close(listing);
    return names;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
      names.emplace_back(name);
    }
  }
  std::ranges::sort(names);
  return names;
}

// What the move of one earlier media folder came to.
struct FolderMove {
  int moved = 0;
  int left = 0;
  int link_error = 0;  // why hard links were given up for renames; 0 while they work
  int left_error = 0;  // why the last file that stayed did
};

class FolderMover {
 public:
  FolderMover(const MediaMoveCalls& calls, int from, int to, FolderMove& result)
      : calls_(calls), from_(from), to_(to), result_(result) {}

  // Gives the file `name` a free name in the target folder and drops its name here; a name
  // that exists there is never replaced, and the earlier name goes only when the file is known
  // to keep another. Returns whether the file is now in the target folder.
  bool move(const std::string& name) {
    struct stat source {};
    if (::fstatat(from_, name.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) return stay(errno);
    // Replaced by something else since the listing: not ours to move.
    if (!S_ISREG(source.st_mode)) return false;
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
      const std::string target = numbered_name(name, n);
      if (result_.link_error == 0) {
        const int linked = calls_.link(from_, name.c_str(), to_, target.c_str());
        const int error = linked == 0 ? 0 : errno;
        if (linked == 0 || error == EEXIST) {
          if (has_other_name(name, target, source, linked == 0)) return drop_earlier_name(name);
          // A new name that the file does not show: both names stay, and so does the file.
          if (linked == 0) return stay(EEXIST);
          continue;
        }
        if (!hard_links_impossible(error)) return stay(error);
        result_.link_error = error;
      }
      if (calls_.rename_noreplace(from_, name.c_str(), to_, target.c_str()) == 0) {
        ++result_.moved;
        return true;
      }
      if (errno != EEXIST) return stay(errno);
    }
    return stay(EEXIST);
  }

 private:
  // Whether the file of `name` (as `before` saw it) also has the name `target` in the target
  // folder, with the link count to show that the two names are two: its count went up with
  // our new link, or the target is the same file with a count of at least two.
  bool has_other_name(const std::string& name, const std::string& target, const struct stat& before,
                      bool just_linked) const {
    struct stat there {};
    if (::fstatat(to_, target.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(there.st_mode)) return false;
    if (same_file(there, before) && there.st_nlink >= 2) return true;
    struct stat after {};
    return just_linked && ::fstatat(from_, name.c_str(), &after, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(after, before) && after.st_nlink > before.st_nlink;
  }

  bool drop_earlier_name(const std::string& name) {
    // Should this fail, both names hold the one file, which the next move recognises and
    // finishes; the library already sees it.
    if (::unlinkat(from_, name.c_str(), 0) != 0) {
      spdlog::debug("earlier name of a moved media file kept name={} error={}", name,
                    error_text(errno));
    }
    ++result_.moved;
    return true;
  }

  bool stay(int error) {
    ++result_.left;
    result_.left_error = error;
    return false;
  }

  const MediaMoveCalls& calls_;
  int from_;
  int to_;
  FolderMove& result_;
};

}  // namespace

MediaMoveCalls system_media_move_calls() {
  return {
      .link = [](int from_dir, const char* from, int to_dir,
                 const char* to) { return ::linkat(from_dir, from, to_dir, to, 0); },
      .rename_noreplace =
          [](int from_dir, const char* from, int to_dir, const char* to) {
            return ::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE);
          },
  };
}

EarlierMediaMove::EarlierMediaMove(MediaMoveCalls calls) : calls_(std::move(calls)) {}

void EarlierMediaMove::adopt(const fs::path& earlier, const fs::path& profile_dir) {
  // One move at a time: two commands must not both decide about one file's names.
  std::lock_guard lock(mutex_);
  // The earlier folder itself, not a link to one; the game's folder may be a link (to another
  // drive, say) and is followed.
  const platform::UniqueFd earlier_fd(
      ::open(earlier.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!earlier_fd.valid()) return;
  {
    const platform::UniqueFd game_fd(
        ::open(profile_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (game_fd.valid() && same_folder(earlier_fd.get(), game_fd.get())) return;
  }
  FolderMove total;
  for (std::string_view folder : kMediaFolders) {
    const fs::path from_path = earlier / folder;
    const platform::UniqueFd from(::openat(earlier_fd.get(), std::string(folder).c_str(),
                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!from.valid()) continue;
    const auto names = plain_file_names(from.get());
    if (names.empty()) continue;
    const fs::path to_path = adopting_folder(profile_dir, folder);
    std::error_code ec;
    fs::create_directories(to_path, ec);
    const platform::UniqueFd to(ec ? -1
                                   : ::open(to_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!to.valid()) {
      total.left += static_cast<int>(names.size());
      total.left_error = ec ? ec.value() : errno;
      continue;
    }
    // The player may have linked the game's folder to the earlier one: the files are in
    // place already, and a move onto themselves would only rename them or worse.
    if (same_folder(from.get(), to.get())) continue;
    FolderMove result;
    FolderMover mover(calls_, from.get(), to.get(), result);
    for (const auto& name : names) mover.move(name);
    if (result.moved > 0) {
      spdlog::info("media files moved to the game's folder from={} to={} count={}",
                   from_path.string(), to_path.string(), result.moved);
    }
    total.moved += result.moved;
    total.left += result.left;
    if (result.left > 0) total.left_error = result.left_error;
    if (total.link_error == 0) total.link_error = result.link_error;
  }
  if (total.link_error == 0 && total.left == 0) return;
  // Said once per profile: the same files would be tried, and told of, at every command.
  const bool first = warned_.insert(profile_dir).second;
  spdlog::log(first ? spdlog::level::warn : spdlog::level::debug,
              "earlier media files not all moved by hard link (said once per profile) from={} "
              "to={} link_error={} moved={} left={} error={}",
              earlier.string(), profile_dir.string(),
              total.link_error == 0 ? "none" : error_text(total.link_error), total.moved,
              total.left, total.left == 0 ? "none" : error_text(total.left_error));
}

fs::path EarlierMediaMove::profile_dir(const LauncherLayout& layout,
                                       const std::optional<std::string>& profile_id) {
  const auto folders = mc::resolve_media_profile_folders(layout, profile_id);
  if (folders.named_dir != folders.game_dir) adopt(folders.named_dir, folders.game_dir);
  return folders.game_dir;
}

}  // namespace veldoran::core::media
