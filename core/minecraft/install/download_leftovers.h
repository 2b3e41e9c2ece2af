// Downloads cut short by a killed launcher leave their temporary files behind ("….part", see
// core/net/download.h), and a file that is never downloaded again (a dropped mod, a version no
// longer played) would keep its leftover for good. An install and a mods sync therefore sweep,
// when they start, the folders they download into of the leftovers whose writers are gone;
// this is the one list of those folders.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <vector>

namespace veldoran::core::mc {

struct DownloadFolder {
  std::filesystem::path path;
  // How many levels of sub-folders below `path` downloads land in too (0: the folder alone).
  std::size_t depth = 0;
};

inline constexpr std::size_t kAnyDepth = std::numeric_limits<std::size_t>::max();

// The game root's: the folder of every version (not its unpacked natives), the libraries tree,
// the asset indexes, the asset objects' folders, and the caches of the client's extras.
std::vector<DownloadFolder> install_download_folders(const std::filesystem::path& mc_root);

// A profile folder's, written by its mods sync: "mods", then the folder of each target outside
// it (a modpack definition's path-like file names).
std::vector<DownloadFolder> mods_download_folders(
    const std::filesystem::path& profile_dir,
    const std::vector<std::filesystem::path>& targets = {});

// Removes the leftovers of gone writers from each folder; returns how many.
std::size_t sweep_download_leftovers(const std::vector<DownloadFolder>& folders);

}  // namespace veldoran::core::mc
