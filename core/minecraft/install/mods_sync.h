// Brings a profile folder's "mods" folder to a synced modpack definition: missing jars downloaded
// (four at a time, each checked before it is moved into place), and, when the modpack definition
// lists its mods explicitly, every jar it does not list removed and the list recorded in
// "mods/.veldoran-mods.json".
//
// Mod file names come from outside: a name that is not a plain file name (or, for the
// path-like form of a modpack definition, a relative path inside the profile folder) is skipped,
// never joined. The Modrinth catalogue's names are file names for "mods" only: one with a
// folder part is skipped too. Removal touches only regular files directly inside "mods" and
// never follows a link.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "core/common/sinks.h"

namespace veldoran::core::mc {

// The lock file in "mods" that records the last explicit sync (read by nobody).
inline constexpr std::string_view kModsLockName = ".veldoran-mods.json";

// Blocking; called from a pool thread. Errors: Io for folders, Network for downloads and the
// Modrinth catalogue, Json when the lock file cannot be encoded.
Result<void> sync_mods(const std::filesystem::path& profile_dir, const nlohmann::json& spec,
                       ProgressSink& progress);

// Downloads, at most four at a time, the entries (a JSON array of mod entries) whose file is
// not already present: a file counts as present when it is at least 1024 bytes long and of the
// expected size when one is given (no digest is computed on a warm start). Each download is
// stopped at the entry's `size`, or at the mod ceiling without one. Entries naming the same
// file are one download, checked against every digest and size they give; entries that give
// different digests or sizes for one file are refused with the Message error "Мод {name} указан
// в сборке дважды с разными файлами" before anything is downloaded. The first failed download
// ends the run: no further download starts and its error is the result. Before anything is
// checked, the leftovers of killed downloads are swept from "mods" and the entries' folders
// (`mods_download_folders`).
Result<void> download_mods_parallel(const std::filesystem::path& profile_dir,
                                    const nlohmann::json& entries, ProgressSink& progress);

}  // namespace veldoran::core::mc
