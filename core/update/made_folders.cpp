#include "core/update/made_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/common/fs_util.h"
#include "core/update/install_record.h"
#include "platform/file_system.h"
#include "platform/folders.h"
#include "platform/registry.h"

namespace veldoran::core::update {

namespace fs = std::filesystem;

namespace {

// Absolute and normal, without a trailing separator: the form a folder is noted in.
std::optional<fs::path> folder_form(const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::absolute(folder, ec).lexically_normal();
  if (ec || p.empty()) return std::nullopt;
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The missing folders of `folder`, the outermost first.
Result<std::vector<fs::path>> missing_folders(const fs::path& folder) {
  const auto target = folder_form(folder);
  if (!target) return fail(CoreError::io(std::make_error_code(std::errc::invalid_argument)));
  std::vector<fs::path> missing;
  for (fs::path p = *target;; p = p.parent_path()) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) {
      if (p == *target && !S_ISDIR(st.st_mode) && !is_folder(p)) {
        return fail(CoreError::io(std::make_error_code(std::errc::not_a_directory)));
      }
      break;
    }
    if (errno != ENOENT) return fail(CoreError::io_from_errno());
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  std::reverse(missing.begin(), missing.end());
  return missing;
}

// The file system a root's note names: its device number and, where the file system gives one
// that tells it from another mounted in its place, its own id (platform/file_system.h).
struct FileSystem {
  std::optional<std::string> device;
  std::optional<std::string> id;
  bool operator==(const FileSystem&) const = default;
};

// The file system the folder is on, or would be on once made: that of the nearest folder at or
// above it that is there. No device when one on the way cannot be looked at.
FileSystem file_system_of(const fs::path& folder) {
  for (fs::path p = folder;; p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      return {std::to_string(st.st_dev), platform::file_system_id(p)};
    }
    if (errno != ENOENT || p == p.parent_path()) return {};
  }
}

// The text value `name` of a note, when it has one.
std::optional<std::string> noted_text(const platform::RegistryValues& values,
                                      std::string_view name) {
  for (const auto& [value_name, value] : values) {
    if (value_name == name) {
      if (const auto* text = std::get_if<std::string>(&value)) return *text;
    }
  }
  return std::nullopt;
}

FileSystem noted_file_system(const platform::RegistryValues& values) {
  return {noted_text(values, kNotedDeviceName), noted_text(values, kNotedFileSystemName)};
}

void add_file_system_values(platform::RegistryValues& values, const FileSystem& file_system) {
  if (file_system.device) {
    values.emplace_back(std::string(kNotedDeviceName), *file_system.device);
  }
  if (file_system.id) values.emplace_back(std::string(kNotedFileSystemName), *file_system.id);
}

// Notes the folders under `key`, and a root's file system (`file_system`); a root's note is
// written also with no folder. `noted`: the note as the store holds it now.
void note(const std::vector<fs::path>& folders, const fs::path& note_store, std::string_view key,
          const std::optional<platform::RegistryValues>& noted,
          const std::optional<FileSystem>& file_system) {
  platform::RegistryValues values;
  for (const auto& folder : folders) {
    const bool named = std::any_of(values.begin(), values.end(), [&](const auto& value) {
      return value.first == folder.string();
    });
    if (!named) values.emplace_back(folder.string(), std::uint32_t{1});
  }
  platform::Registry store(note_store);
  const std::optional<FileSystem> before =
      noted ? std::optional(noted_file_system(*noted)) : std::nullopt;
  // Nothing to add to a note that is there: the store is not rewritten at every start. A note an
  // earlier build wrote gains the file system's id here.
  if (values.empty() && before && (!file_system || *before == *file_system)) return;
  if (file_system) add_file_system_values(values, *file_system);
  // An unwritten note leaves the folders behind, empty: the install goes on without it.
  (void)store.set_values(key, values);
  // Values not written stay as they were: an id the file system no longer gives goes.
  if (file_system && !file_system->id && before && before->id) {
    (void)store.remove_values(key, {std::string(kNotedFileSystemName)});
  }
}

// The home folder and the user's own folders, in the form folders are noted in.
std::vector<fs::path> users_own_folders() {
  std::vector<fs::path> own;
  for (const auto& list : {platform::home_folders(), platform::user_folders()}) {
    for (const auto& folder : list) {
      if (auto form = folder_form(folder)) own.push_back(*form);
    }
  }
  return own;
}

// A real folder at the path itself: a link put where a noted folder was is not ours.
bool is_folder_entry(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One note as read: whether its key is there, the names as written, the folders they name in the
// form we note them in (other names were not written by us), and a root's file system.
struct Note {
  bool present = false;
  std::vector<std::string> names;
  std::set<fs::path> folders;
  FileSystem file_system;
};

Note read_note(const platform::Registry& store, std::string_view key) {
  Note note;
  const auto values = store.values(key);
  if (!values) return note;
  note.present = true;
  note.file_system = noted_file_system(*values);
  for (const auto& [name, value] : *values) {
    note.names.push_back(name);
    const fs::path folder(name);
    if (folder_form(folder) == folder) note.folders.insert(folder);
  }
  return note;
}

platform::RegistryValues note_values(const std::set<fs::path>& folders,
                                     const FileSystem& file_system) {
  platform::RegistryValues values;
  for (const auto& folder : folders) values.emplace_back(folder.string(), std::uint32_t{1});
  add_file_system_values(values, file_system);
  return values;
}

// The note's key becomes exactly `folders` and its file system (written before the rest is taken
// out, so that no folder that stays is unnoted meanwhile); no folders: the key goes, unless it is
// to be kept.
void rewrite_note(platform::Registry& store, std::string_view key, const Note& before,
                  const std::set<fs::path>& folders, bool keep_key = false) {
  if (folders.empty() && !keep_key) {
    if (before.present) (void)store.remove_key(key);
    return;
  }
  (void)store.set_values(key, note_values(folders, before.file_system));
  const auto kept = [&](const std::string& name) {
    return folders.contains(fs::path(name)) ||
           (before.file_system.device && name == kNotedDeviceName) ||
           (before.file_system.id && name == kNotedFileSystemName);
  };
  std::vector<std::string> dropped;
  for (const auto& name : before.names) {
    if (!kept(name)) dropped.push_back(name);
  }
  if (!dropped.empty()) (void)store.remove_values(key, dropped);
}

const std::string& root_key_prefix() {
  static const std::string prefix = std::string(kMadeFoldersKey) + "\\";
  return prefix;
}

// Whether the root of a note is gone for good: its path is missing (ENOENT, nothing else: an
// unreadable parent tells nothing), and the nearest folder above it that is there is provably on
// the file system the note names: the same device and the same id of the file system's own. A
// root on a disk that is not mounted now is missing too, but the folder above it is then on
// another file system, and so it is when another disk is mounted in its place, which may well be
// given the same device number. A note that names no id never tells that its root is gone: the
// file system gave none to tell it by, or an earlier build wrote the note (one that names no
// device either, or only the device). Such a note stays, and with it the empty folders it names:
// an empty folder left is a small thing, one of the player's removed on another disk is not. The
// note of a root still installed gains the id at the next deployment into it.
bool root_is_gone(const fs::path& root, const Note& note) {
  if (!note.file_system.device || !note.file_system.id) return false;
  struct stat st {};
  if (::lstat(root.c_str(), &st) == 0 || errno != ENOENT) return false;
  return file_system_of(root) == note.file_system;
}

// The other roots' notes whose roots are gone (`root_is_gone`), by key.
std::vector<std::pair<std::string, Note>> notes_of_gone_roots(const platform::Registry& store,
                                                              std::string_view own_key) {
  std::vector<std::pair<std::string, Note>> gone;
  for (const auto& key : store.keys()) {
    if (key == own_key || !key.starts_with(root_key_prefix())) continue;
    Note note = read_note(store, key);
    if (root_is_gone(fs::path(key.substr(root_key_prefix().size())), note)) {
      gone.emplace_back(key, std::move(note));
    }
  }
  return gone;
}

// Whether the store holds anything of an install of ours but the notes being rewritten: a key
// that is no note of made folders, or another root's note whose root is not gone.
bool other_install_left(const platform::Registry& store, std::string_view own_key,
                        const std::vector<std::pair<std::string, Note>>& gone) {
  for (const auto& key : store.keys()) {
    if (key == own_key || key == kMadeFoldersKey) continue;
    if (std::none_of(gone.begin(), gone.end(), [&](const auto& g) { return g.first == key; })) {
      return true;
    }
  }
  return false;
}

// Removes each folder that is empty, the deepest first.
void remove_empty(const std::set<fs::path>& folders) {
  // A folder sorts before everything below it: from the back, each one's contents go first.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) ::rmdir(it->c_str());
}

}  // namespace

std::string made_folders_key(const fs::path& root) {
  return root_key_prefix() + folder_form(root).value_or(root).string();
}

Result<NotedFolders> make_noted_folders(const fs::path& folder,
                                        const std::optional<fs::path>& note_store,
                                        const std::optional<fs::path>& root) {
  auto missing = missing_folders(folder);
  if (!missing) return fail(missing.error());
  NotedFolders noted;
  if (note_store) {
    std::vector<fs::path> to_note = *missing;
    // The note's own store may need a folder made too; it is noted with the rest.
    auto store_folders = missing_folders(
        note_store->parent_path().empty() ? fs::path(".") : note_store->parent_path());
    if (store_folders) {
      to_note.insert(to_note.end(), store_folders->begin(), store_folders->end());
      noted.store_made = std::move(*store_folders);
    }
    // Noted before they are made: a run killed in between leaves a note of folders that are not
    // there (which the removal passes over), never a folder of ours that no note names. A root's
    // note is written also when nothing is made: it tells that the root is installed.
    std::optional<FileSystem> file_system;
    if (root) {
      noted.key = made_folders_key(*root);
      const FileSystem root_file_system = file_system_of(folder_form(*root).value_or(*root));
      if (root_file_system.device) file_system = root_file_system;
    } else if (!to_note.empty()) {
      noted.key = std::string(kMadeFoldersKey);
    }
    if (!noted.key.empty()) {
      noted.store = note_store;
      noted.note_before = platform::Registry(*note_store).values(noted.key);
      note(to_note, *note_store, noted.key, noted.note_before, file_system);
    }
  }
  for (const auto& made : *missing) {
    if (::mkdir(made.c_str(), 0777) == 0) {
      noted.made.push_back(made);
    } else if (errno != EEXIST || !is_folder(made)) {
      const CoreError error = CoreError::io_from_errno();
      give_back_noted_folders(noted);
      return fail(error);
    }
  }
  return noted;
}

void give_back_noted_folders(const NotedFolders& noted) {
  remove_empty({noted.made.begin(), noted.made.end()});
  if (noted.store) {
    platform::Registry store(*noted.store);
    const auto now = store.values(noted.key);
    const platform::RegistryValues before = noted.note_before.value_or(platform::RegistryValues{});
    auto was_there = [&](const std::string& name) {
      return std::any_of(before.begin(), before.end(),
                         [&](const auto& value) { return value.first == name; });
    };
    std::vector<std::string> added;
    bool folder_stays = false;
    for (const auto& [name, value] : now.value_or(platform::RegistryValues{})) {
      if (was_there(name)) continue;
      if (name == kNotedDeviceName || name == kNotedFileSystemName ||
          !is_folder_entry(fs::path(name))) {
        added.push_back(name);
        continue;
      }
      // The store's own folder holds the note itself: it stays noted only with the note.
      const bool store_folder = std::find(noted.store_made.begin(), noted.store_made.end(),
                                          fs::path(name)) != noted.store_made.end();
      folder_stays = folder_stays || !store_folder;
    }
    if (now && !noted.note_before && !folder_stays) {
      (void)store.remove_key(noted.key);
    } else if (now) {
      // A value written over (the file system's) is written back first, then the new names go.
      if (noted.note_before && !std::all_of(before.begin(), before.end(), [&](const auto& value) {
            return std::find(now->begin(), now->end(), value) != now->end();
          })) {
        (void)store.set_values(noted.key, before);
      }
      // A folder that stays keeps the note of the file system it is on.
      if (folder_stays) {
        std::erase(added, std::string(kNotedDeviceName));
        std::erase(added, std::string(kNotedFileSystemName));
      }
      if (!added.empty()) (void)store.remove_values(noted.key, added);
    }
  }
  remove_empty({noted.store_made.begin(), noted.store_made.end()});
}

void remove_made_folders(const std::optional<fs::path>& note_store, const fs::path& root_in,
                         RootAfterRemoval after) {
  if (!note_store) return;
  platform::Registry store(*note_store);
  const fs::path root = folder_form(root_in).value_or(root_in);
  const std::string own_key = made_folders_key(root);
  const Note own_note = read_note(store, own_key);
  const Note shared_note = read_note(store, kMadeFoldersKey);
  // The notes of roots gone without a removal of theirs (deleted by hand, or their removal cut
  // short once it had emptied them) go with this one.
  const auto gone = notes_of_gone_roots(store, own_key);
  // An empty note goes too: a store holding no more than that is no longer ours to keep.
  if (!own_note.present && !shared_note.present && gone.empty()) return;

  // The folders of these notes, less the home folder and the user's own ones (never ours, whoever
  // made them).
  const std::vector<fs::path> own = users_own_folders();
  std::vector<const Note*> notes{&own_note, &shared_note};
  for (const auto& g : gone) notes.push_back(&g.second);
  std::set<fs::path> folders;
  for (const auto* n : notes) {
    for (const auto& folder : n->folders) {
      if (std::find(own.begin(), own.end(), folder) == own.end()) folders.insert(folder);
    }
  }
  // The store's folder and those above it hold the store for as long as it has a key.
  const fs::path store_folder =
      folder_form(note_store->parent_path().empty() ? fs::path(".") : note_store->parent_path())
          .value_or(fs::path());
  std::set<fs::path> store_chain;
  // Noted folders that are, or hold, another root of ours (an earlier build noted every root in
  // the shared note): they keep their note whatever else goes.
  std::set<fs::path> other_roots;
  for (const auto& folder : folders) {
    if (is_same_or_above(folder, store_folder)) store_chain.insert(folder);
    if (folder != root && is_regular_entry(folder / kInstallRecordName)) {
      other_roots.insert(folder);
    }
  }
  std::set<fs::path> holding_roots;
  for (const auto& folder : folders) {
    for (const auto& other : other_roots) {
      if (is_same_or_above(folder, other)) holding_roots.insert(folder);
    }
  }

  std::set<fs::path> removable;
  for (const auto& folder : folders) {
    if (!store_chain.contains(folder) && !holding_roots.contains(folder)) removable.insert(folder);
  }
  remove_empty(removable);

  // A root left holding only what is not ours is no install to keep notes for.
  const bool root_stays =
      after == RootAfterRemoval::Stays && is_regular_entry(root / kInstallRecordName);
  std::set<fs::path> own_after;
  std::set<fs::path> left_over;
  for (const auto& folder : folders) {
    if (store_chain.contains(folder) || !is_folder_entry(folder)) continue;
    if (root_stays && is_same_or_above(folder, root)) {
      own_after.insert(folder);
    } else {
      left_over.insert(folder);
    }
  }
  const bool still_needed = root_stays || other_install_left(store, own_key, gone);
  std::set<fs::path> shared_after;
  for (const auto& folder : left_over) {
    if (still_needed || holding_roots.contains(folder)) shared_after.insert(folder);
  }
  const bool store_stays = still_needed || !shared_after.empty();
  if (store_stays) {
    for (const auto& folder : store_chain) {
      if (is_folder_entry(folder)) shared_after.insert(folder);
    }
  }

  // A root that stays installed keeps its note, also an empty one.
  rewrite_note(store, own_key, own_note, own_after, root_stays);
  rewrite_note(store, kMadeFoldersKey, shared_note, shared_after);
  for (const auto& [key, note] : gone) rewrite_note(store, key, note, {});
  // Gone with its last key: the store's own folders, when empty, go after it.
  if (!store_stays) remove_empty(store_chain);
}

}  // namespace veldoran::core::update
