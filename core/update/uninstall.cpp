#include "core/update/uninstall.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "core/common/fs_util.h"
#include "core/common/text_util.h"
#include "core/settings/layout.h"
#include "core/settings/mc_root.h"
#include "core/update/deploy.h"
#include "core/update/install_record.h"
#include "core/update/install_root.h"
#include "core/update/made_folders.h"
#include "core/update/package_names.h"
#include "core/update/root_leftovers.h"
#include "core/update/self_delete.h"
#include "core/update/shortcuts.h"
#include "platform/folders.h"
#include "platform/processes.h"
#include "platform/protect.h"
#include "platform/registry.h"

namespace veldoran::core::update {

namespace fs = std::filesystem;

namespace {

// As long as the programs in the root get.
constexpr std::chrono::milliseconds kStarterGrace{800};

constexpr std::string_view kStartMenuNames[] = {"Удалить Veldoran.desktop",
                                                "Uninstall Veldoran.desktop"};

// The path with the links of its parent folders resolved, its own name kept: a link stays a
// link, so that it is removed itself and never what it names.
fs::path real_parent(const fs::path& p) {
  if (!p.has_parent_path() || p.filename().empty()) return canonical_or_absolute(p);
  return canonical_or_absolute(p.parent_path()) / p.filename();
}

// The game folders that exist, links resolved, each once.
std::vector<fs::path> existing_folders(const std::vector<fs::path>& folders) {
  std::vector<fs::path> out;
  for (const auto& folder : folders) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) continue;
    const fs::path real = fs::canonical(folder, ec);
    if (ec || std::find(out.begin(), out.end(), real) != out.end()) continue;
    out.push_back(real);
  }
  return out;
}

// The file and what writes of it that were cut short left beside it.
void remove_file_quietly(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(p, ec))) fs::remove(p, ec);
  remove_stale_temporaries(p);
}

// A real folder as a tree; anything else (a link included) as one entry.
Result<void> remove_entry(const fs::path& p) {
  std::error_code ec;
  const auto status = fs::symlink_status(p, ec);
  if (!ec && fs::is_directory(status)) return remove_dir_retry(p);
  fs::remove(p, ec);
  if (ec) return fail(CoreError::io(ec));
  return {};
}

// `remove_entry`, except that a folder of `keep` (links resolved) inside `target`, and every
// folder that holds one, stays: of those only the other entries go, and a kept folder is not
// entered. `target`'s parent folders must have their links resolved (`real_parent`). The paths
// that could not be removed are added to `failed`; none of them holds a kept folder, so they
// can be handed to the self-deleting script. The first error is returned.
Result<void> remove_keeping(const fs::path& target, const std::vector<fs::path>& keep,
                            std::vector<fs::path>& failed) {
  bool holds_kept = false;
  if (is_real_dir(target)) {
    for (const auto& folder : keep) {
      if (folder == target) return {};
      holds_kept = holds_kept || is_same_or_above(target, folder);
    }
  }
  if (!holds_kept) {
    auto removed = remove_entry(target);
    if (!removed) failed.push_back(target);
    return removed;
  }
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(target, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  // Not listed whole: what is left stays, the folder is never handed on whole.
  if (ec) return fail(CoreError::io(ec));
  Result<void> result;
  for (const auto& entry : entries) {
    auto removed = remove_keeping(entry, keep, failed);
    if (!removed && result) result = removed;
  }
  return result;
}

// The names the root's record holds (the root was taken before the removal, so an earlier
// build's root has its adopted record by now), sorted. What runs of ours that were cut short
// left goes first; a recorded name whose entry is no longer what we made there (a link or a
// folder of the player's put in its place) is taken out of the record and its entry stays.
std::vector<std::string> recorded_names(const fs::path& root) {
  sweep_leftovers(root);
  std::vector<std::string> ours;
  std::vector<std::string> not_ours;
  for (const auto& name : read_install_record(root).names) {
    (entry_still_ours(root, name) ? ours : not_ours).push_back(name);
  }
  (void)remove_entries(root, not_ours);
  return ours;
}

bool is_program_name(std::string_view name) {
  return name == kUpdaterExeName || name == kUninstallerExeName;
}

// Launcher-only mode in the root: every recorded entry goes, `Update` and `Uninstall` through the
// self-deleting script; each name is taken out of the record once its entry is gone (before
// its log line: a line written after "updates" went records and makes it again). Returns the
// programs for the script; what could not be removed is added to `failed` (the root itself when
// it is no folder: then nothing went).
std::vector<fs::path> remove_launcher_entries(const fs::path& root,
                                              const std::vector<fs::path>& keep,
                                              const ReportSink& log,
                                              std::vector<fs::path>& failed) {
  std::vector<fs::path> deferred;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec))) {
    log("readdir: " + (ec ? ec.message() : std::string("not a folder")));
    failed.push_back(root);
    return deferred;
  }
  std::vector<std::string> names = recorded_names(root);
  // "updates" first: the log lies in it, and the lines written after it went (then made again)
  // are the ones that tell what this removal did.
  std::stable_partition(names.begin(), names.end(),
                        [](const std::string& name) { return name == kUpdatesDirName; });
  for (const auto& name : names) {
    const fs::path p = root / name;
    if (!entry_present(p)) {
      (void)remove_entries(root, {name});
      continue;
    }
    if (is_program_name(name)) {
      // The script removes them once this program has ended; the record lets them go now, so
      // that it never names what is gone.
      (void)remove_entries(root, {name});
      deferred.push_back(p);
      continue;
    }
    auto removed = remove_keeping(p, keep, failed);
    if (!entry_present(p)) (void)remove_entries(root, {name});
    if (removed) {
      log("removed " + p.string());
    } else {
      log("fail " + p.string() + ": " + removed.error().display());
    }
  }
  return deferred;
}

