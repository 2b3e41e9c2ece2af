// Whether a folder is an install root of ours, before `Uninstall` removes from it or anything
// (`Update` in each of its modes, the launcher's own update) deploys into it. The folder comes
// from outside (the program's own folder, an argument, the working folder, a job file, a
// manifest), and any of those can name an unrelated folder: one that merely holds a file named
// "current.json" or a folder named "app-2024-photos" is the user's, not ours.
//
// What an install of ours puts directly in its root is listed once, here
// (`classify_root_entry`): `Uninstall` removes those entries and nothing else, and a folder
// that holds nothing else may become a new install root.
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

// What an entry directly inside an install root is, by its exact name (and, for a build, by
// what it holds).
enum class RootEntry {
  // Anything an install of ours does not put there: the user's. Never removed.
  Foreign,
  // `Update` or `Uninstall`.
  Program,
  // Written there by `Update` or the launcher: the builds ("app-" + a digit…, holding our
  // program), "app-current", "app.next", "updates", "current.json", "bootstrap-config.json",
  // and the temporary names their whole-file writes leave when cut short.
  Written,
  // Left by the launcher's builds for another system ("app", "packages", "icon.ico",
  // "version.json", "Veldoran Updater"…): removed with the launcher, but never written here, so
  // they do not make a folder look like an install.
  Legacy,
};

RootEntry classify_root_entry(const std::filesystem::path& entry);

// What the root is checked for.
enum class RootUse {
  // Removing the launcher from it: it must hold an install of ours.
  Remove,
  // Writing a build into it: an install of ours, or a new one: a folder that is not there yet,
  // or that holds only what an install of ours writes (empty, `Update` alone, an "updates"
  // folder left by an earlier attempt).
  Deploy,
};

// Ours when the root is not itself a link (a link names another folder, and removing or
// filling "the root" would then reach that one), is neither the file system's root nor one of
// `protected_dirs` (the user's home folders) nor above one, and is fit for `use` (above).
// Returns the root with the links of its parent folders resolved; otherwise Message
// "папка установки не распознана: <root>".
Result<std::filesystem::path> check_install_root(
    const std::filesystem::path& root, const std::vector<std::filesystem::path>& protected_dirs,
    RootUse use = RootUse::Remove);

}  // namespace veldoran::core::update
