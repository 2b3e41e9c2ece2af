#include "core/minecraft/install/download_leftovers.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/minecraft/version_json.h"
#include "core/net/download.h"

namespace veldoran::core::mc {

namespace fs = std::filesystem;

std::vector<DownloadFolder> install_download_folders(const fs::path& mc_root) {
  // Each level is listed, never searched deeper than downloads go: the asset objects are some
  // thousands of files in 256 folders, and a version's natives are unpacked, not downloaded.
  return {
      {versions_dir(mc_root), 1},      {libraries_dir(mc_root), kAnyDepth},
      {asset_indexes_dir(mc_root), 0}, {asset_objects_dir(mc_root), 1},
      {mc_root / "cache", 1},
  };
}

std::vector<DownloadFolder> mods_download_folders(const fs::path& profile_dir,
                                                  const std::vector<fs::path>& targets) {
  const fs::path mods = profile_dir / "mods";
  std::vector<DownloadFolder> folders{{mods, 0}};
  for (const auto& target : targets) {
    const fs::path folder = target.parent_path().lexically_normal();
    const bool listed = std::ranges::any_of(folders, [&](const DownloadFolder& known) {
      return known.path.lexically_normal() == folder;
    });
    if (!listed) folders.push_back({folder, 0});
  }
  return folders;
}

std::size_t sweep_download_leftovers(const std::vector<DownloadFolder>& folders) {
  std::size_t removed = 0;
  for (const auto& folder : folders) removed += remove_part_leftovers(folder.path, folder.depth);
  if (removed > 0) spdlog::info("download leftovers of gone writers removed count={}", removed);
  return removed;
}

}  // namespace veldoran::core::mc
