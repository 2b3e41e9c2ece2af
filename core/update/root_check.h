// Whether a folder is an install root of ours, and which of its entries are. The folder comes
// from outside (the program's own folder, an argument, the working folder, a job file, a
// manifest, the launcher's layout), and any of those can name an unrelated folder.
//
// A root is ours by its record (install_record.h): `Update`, the launcher and `Uninstall`
// write, prune and remove only the entries it names; a name alone proves nothing. A root an
// earlier build made before records existed is ours by the legacy rule (`holds_launcher_install`)
// and of it only what is provably ours is adopted (`legacy_entries`), written as its record
// before anything else happens there. The proof is in the entries themselves: a "current.json"
// holding nothing but our keys, programs that are programs of this system (a script or a text
// named like one proves nothing), an "updates" folder holding nothing but what runs of ours leave
// there (root_leftovers.h).
//
// Where a build may go: a root of ours, the launcher's usual root (always: it is the launcher's
// own folder, whatever else the player keeps there), or a new root. Never the file system's
// root, a home folder or a folder above one, nor one of the player's own folders (Downloads,
// Pictures…, user-dirs.dirs): not even a root of ours there is used.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/update/install_record.h"
#include "core/update/made_folders.h"
#include "core/update/root_lock.h"

namespace veldoran::core::update {

// A real folder (not a link) holding the launcher's program as a regular file (not a link) that
// its owner may run: a build as `Update` and the launcher install it. A file the player merely
// named like the program (notes, downloaded with no execute bit) is not one.
bool is_build_folder(const std::filesystem::path& folder);

// A program of ours as an install leaves one (a build's program, `Update`, `Uninstall`): a
// regular file (not a link) its owner may run that carries the mark our build writes into each
// of its programs (platform::carries_program_mark). A script, a text named like our program or
// any other program of this machine (a copy of a system tool) is not one.
bool is_program_of_ours(const std::filesystem::path& file);

// True when the real folder "app-current" is the plain copy of `build` that a failed link leaves:
// a build folder whose every entry (the tree through, no links or special files) `build` holds
// too, of the same kind, files with the same bytes. A folder the player put there, or a copy the
// player has added files to, is not.
bool is_plain_copy_of(const std::filesystem::path& copy, const std::filesystem::path& build);

// True when "current.json" is a regular file holding a valid record with no key but `version`
// and `updatedAt`, naming a version that is a safe version text, and the build of that version
// ("app-" + version) is a build folder whose program is a program of ours
// (`is_program_of_ours`), or "app-current" is a link to such a folder directly inside the root.
bool holds_launcher_install(const std::filesystem::path& root);

// What of a root without a record an earlier build of ours provably made: nothing unless
// `holds_launcher_install`; then "current.json", the build it names and the build "app-current"
// links to (each when its program is a program of ours), "app-current" (a link to such a build of
// the root, or the plain copy of the build "current.json" names), "Update" and "Uninstall" when
// programs of ours, "updates" when it `holds_only_our_updates` (root_leftovers.h) and
// "bootstrap-config.json" when it holds nothing but the launcher's keys ("engine",
// "installRoot", "version"). Nothing else: not the other "app-<digit>…" folders, not "app.next",
// not the names older installs used on other systems ("app", "packages", "icon.ico"…). A build
// left behind unpruned stays (a small leak); a player's "app-2" is never taken for one.
EntryNames legacy_entries(const std::filesystem::path& root);

// What is provably ours in a root whatever its record says, so that an entry there which the
// record does not name may still be taken (`claim_entries`): `legacy_entries`, "Update" and
// "Uninstall" when each is the running program itself (the same file: device and inode) or a
// program of ours (the programs a launcher-only removal hands to its script, while the script
// waits), and "updates" when it `holds_only_our_updates` (what a run that wrote nothing else left
// there: a run that installed nothing, the log lines after a launcher-only removal). A root
// without a record starts its record with these.
EntryNames adoptable_entries(const std::filesystem::path& root,
                             const std::optional<std::filesystem::path>& running_program);

// Whether a folder without a record holds nothing of the player's: every entry is what runs of
// ours leave there (programs of ours or the running program, an "updates" folder of ours, what
// runs cut short left), or it holds an install an earlier build made (`holds_launcher_install`).
// Such a folder stays one `Uninstall` takes whole when a run adds its "updates" folder; one that
// cannot be listed whole does not count.
bool holds_nothing_of_the_players(const std::filesystem::path& folder,
                                  const std::optional<std::filesystem::path>& running_program);

// Whether the entry at a recorded `name` of the root is still the kind of thing an install of
// ours makes there: "updates", "app.next" and the builds ("app-…") real folders; "app-current" a
// link, or the plain copy of a build the record names (`is_plain_copy_of`); "current.json",
// "bootstrap-config.json", `Update` and `Uninstall` regular files. A link or a folder of the
// player's in its place is never written through, emptied or removed as ours.
bool entry_still_ours(const std::filesystem::path& root, const std::string& name);

// `add_entries` with `adoptable_entries` for a root without a record and for the names it does
// not record, and `entry_still_ours` for the names recorded already: the one way an entry of the
// root is claimed before it is made.
Result<EntryNames> claim_entries(const std::filesystem::path& root,
                                 const std::vector<std::string>& names,
                                 const std::optional<std::filesystem::path>& running_program);

// The names a deployment of `Update` writes whatever the version ("app-" + version is claimed
// when the version is known).
std::vector<std::string> deploy_entry_names();

// The names the launcher's own install and update write whatever the version: "updates",
// "app-current", "current.json" (not "app.next", which only `Update` stages).
std::vector<std::string> launcher_entry_names();

// The first of `names` that something not ours stands at — neither recorded (by the root's
// record, else by what would be adopted) nor provably ours (`adoptable_entries`), or recorded and
// no longer what we made (`entry_still_ours`) —, the record's own name when something that is no
// record is there; nothing when all are free.
std::optional<std::string> first_taken_name(
    const std::filesystem::path& root, const std::vector<std::string>& names,
    const std::optional<std::filesystem::path>& running_program);

// Folders that are never an install root.
struct ProtectedFolders {
  // The home folders: neither they nor any folder above one.
  std::vector<std::filesystem::path> homes;
  // The player's own folders (platform::user_folders): none of them itself.
  std::vector<std::filesystem::path> user_folders;
};

// The current user's: platform::home_folders() and platform::user_folders().
ProtectedFolders user_protected_folders();

struct RootRules {
  ProtectedFolders protected_folders;
  // The launcher's usual install root (the layout's): a build may always go there, also through
  // a link (it may have been moved to another disk and linked back).
  std::optional<std::filesystem::path> usual_root;
  // The running program: the `Update` a new root may hold.
  std::optional<std::filesystem::path> running_program;
  // The registry store noting a new root and the folders made for it
  // (core/update/made_folders.h); nothing: they are not noted.
  std::optional<std::filesystem::path> folder_note;
};

// The current user's protected folders, the layout's install root, the running program and the
// user's registry store.
RootRules user_root_rules();

// What the root is checked for.
enum class RootUse {
  // Removing the launcher from it: it must be ours (a valid record, the legacy rule, or without a
  // record a folder holding nothing but what runs of ours leave: programs of ours, an "updates"
  // folder of ours and what runs cut short left, one of the last two among it), and not be a
  // link itself (a link names another folder, and removing "the root" would reach that one).
  Remove,
  // Writing a build into it: ours (a link to a root of ours is that root), the usual root, or a
  // new root: a folder that is not there yet, empty, or holding nothing but the `Update` being
  // run and other programs of ours named `Update` or `Uninstall`, an "updates" folder of ours
  // (`holds_only_our_updates`) and what runs of ours that were cut short left
  // (`root_temporary_writer`). The entry named as the player's is the first a file manager shows.
  Deploy,
};

// Why a folder may take no build (or is no root to remove).
struct Unfit {
  enum class Why {
    FileSystemRoot,
    Home,
    // It holds a home folder.
    AboveHome,
    // One of the player's own folders (Downloads, Pictures…); `detail` is its name.
    PlayersFolder,
    // A file (or anything else that is not a folder).
    NotAFolder,
    // It cannot be looked at.
    Unreadable,
    // A link to a folder that is not a root of ours.
    Link,
    // It holds things of the player's; `detail` names one.
    OtherFiles,
    // A name a deployment writes is the player's there; `detail` is that name.
    NameTaken,
    // No install of ours is in it (removing).
    NotOurs,
  };
  Why why = Why::NotOurs;
  std::string detail;
};

// The reason as the windows give it, a clause to follow "лаунчер не устанавливается:": "это
// ваша папка «Загрузки»", "это домашняя папка", "в ней есть другие файлы, например
// «отчёт.pdf»", "в ней уже есть чужой «current.json»"…
std::string unfit_reason(const Unfit& unfit);

// `check_install_root` for deploying and then `first_taken_name` of `writes` (else
// `deploy_entry_names`), with the reason when the folder may take no build. Nothing is written.
std::expected<std::filesystem::path, Unfit> deploy_verdict(
    const std::filesystem::path& root, const RootRules& rules,
    const std::optional<std::vector<std::string>>& writes = std::nullopt);

// Checks the root for `use` by the rules above; nothing is written. Returns the root with every
// link resolved (for deploying through a link, its target); otherwise Message
// "папка установки не распознана: <root>".
Result<std::filesystem::path> check_install_root(const std::filesystem::path& root, RootUse use,
                                                 const RootRules& rules);

// `deploy_verdict` as an error: Message "в папке установки уже есть чужой «<name>»:
// <root>/<name>" for a name of the player's, else "папка установки не распознана: <root>".
// Nothing is written.
Result<std::filesystem::path> check_deploy_root(
    const std::filesystem::path& root, const RootRules& rules,
    const std::optional<std::vector<std::string>>& writes = std::nullopt);

// A root a run holds: checked, locked for the run's whole length (root_lock.h), swept of what
// runs of ours that were cut short left there (root_leftovers.h) and taken (its record written,
// adopted or empty for a new root). Everything the run writes into the root comes after.
struct HeldRoot {
  // Every link resolved.
  std::filesystem::path root;
  RootLock lock;
  // What the root was before the run took it, for a run that fails to give back (failed_run.h):
  // the folders made for it (the root itself when it was not there) and their note, its record,
  // and whether its "updates" folder was there (looked at under the lock).
  NotedFolders made;
  RecordFile record_before;
  bool updates_there = false;
};

// `check_install_root` (for deploying `check_deploy_root`, with `writes`); for deploying, a
// missing root is made with its parents, those made noted in `rules.folder_note`; then the root
// lock is taken (waiting up to `wait`), the check is made again (the program that held the lock
// may have changed the root), leftovers are swept and the root is taken. Errors: the check's;
// `kRootBusyText` when the lock was held longer or the root changed meanwhile; the record's. An
// error after the folders were made takes them (and their note) away again.
Result<HeldRoot> hold_install_root(
    const std::filesystem::path& root, RootUse use, const RootRules& rules,
    std::chrono::milliseconds wait,
    const std::optional<std::vector<std::string>>& writes = std::nullopt);

// `hold_install_root` for a run that needs the root taken and no lock afterwards (the lock is
// waited for half a minute, then let go).
Result<std::filesystem::path> take_install_root(
    const std::filesystem::path& root, RootUse use, const RootRules& rules,
    const std::optional<std::vector<std::string>>& writes = std::nullopt);

}  // namespace veldoran::core::update
