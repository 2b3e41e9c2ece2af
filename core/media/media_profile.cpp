#include "core/media/media_profile.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/media/media_library.h"
#include "core/minecraft/game_dirs.h"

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

fs::path numbered_name(const fs::path& folder, const fs::path& name, int n) {
  if (n == 1) return folder / name;
  return folder / (name.stem().string() + "_" + std::to_string(n) + name.extension().string());
}

// A hard link under a free name, then the old name removed: a name that exists is never
// replaced, and the file keeps its time. When the removal fails both names hold the one file,
// which the next call recognises and finishes.
bool move_without_overwriting(const MediaMoveCalls& calls, const fs::path& file,
                              const fs::path& folder) {
  const fs::path name = file.filename();
  for (int n = 1; n <= kMaxNumberedNames; ++n) {
    const fs::path target = numbered_name(folder, name, n);
    if (calls.link(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str()) == 0) {
      ::unlink(file.c_str());
      return true;
    }
    if (errno != EEXIST) {
      spdlog::warn("media file not moved file={} error={}", file.string(),
                   std::generic_category().message(errno));
      return false;
    }
    std::error_code ec;
    if (fs::equivalent(file, target, ec)) {
      ::unlink(file.c_str());
      return true;
    }
  }
  return false;
}

std::vector<fs::path> plain_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return files;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_symlink(type_ec) || !it->is_regular_file(type_ec)) continue;
    files.push_back(it->path());
  }
  // Listings come in no fixed order; the numbered names should not depend on it.
  std::ranges::sort(files);
  return files;
}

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
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(earlier, ec))) return;
  if (fs::equivalent(earlier, profile_dir, ec)) return;
  for (std::string_view folder : kMediaFolders) {
    const auto files = plain_files(earlier / folder);
    if (files.empty()) continue;
    const fs::path target = adopting_folder(profile_dir, folder);
    fs::create_directories(target, ec);
    if (ec) {
      spdlog::warn("media folder not created folder={} error={}", target.string(), ec.message());
      continue;
    }
    int moved = 0;
    for (const auto& file : files) moved += move_without_overwriting(calls_, file, target) ? 1 : 0;
    spdlog::info("media files moved to the game's folder from={} to={} count={}",
                 (earlier / folder).string(), target.string(), moved);
  }
}

fs::path EarlierMediaMove::profile_dir(const LauncherLayout& layout,
                                       const std::optional<std::string>& profile_id) {
  const auto folders = mc::resolve_media_profile_folders(layout, profile_id);
  if (folders.named_dir != folders.game_dir) adopt(folders.named_dir, folders.game_dir);
  return folders.game_dir;
}

}  // namespace veldoran::core::media