bool is_or_holds_any(const fs::path& entry, const std::vector<fs::path>& folders) {
  return std::any_of(folders.begin(), folders.end(),
                     [&](const fs::path& folder) { return is_same_or_above(entry, folder); });
}

// Everything mode in the root: every recorded entry goes (the programs too: a running
// program's file can be removed on this system), every other entry stays, the record keeps the
// names of what could not be removed (and goes when none is left), and the root itself goes
// only when that leaves it empty. What could not be removed is added to `failed` (the root
// itself when it cannot be listed: then nothing went). Returns the entries kept, less those that
// are or hold a game folder (they are named as game folders); each is logged before anything is
// removed, since a line written after "updates" went would make it again.
std::vector<fs::path> remove_install_entries(const fs::path& root,
                                             const std::vector<fs::path>& keep,
                                             const ReportSink& log, std::vector<fs::path>& failed) {
  const std::vector<std::string> names = recorded_names(root);
  const EntryNames ours(names.begin(), names.end());
  std::vector<fs::path> kept;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (ours.contains(name) || name == kInstallRecordName) continue;
    if (!is_or_holds_any(it->path(), keep)) kept.push_back(it->path());
  }
  if (ec) {
    // Not listed whole: nothing is removed from a root we cannot see all of.
    log("readdir: " + ec.message());
    failed.push_back(root);
    return kept;
  }
  // In the order a file manager shows them, so the result window's names read as the player
  // sees the folder.
  std::sort(kept.begin(), kept.end(), [](const fs::path& a, const fs::path& b) {
    return mc::shown_before(a.filename().string(), b.filename().string());
  });
  for (const auto& entry : kept) log("kept " + entry.string());
  std::vector<std::string> gone;
  for (const auto& name : names) {
    (void)remove_keeping(root / name, keep, failed);
    if (!entry_present(root / name)) gone.push_back(name);
  }
  (void)remove_entries(root, gone);
  if (std::find(keep.begin(), keep.end(), root) == keep.end()) {
    // Removes the folder only when it is empty.
    fs::remove(root, ec);
  }
  return kept;
}

// Unicode scalar values, as the window counts characters.
std::size_t text_length(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// As many of `names` as fit in `room` characters joined by ", " (the first one always), then
// "и ещё N" for the rest.
std::string name_list(const std::vector<std::string>& names, std::size_t room) {
  std::string shown;
  std::string best;
  for (std::size_t count = 1; count <= names.size(); ++count) {
    if (count > 1) shown += ", ";
    shown += names[count - 1];
    std::string candidate = shown;
    if (count < names.size()) candidate += " и ещё " + std::to_string(names.size() - count);
    if (count > 1 && text_length(candidate) > room) break;
    best = std::move(candidate);
  }
  return best;
}

// A path below the root by its place there ("app-1.0.0", "app-1.0.0/locked.dat"); the root
// itself and anything outside it whole.
std::string name_in_root(const fs::path& path, const fs::path& root) {
  if (path != root && is_same_or_above(root, path)) {
    return path_text(path.lexically_relative(root));
  }
  return path_text(path);
}

std::vector<fs::path> user_game_folders(const LauncherLayout& layout, const fs::path& root) {
  std::vector<fs::path> folders;
  if (auto stored = stored_mc_root(layout.settings_path)) folders.emplace_back(*stored);
  for (auto& place : default_mc_root_places(layout)) folders.push_back(std::move(place));
  LauncherLayout here = layout;
  here.install_root = root;
  for (auto& place : default_mc_root_places(here)) folders.push_back(std::move(place));
  return folders;
}

}  // namespace

