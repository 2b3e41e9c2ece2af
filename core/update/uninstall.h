// What `Uninstall` removes once the user has chosen: the launcher alone (its programs and
// builds in the install root, its shortcuts and uninstall entry) or everything (the whole
// install root and the launcher's data folder with the saved login). The game folder lies
// elsewhere and is never looked at.
//
// An install root is only touched when it is recognised as ours (see `check_install_root`):
// the root comes from the program's own folder, an argument or the working folder, and any of
// those can name an unrelated folder.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/update/update_log.h"

namespace veldoran::core::update {

enum class UninstallMode { LauncherOnly, Everything };

// Where the pieces outside the install root live; each is left alone when nothing.
struct UninstallPlaces {
  std::filesystem::path root;
  // The launcher's data folder (settings and saved login); removed in everything mode.
  std::optional<std::filesystem::path> data_dir;
  // The registry store holding the uninstall entry.
  std::optional<std::filesystem::path> registry_store;
  // Shortcut files to delete, with the icon they name.
  std::vector<std::filesystem::path> shortcuts;
  // Where the self-deleting script is written.
  std::filesystem::path temp_dir;
  // The process the script waits for before it removes anything: this one.
  pid_t wait_pid = 0;
};

// The places of the current user for `root`, from the known folders of platform/folders.h.
UninstallPlaces user_uninstall_places(const std::filesystem::path& root);

// Ours when the root is an existing folder holding "current.json", the "app-current" link (or
// folder) or an "app-<digit>…" folder with the launcher's program in it, and it is neither the
// file system's root nor one of `protected_dirs` (the user's home folders) nor above one.
// Returns the root with links resolved, the folder that is then removed; otherwise Message
// "папка установки не распознана: <root>".
Result<std::filesystem::path> check_install_root(
    const std::filesystem::path& root, const std::vector<std::filesystem::path>& protected_dirs);

enum class EntryAction { Keep, Remove, Defer };

// What launcher-only mode does with an entry directly in the install root, by its exact name:
// the programs `Update` and `Uninstall` are deferred to the self-deleting script, the other
// names of the launcher's builds and records are removed, everything else stays.
EntryAction launcher_only_action(std::string_view name);

struct UninstallOutcome {
  // Handed to the self-deleting script.
  std::vector<std::filesystem::path> deferred;
  // The script started; nothing when none was needed or it could not be written.
  std::optional<std::filesystem::path> script;
};

// Stops our programs running from the root (never a game), deletes the shortcuts and the
// uninstall entry, then removes what `mode` chose; `log` gets the lines of the removal. Every
// failure is only logged: the run always ends here. The root must have passed
// `check_install_root`.
UninstallOutcome run_uninstall(const UninstallPlaces& places, UninstallMode mode,
                               const ReportSink& log);

}  // namespace veldoran::core::update
