// Turning an unpacked launcher package into the installed, current build: the build is staged
// beside the installed ones, renamed to "app-" + version, and only then is "app-current"
// switched to it in one step, so a failure on the way leaves the old build current and
// startable. Afterwards "current.json", the older builds, `Update` and `Uninstall` beside the
// builds, the uninstall entry and the shortcuts are brought in line.
//
// Every entry the deployment makes directly in the root is claimed in the root's record first
// (install_record.h; a root without one has its record adopted, root_check.h), all of them
// before anything is written: a name the player already uses ("current.json", "app-current",
// "app-" + version…) ends the deployment before it has changed anything. Only recorded builds
// are pruned; whatever the record does not name is never written over or removed.
//
// A deployment holds the root lock (root_lock.h) from its first look at the root to its end: no
// other deployment and no removal runs meanwhile. The record ends naming only what is there.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/update/update_log.h"

namespace veldoran::core::update {

// The uninstall entry's key in the user's registry store.
inline constexpr std::string_view kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Veldoran";

struct DeployOptions {
  // The registry store written to; nothing: the user's (`Registry::user_store`).
  std::optional<std::filesystem::path> registry_store;
  // The running updater, copied to root/"Update" when the package brings none; nothing: the
  // running program.
  std::optional<std::filesystem::path> running_exe;
  // How long to wait for another deployment or a removal to finish.
  std::chrono::milliseconds lock_wait{120'000};
};

// Source is the unpacked package; returns root/"app-" + version/"Veldoran". Errors: the file
// system's (staging copy, rename, "current.json"), "Неполная установка (нужен Veldoran)",
// the combined link-and-copy failure, an unsafe version text, the root lock held too long
// (`kRootBusyText`), a name of the root the player already uses or a recorded name that is no
// longer ours (`claim_entries`).
Result<std::filesystem::path> deploy_version(const std::filesystem::path& source,
                                             const std::filesystem::path& root,
                                             std::string_view version, const ReportSink& log,
                                             const DeployOptions& options = {});

// The version of the root's current build when a deployment of it did not reach its end there
// (killed, or the power gone): the record still names the staging folder "app.next" or an entry
// that is not there, or "app-current" is missing. The current build is the one "current.json"
// names, recorded and a build folder. Nothing for a whole install, a root without a record or
// without a current build, and nothing for a root the launcher installed itself into and updated
// in place: it has no `Update` or `Uninstall` beside the builds even when its build brings them,
// and keeps its previous build. A look at a few entries without the lock: a start of `Update` on
// a whole install stays as quick as it was.
std::optional<std::string> unfinished_install(const std::filesystem::path& root);

// Does what the deployment of the current build left undone, under the root lock (the root
// looked at again under it), as the deployment would have: "app-current" made when missing, the
// staging folder removed, the other recorded builds pruned (never the one "app-current" names),
// a missing `Update` and `Uninstall` placed from the build (else the running updater as
// `Update`), the uninstall entry and the shortcuts written, and the record left naming only what
// is there. Programs already beside the builds are left as they are, and no running launcher is
// stopped. Returns the launcher's program in the build, or nothing when nothing was left undone.
// Errors: the root lock held too long, a name the player uses, a failed "app-current".
Result<std::optional<std::filesystem::path>> complete_install(const std::filesystem::path& root,
                                                              const ReportSink& log,
                                                              const DeployOptions& options = {});

// Stops the launcher programs ("Veldoran", "Veldoran Updater", "Veldoran-Updater") of this
// user that run from inside `root`, never their children (the game), then waits 800 ms.
void kill_launcher_processes(const std::filesystem::path& root);

// Removes a real folder with its tree (links inside are removed, never followed): up to 8
// attempts 250 ms apart. Nothing there: success. Anything but a folder: an error at once.
Result<void> remove_dir_retry(const std::filesystem::path& folder);

// Copies the regular files and folders of `from` into `to` (created); links and special files
// are not copied. Existing files are replaced. The first error ends the copy.
Result<void> copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// Suffixes after "app-" of the entries of root whose suffix starts with an ASCII digit, in
// directory order; an unreadable root gives none.
std::vector<std::string> list_version_folders(const std::filesystem::path& root);

// True for "app-" followed by text whose first character is an ASCII digit: the name of a build.
bool is_version_folder_name(std::string_view name);

// Adds the sizes of the files below `folder` to `total`, one unit of `budget` per entry
// visited; links are not entered.
void folder_size(const std::filesystem::path& folder, std::uint64_t& total, std::uint64_t& budget);

// root/"app-current"/"Veldoran" when it is a file, else root/"app-" + the version of
// "current.json", else the newest installed version folder that holds the program.
std::optional<std::filesystem::path> find_launcher_exe(const std::filesystem::path& root);

}  // namespace veldoran::core::update
