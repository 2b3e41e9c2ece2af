// The native code of a version (sound, graphics): native archives chosen for this host are
// unpacked into versions/<id>/natives and their files moved up to its top level, where the
// game's "java.library.path" points.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "core/common/sinks.h"
#include "core/minecraft/rules.h"

namespace veldoran::core::mc {

// True for a file name ending in ".dll", ".so" or ".dylib", ignoring ASCII case.
bool is_native_file_name(std::string_view file_name);

// Every regular file under `folder` (any depth, links not followed) whose name is a native
// file name, sorted by path so that "the first found" never depends on directory order.
// Empty when `folder` is not a directory.
std::vector<std::filesystem::path> list_native_files(const std::filesystem::path& folder);

// The native archives of a version chain, sorted and without duplicates, as paths under
// mcRoot/libraries: from every library that resolves and applies to this host, its
// "natives-linux" classifier path, and its artifact path when the library is itself a natives
// library and the archive is built for `arch`.
std::vector<std::filesystem::path> native_archives_of(const std::filesystem::path& mc_root,
                                                      const std::vector<nlohmann::json>& chain,
                                                      CpuArch arch = host_arch());

// Unpacks the native archives of a version (and its ancestors) into its natives folder unless
// it already holds 5 or more native files, one of them named with "openal". Entries under
// META-INF, folders, and names that would leave the folder are not written; a broken or
// missing archive is skipped. Fails when the natives folder cannot be created, and with the
// system's reason when a file cannot be written (a full disk): the folder is then emptied, so
// that the next run unpacks everything again.
Result<void> ensure_natives(const std::filesystem::path& mc_root, const nlohmann::json& version,
                            ProgressSink& progress);

}  // namespace veldoran::core::mc
