#include "core/update/made_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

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

void note(const std::vector<fs::path>& folders, const fs::path& note_store) {
  platform::RegistryValues values;
  for (const auto& folder : folders) values.emplace_back(folder.string(), std::uint32_t{1});
  // An unwritten note leaves the folders behind, empty: the install goes on without it.
  (void)platform::Registry(note_store).set_values(kMadeFoldersKey, values);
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

}  // namespace

Result<void> make_noted_folders(const fs::path& folder, const std::optional<fs::path>& note_store) {
  auto missing = missing_folders(folder);
  if (!missing) return fail(missing.error());
  if (missing->empty()) return {};
  std::vector<fs::path> to_note = *missing;
  if (note_store) {
    // The note's own store may need a folder made too; it is noted with the rest.
    auto store_folders = missing_folders(
        note_store->parent_path().empty() ? fs::path(".") : note_store->parent_path());
    if (store_folders) to_note.insert(to_note.end(), store_folders->begin(), store_folders->end());
    // Noted before they are made: a run killed in between leaves a note of folders that are not
    // there (which the removal passes over), never a folder of ours that no note names.
    note(to_note, *note_store);
  }
  for (const auto& made : *missing) {
    if (::mkdir(made.c_str(), 0777) != 0 && (errno != EEXIST || !is_folder(made))) {
      return fail(CoreError::io_from_errno());
    }
  }
  return {};
}

void remove_made_folders(const std::optional<fs::path>& note) {
  if (!note) return;
  platform::Registry store(*note);
  const auto noted = store.values(kMadeFoldersKey);
  if (!noted) return;
  // The note goes first: the store's own folder may be among the noted ones.
  (void)store.remove_key(kMadeFoldersKey);
  const std::vector<fs::path> own = users_own_folders();
  std::vector<fs::path> folders;
  for (const auto& [name, value] : *noted) {
    const fs::path folder(name);
    // Only the form folders are noted in; anything else was not written by us.
    if (folder_form(folder) != folder) continue;
    if (std::find(own.begin(), own.end(), folder) != own.end()) continue;
    folders.push_back(folder);
  }
  // A folder sorts before everything below it: from the back, each one's contents go first.
  std::sort(folders.begin(), folders.end());
  // Only an empty folder is removed (a link is not one): one that holds anything stays.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) ::rmdir(it->c_str());
}

}  // namespace veldoran::core::update
