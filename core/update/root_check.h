// Whether a folder is an install root of ours, before `Uninstall` removes it or `Update`
// installs into it and prunes it. The folder comes from outside (the program's own folder, an
// argument, the working folder, a job file), and any of those can name an unrelated folder:
// one that merely holds a file named "current.json" or a folder named "app-2024-photos" is the
// user's, not ours.
#pragma once

#include <filesystem>
#include <vector>

#include "core/common/error.h"

namespace veldoran::core::update {

// A real folder (not a link) holding the launcher's program as a regular file (not a link):
// a build as `Update` and the launcher install it.
bool is_build_folder(const std::filesystem::path& folder);

// True when "current.json" is a valid record naming a version that is a safe version text, and
// the build of that version ("app-" + version) is a build folder, or "app-current" is one (the
// plain copy a failed link leaves) or is a link to one directly inside the root.
bool holds_launcher_install(const std::filesystem::path& root);

// Ours when the root is an existing folder that is not itself a link (a link names another
// folder, and removing "the root" would then take that one), `holds_launcher_install`, and it
// is neither the file system's root nor one of `protected_dirs` (the user's home folders) nor
// above one. Returns the root with the links of its parent folders resolved; otherwise Message
// "папка установки не распознана: <root>".
Result<std::filesystem::path> check_install_root(
    const std::filesystem::path& root, const std::vector<std::filesystem::path>& protected_dirs);

}  // namespace veldoran::core::update
