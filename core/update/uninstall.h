// What `Uninstall` removes once the user has chosen: the launcher alone (its programs and
// builds in the install root, its shortcuts and uninstall entry) or everything (all that an
// install of ours put in the install root, and the launcher's data folder with the saved
// login). Of the root only what its record names is removed (install_record.h), whatever the
// names: whatever else the player keeps there stays, also under names older installs used
// ("packages", "icon.ico"…), and the root goes only when that leaves it empty. The record keeps
// the names of what could not be removed and goes itself when none is left. The game folder is
// never removed, wherever it lies: the default one has its place inside the install root on
// installs that began without one beside it, and a chosen one can lie anywhere, also inside the
// data folder. Its worlds are the player's, not the launcher's.
//
// An install root is only touched when it is recognised as ours and taken
// (`take_install_root` for removing: an earlier build's root without a record has the record of
// what is provably ours written first): the root comes from the program's own folder, an
// argument or the working folder, and any of those can name an unrelated folder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/update/root_check.h"
#include "core/update/update_log.h"
#include "platform/processes.h"
#include "platform/protect.h"

namespace veldoran::core::update {

enum class UninstallMode { LauncherOnly, Everything };

// Where the pieces outside the install root live; each is left alone when nothing.
struct UninstallPlaces {
  std::filesystem::path root;
  // The launcher's data folder (settings and saved login); removed in everything mode.
  std::optional<std::filesystem::path> data_dir;
  // The registry store holding the uninstall entry and the note of the folders an install made
  // outside the root (made_folders.h): those left empty go last, after the root.
  std::optional<std::filesystem::path> registry_store;
  // The file holding the key that protects the saved login (platform/protect.h); removed in
  // everything mode, with its folder when that is left empty.
  std::optional<std::filesystem::path> key_file;
  // Everything mode also takes the key out of the Secret Service, without asking a locked
  // keyring to unlock: the removal holds the root, and a prompt waits for the player
  // (`forget_locked_service_key` asks, once the root is let go).
  bool forget_service_key = false;
  // Shortcut files to delete, with the icon they name.
  std::vector<std::filesystem::path> shortcuts;
  // Where the self-deleting script is written.
  std::filesystem::path temp_dir;
  // The process the script waits for before it removes anything: this one.
  pid_t wait_pid = 0;
  // The launcher that started the removal (`starting_launcher`), wherever it runs from: it is
  // stopped with those running from the root, before anything is removed, so that it writes
  // nothing back into the folders that go.
  std::optional<platform::OwnProcess> starter;
  // Game folders, whether or not they exist: neither they nor the folders that hold them are
  // removed (of those only the other entries go).
  std::vector<std::filesystem::path> game_folders;
};

// The places of the current user for `root`, from the known folders of platform/folders.h. The
// game folders are the `mcRoot` stored in the launcher's settings and every place of the
// default game folder, for the launcher's install root and for `root`.
UninstallPlaces user_uninstall_places(const std::filesystem::path& root);

// The process that started this one when it is a launcher of ours of this user (a program named
// as ours that carries our programs' mark, wherever it lies: one run from a build folder is not
// in the install root; a player's program of that name is not ours); nothing otherwise.
// Read at the start, while the launcher that asked for the removal still waits for it.
std::optional<platform::OwnProcess> starting_launcher();

struct UninstallOutcome {
  // The install root, the links of its parent folders resolved.
  std::filesystem::path root;
  // Handed to the self-deleting script.
  std::vector<std::filesystem::path> deferred;
  // The script started; nothing when none was needed or it could not be written.
  std::optional<std::filesystem::path> script;
  // The game folders that exist, links resolved, each once, in the order of `game_folders`.
  std::vector<std::filesystem::path> kept_game_folders;
  // Everything mode: the entries of the root its record does not name, which stayed, by path,
  // sorted; those that are or hold a game folder are named there instead.
  std::vector<std::filesystem::path> kept_entries;
  // What was to go and could not be removed (an entry of the root, the data folder, or the
  // root itself when it could not be listed), sorted. A failure in everything mode is also
  // handed to the script, which tries once more after the program has ended, when it can be
  // told from an entry made in its place later (self_delete.h); so is a program in
  // launcher-only mode, which is named here when it cannot be.
  std::vector<std::filesystem::path> failed;
  // The root is still there when the run ends: always in launcher-only mode, and in everything
  // mode whenever anything stayed in it.
  bool root_remains = false;
  // What stayed of the launcher's key in the keyring (everything mode).
  platform::ServiceKeyLeft service_key_left = platform::ServiceKeyLeft::Nothing;
};

// Where the launcher's key stays in the keyring, in the player's words; empty when it does not.
std::string service_key_left_text(platform::ServiceKeyLeft left);

// After a removal in everything mode whose key stayed in a locked keyring: the keyring asks the
// player once to unlock it, and the key goes when they do. `on_prompt` as in
// `platform::ServiceKeyUnlock`. The key's folder goes once nothing is left in it. Writes nothing
// to the removal's log: the root is gone by then.
platform::ServiceKeyLeft forget_locked_service_key(const UninstallPlaces& places,
                                                   std::function<void(bool)> on_prompt);

// The result window's text for `mode`: only what happened. The plain texts ("Удалено всё в
// папке установки.", "Лаунчер удалён. Файлы Minecraft в папке сохранены.") when everything
// chosen went; otherwise what stayed: the kept game folders first and whole, the root's path,
// what could not be removed, then the other files left in it. The lists of names take the room
// the rest leaves (`kResultTextRoom` characters in all): fewer names, then "и ещё N". A key that
// stays in the keyring is said last, whole (`service_key_left_text`).
inline constexpr std::size_t kResultTextRoom = 360;
std::string uninstall_result_text(UninstallMode mode, const UninstallOutcome& outcome);

// Stops our programs running from the root and the launcher that started the removal (never a
// game), deletes the shortcuts and the uninstall entry, then removes what `mode` chose of what
// the root's record names, keeping the game folders: in launcher-only mode every recorded entry,
// `Update` and `Uninstall` handed to the self-deleting script; in everything mode every recorded
// entry and the data folder. `log` gets the lines of the removal, "game folder kept: <path>" for
// each game folder that exists and, in everything mode, "kept <path>" for each entry of the root
// the record does not name. A removal that fails is named in the outcome (`failed`), never an
// end to the run. The root must have been taken (`take_install_root` for removing); a root
// without a record loses nothing.
UninstallOutcome run_uninstall(const UninstallPlaces& places, UninstallMode mode,
                               const ReportSink& log);

}  // namespace veldoran::core::update