std::optional<platform::OwnProcess> starting_launcher() {
  auto parent = platform::parent_process();
  if (!parent || parent->exe.filename() != kProgramFileName ||
      !platform::runs_program_of_ours(*parent)) {
    return std::nullopt;
  }
  return parent;
}

UninstallPlaces user_uninstall_places(const fs::path& root) {
  UninstallPlaces places;
  places.root = root;
  const LauncherLayout layout = compute_layout();
  if (platform::roaming_app_data()) places.data_dir = layout.data_dir;
  places.game_folders = user_game_folders(layout, root);
  places.registry_store = platform::Registry::user_store();
  places.key_file = platform::protection_key_file();
  places.forget_service_key = true;
  if (auto menu = applications_dir()) {
    for (std::string_view name : kStartMenuNames) places.shortcuts.push_back(*menu / name);
  }
  if (auto shortcuts = user_shortcut_places()) {
    for (auto& file : launcher_shortcut_files(*shortcuts)) places.shortcuts.push_back(file);
  }
  places.temp_dir = platform::temp_dir();
  places.wait_pid = ::getpid();
  return places;
}

namespace {

std::string removal_text(UninstallMode mode, const UninstallOutcome& outcome) {
  const bool everything = mode == UninstallMode::Everything;
  const bool failed = !outcome.failed.empty();
  std::string games;
  if (!outcome.kept_game_folders.empty()) {
    games = outcome.kept_game_folders.size() == 1 ? "Файлы Minecraft сохранены в папке:"
                                                  : "Файлы Minecraft сохранены в папках:";
    for (const auto& folder : outcome.kept_game_folders) {
      // Appended in two steps: GCC 12 warns falsely (-Wrestrict) about "\n" + text.
      games += '\n';
      games += path_text(folder);
    }
  }
  if (!everything && !failed) return "Лаунчер удалён. Файлы Minecraft в папке сохранены.";
  if (everything && !failed && !outcome.root_remains) {
    // Nothing of the game can be in a root that is gone.
    return games.empty() ? "Удалено всё в папке установки."
                         : "Удалено всё в папке установки.\n\n" + games;
  }

  std::vector<std::string> paragraphs;
  if (!everything) {
    paragraphs.emplace_back("Лаунчер удалён не полностью: часть его файлов удалить не удалось.");
  } else if (failed) {
    paragraphs.emplace_back("Удалено не всё: часть файлов лаунчера удалить не удалось.");
  } else {
    paragraphs.emplace_back("Удалено всё, что установил лаунчер.");
  }
  // The game's place comes first and whole: it is what the player looks for here.
  if (!games.empty()) paragraphs.push_back(games);
  if (outcome.root_remains) {
    paragraphs.push_back((everything ? "Папка установки не удалена:\n" : "Папка установки:\n") +
                         path_text(outcome.root));
  }
  const std::string failed_head = "Не удалось удалить: ";
  const std::string kept_head = "В ней остались другие файлы: ";
  std::size_t used = 0;
  for (const auto& paragraph : paragraphs) used += text_length(paragraph) + 2;
  if (failed) used += text_length(failed_head) + 2;
  if (!outcome.kept_entries.empty()) used += text_length(kept_head);
  std::size_t room = kResultTextRoom > used ? kResultTextRoom - used : 0;
  // The lists take the room the rest leaves, what could not be removed first.
  if (failed) {
    std::vector<std::string> names;
    for (const auto& path : outcome.failed) names.push_back(name_in_root(path, outcome.root));
    const std::string list = name_list(names, room);
    room = room > text_length(list) ? room - text_length(list) : 0;
    paragraphs.push_back(failed_head + list);
  }
  if (!outcome.kept_entries.empty()) {
    std::vector<std::string> names;
    for (const auto& path : outcome.kept_entries) names.push_back(path_text(path.filename()));
    paragraphs.push_back(kept_head + name_list(names, room));
  }
  std::string text;
  for (const auto& paragraph : paragraphs) {
    if (!text.empty()) text += "\n\n";
    text += paragraph;
  }
  return text;
}

}  // namespace

std::string service_key_left_text(platform::ServiceKeyLeft left) {
  constexpr std::string_view kWhere =
      " Лаунчеру он больше не нужен: удалить его можно в программе «Пароли и ключи» (запись "
      "«Veldoran launcher session protection»).";
  switch (left) {
    case platform::ServiceKeyLeft::Nothing:
      return "";
    case platform::ServiceKeyLeft::InLockedKeyring:
      return "Ключ лаунчера остался в связке ключей: она заблокирована, а удаление без окна не "
             "спрашивает пароль от неё." +
             std::string(kWhere);
    case platform::ServiceKeyLeft::PromptClosed:
      // The keyring does not tell a cancel from a prompt window that went away (its prompter
      // ended): what is known is that no password came.
      return "Ключ лаунчера остался в связке ключей: её окно закрылось без пароля, и она не "
             "открылась." +
             std::string(kWhere);
    case platform::ServiceKeyLeft::Unknown:
      return "Связка ключей не ответила: ключ лаунчера мог остаться в ней." + std::string(kWhere);
  }
  return "";
}

platform::ServiceKeyLeft forget_locked_service_key(const UninstallPlaces& places,
                                                   std::function<void(bool)> on_prompt) {
  const platform::ServiceKeyLeft left =
      platform::forget_service_key({.allowed = true, .on_prompt = std::move(on_prompt)});
  // The key file went with the removal; the note beside it goes only with the key.
  if (places.key_file) ::rmdir(places.key_file->parent_path().c_str());
  return left;
}

std::string uninstall_result_text(UninstallMode mode, const UninstallOutcome& outcome) {
  std::string text = removal_text(mode, outcome);
  if (const std::string key = service_key_left_text(outcome.service_key_left); !key.empty()) {
    text += "\n\n" + key;
  }
  return text;
}

UninstallOutcome run_uninstall(const UninstallPlaces& places, UninstallMode mode,
                               const ReportSink& log) {
  UninstallOutcome outcome;
  const fs::path root = real_parent(places.root);
  outcome.root = root;
  outcome.kept_game_folders = existing_folders(places.game_folders);
  const auto& keep = outcome.kept_game_folders;
  // Logged first: a line written after the root went would make its "updates" folder again.
  for (const auto& folder : keep) log("game folder kept: " + folder.string());
  if (places.starter) platform::stop_processes({*places.starter}, kStarterGrace);
  kill_launcher_processes(root);
  for (const auto& shortcut : places.shortcuts) remove_file_quietly(shortcut);
  if (places.registry_store) {
    // Anything but a file at the store's name is left as it stands, and the removal goes on.
    if (auto removed = platform::Registry(*places.registry_store).remove_key(kUninstallKey);
        !removed) {
      log("registry store left alone: " + places.registry_store->string() + ": " +
          removed.error().message());
    }
  }

  if (mode == UninstallMode::Everything) {
    if (places.data_dir) {
      // Only a real folder: a link there is not the launcher's to follow.
      if (const fs::path data = real_parent(*places.data_dir); is_real_dir(data)) {
        (void)remove_keeping(data, keep, outcome.failed);
      }
      log("settings removed: " + places.data_dir->string());
    }
    // The saved login went with the data folder; the key that protected it has nothing left to
    // open. The keyring's first: the note that it kept the key lies beside the key file.
    if (places.forget_service_key) {
      outcome.service_key_left = platform::forget_service_key({});
      if (outcome.service_key_left != platform::ServiceKeyLeft::Nothing) {
        log("keyring key kept: the keyring is locked or did not answer");
      }
    }
    if (places.key_file) {
      remove_file_quietly(*places.key_file);
      ::rmdir(places.key_file->parent_path().c_str());
    }
    std::vector<fs::path> failed;
    outcome.kept_entries = remove_install_entries(root, keep, log, failed);
    // The script tries the entries once more; a root it could not list is never handed on.
    for (const auto& path : failed) {
      if (path != root) outcome.deferred.push_back(path);
    }
    outcome.failed.insert(outcome.failed.end(), failed.begin(), failed.end());
  } else {
    outcome.deferred = remove_launcher_entries(root, keep, log, outcome.failed);
  }

  if (!outcome.deferred.empty()) {
    if (auto handed = schedule_self_delete(outcome.deferred, places.temp_dir, places.wait_pid)) {
      outcome.script = handed->script;
      if (handed->script) log("scheduled delete via " + handed->script->string());
      // What the script could not tell from an entry made in its place later stays for good,
      // and the result says so.
      for (const auto& path : handed->left) {
        std::erase(outcome.deferred, path);
        if (!entry_present(path)) continue;
        log("left " + path.string() + ": not to be told from an entry made there later");
        if (std::find(outcome.failed.begin(), outcome.failed.end(), path) == outcome.failed.end()) {
          outcome.failed.push_back(path);
        }
      }
    }
  }
  // Last: the root's parents are empty only once the root has gone.
  remove_made_folders(
      places.registry_store, root,
      mode == UninstallMode::Everything ? RootAfterRemoval::Gone : RootAfterRemoval::Stays);
  std::sort(outcome.failed.begin(), outcome.failed.end());
  std::error_code ec;
  outcome.root_remains = fs::exists(fs::symlink_status(root, ec));
  return outcome;
}

}  // namespace veldoran::core::update
