#include "core/update/root_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/common/fs_util.h"
#include "core/common/text_util.h"
#include "core/settings/layout.h"
#include "core/settings/mc_root.h"
#include "core/update/install_root.h"
#include "core/update/made_folders.h"
#include "core/update/package_names.h"
#include "core/update/root_leftovers.h"
#include "core/update/self_install.h"
#include "core/update/update_log.h"
#include "platform/folders.h"
#include "platform/program_files.h"
#include "platform/registry.h"
#include "platform/running_program.h"

namespace veldoran::core::update {

namespace fs = std::filesystem;

namespace {

// The path without trailing separators: "root/" would otherwise follow a link named "root".
fs::path without_trailing_separator(fs::path p) {
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

// `entry` is the running program itself: one file, whatever the names.
bool is_running_program(const fs::path& entry, const std::optional<fs::path>& running_program) {
  if (!running_program) return false;
  struct stat a {};
  struct stat b {};
  if (::lstat(entry.c_str(), &a) != 0 || !S_ISREG(a.st_mode)) return false;
  if (::stat(running_program->c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A build folder whose program is a program of ours: what the legacy rule takes as evidence.
bool is_legacy_build(const fs::path& folder) {
  return is_build_folder(folder) && is_program_of_ours(program_in(folder));
}

// The build folder "app-current" links to, when it is one directly inside the root (a build of
// an earlier install: its program is a program of ours).
std::optional<fs::path> linked_build(const fs::path& root) {
  const fs::path current = app_current_path(root);
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(current, ec))) return std::nullopt;
  const fs::path target = fs::canonical(current, ec);
  if (ec) return std::nullopt;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec || target.parent_path() != real_root || !is_legacy_build(target)) return std::nullopt;
  return target;
}

// The JSON object in the regular file (not a link) `file`, when it holds no key but `keys`, each
// a string; nothing for anything else. A small record of ours never holds more.
std::optional<nlohmann::json> object_of_keys(const fs::path& file,
                                             std::initializer_list<std::string_view> keys) {
  constexpr std::uint64_t kMaxBytes = 64 * 1024;
  if (!is_regular_entry(file)) return std::nullopt;
  auto text = read_regular_file(file, kMaxBytes);
  if (!text) return std::nullopt;
  auto doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string() || std::find(keys.begin(), keys.end(), key) == keys.end()) {
      return std::nullopt;
    }
  }
  return doc;
}

// The version "current.json" names, when the file is one an install of ours wrote: a valid
// record (current.json's own strict reading) holding nothing but `version` and `updatedAt`.
std::optional<std::string> our_current_version(const fs::path& root) {
  if (!object_of_keys(root / kCurrentJsonName, {"version", "updatedAt"})) return std::nullopt;
  return read_current_version(root);
}

// What the launcher's first start writes there: "engine", "installRoot", "version".
bool is_our_bootstrap_config(const fs::path& file) {
  return object_of_keys(file, {"engine", "installRoot", "version"}).has_value();
}

// A program of ours at `name` in the root: `Update` or `Uninstall`, the running program itself
// or a program of ours (`is_program_of_ours`), never a script or a link of that name.
bool is_our_program_entry(const fs::path& entry, const std::optional<fs::path>& running_program) {
  const std::string name = entry.filename().string();
  if (name != kUpdaterExeName && name != kUninstallerExeName) return false;
  return is_running_program(entry, running_program) || is_program_of_ours(entry);
}

// What a look at every entry of a folder without a record tells.
struct FolderShapes {
  // The first entry (in the order a file manager shows them) that no run of ours makes there:
  // anything but the programs (below), an "updates" folder of ours and what runs of ours that
  // were cut short left. Nothing when there is none.
  std::optional<std::string> foreign;
  // An entry only a run of ours leaves is there: an "updates" folder of ours, a temporary.
  bool left_by_run = false;
  // The folder could not be listed whole: nothing above can be told.
  bool unreadable = false;
};

// The programs a folder without a record may hold: for removing, programs of ours
// (`is_our_program_entry`: what a run cut short or a removal left); for a new root, only the
// `Update` being run (another program there is the player's copy, theirs to keep).
FolderShapes look_at_entries(const fs::path& folder, RootUse use,
                             const std::optional<fs::path>& running_program) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  FolderShapes shapes;
  if (ec) {
    shapes.unreadable = true;
    return shapes;
  }
  // The one the player is told about is the first they see.
  std::sort(names.begin(), names.end(), mc::shown_before);
  for (const auto& name : names) {
    const fs::path entry = folder / name;
    if (use == RootUse::Remove
            ? is_our_program_entry(entry, running_program)
            : name == kUpdaterExeName && is_running_program(entry, running_program)) {
      continue;
    }
    if ((name == kUpdatesDirName && holds_only_our_updates(entry)) ||
        (root_temporary_writer(name) && !is_real_dir(entry))) {
      shapes.left_by_run = true;
      continue;
    }
    if (!shapes.foreign) shapes.foreign = name;
  }
  return shapes;
}

// Why a folder without a record may not become a new root: it holds something of the player's
// (named), or it cannot be looked at whole. Nothing when it may.
std::optional<Unfit> first_foreign_entry(const fs::path& folder,
                                         const std::optional<fs::path>& running_program) {
  const FolderShapes shapes = look_at_entries(folder, RootUse::Deploy, running_program);
  if (shapes.unreadable) return Unfit{Unfit::Why::Unreadable, {}};
  if (shapes.foreign) return Unfit{Unfit::Why::OtherFiles, *shapes.foreign};
  return std::nullopt;
}

// Why the folder (links resolved) is never a root; nothing when it may be one.
std::optional<Unfit> protected_reason(const fs::path& real, const ProtectedFolders& folders) {
  using Why = Unfit::Why;
  if (real == real.root_path()) return Unfit{Why::FileSystemRoot, {}};
  for (const auto& home : folders.homes) {
    if (home.empty()) continue;
    const fs::path real_home = canonical_or_absolute(home);
    if (real == real_home) return Unfit{Why::Home, {}};
    if (is_same_or_above(real, real_home)) return Unfit{Why::AboveHome, {}};
  }
  for (const auto& folder : folders.user_folders) {
    if (!folder.empty() && real == canonical_or_absolute(folder)) {
      return Unfit{Why::PlayersFolder, path_text(real.filename())};
    }
  }
  return std::nullopt;
}

// Ours: a valid record, an install an earlier build made, or, to remove it, a folder without a
// record holding nothing but what runs of ours leave, something only a run leaves among it: what
// a removal or a run cut short left behind is taken away by the next removal, not left for good.
// (A new root may hold such things too: `first_foreign_entry`.)
bool is_ours(const fs::path& real, RootUse use, const std::optional<fs::path>& running_program) {
  const auto record = read_install_record(real);
  if (record.state == RecordFile::State::Valid) return true;
  if (holds_launcher_install(real)) return true;
  if (use != RootUse::Remove || record.state != RecordFile::State::Missing) return false;
  const FolderShapes shapes = look_at_entries(real, RootUse::Remove, running_program);
  return !shapes.unreadable && !shapes.foreign && shapes.left_by_run;
}

}  // namespace

namespace {

// A regular file (not a link) its owner may run.
bool is_runnable_file(const fs::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

}  // namespace

bool is_build_folder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return false;
  return is_runnable_file(program_in(folder));
}

bool is_program_of_ours(const fs::path& file) {
  return is_runnable_file(file) && platform::carries_program_mark(file);
}

namespace {

using FileKind = fs::file_type;

// The tree below `folder` as relative path → kind and, for files, size; links and special files
// make it no tree of ours (nothing). A tree far larger than a build is not one either.
std::optional<std::map<fs::path, std::pair<FileKind, std::uintmax_t>>> build_tree(
    const fs::path& folder) {
  constexpr std::size_t kMaxEntries = 20'000;
  std::map<fs::path, std::pair<FileKind, std::uintmax_t>> tree;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    const FileKind kind = it->symlink_status(ec).type();
    if (ec || (kind != FileKind::directory && kind != FileKind::regular)) return std::nullopt;
    const std::uintmax_t size = kind == FileKind::regular ? it->file_size(ec) : 0;
    if (ec || tree.size() == kMaxEntries) return std::nullopt;
    tree.emplace(it->path().lexically_relative(folder), std::pair{kind, size});
  }
  if (ec) return std::nullopt;
  return tree;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  auto first = read_regular_file(a, 512ull << 20);
  auto second = read_regular_file(b, 512ull << 20);
  return first && second && *first == *second;
}

}  // namespace

bool is_plain_copy_of(const fs::path& copy, const fs::path& build) {
  if (!is_build_folder(copy) || !is_build_folder(build)) return false;
  const auto copied = build_tree(copy);
  const auto original = build_tree(build);
  if (!copied || !original) return false;
  for (const auto& [relative, kind_size] : *copied) {
    const auto match = original->find(relative);
    if (match == original->end() || match->second != kind_size) return false;
    if (kind_size.first == FileKind::regular && !same_bytes(copy / relative, build / relative)) {
      return false;
    }
  }
  return true;
}

bool holds_launcher_install(const fs::path& root) {
  const auto version = our_current_version(root);
  if (!version || !is_safe_version_text(*version)) return false;
  if (is_legacy_build(app_version_dir(root, *version))) return true;
  // A link counts only when it names a build of this root, not a folder anywhere else.
  return linked_build(root).has_value();
}

bool holds_nothing_of_the_players(const fs::path& folder,
                                  const std::optional<fs::path>& running_program) {
  if (holds_launcher_install(folder)) return true;
  const FolderShapes shapes = look_at_entries(folder, RootUse::Remove, running_program);
  return !shapes.unreadable && !shapes.foreign;
}

EntryNames legacy_entries(const fs::path& root) {
  EntryNames names;
  if (!holds_launcher_install(root)) return names;
  names.insert(std::string(kCurrentJsonName));
  std::optional<fs::path> named_build;
  if (const auto version = our_current_version(root)) {
    const fs::path build = app_version_dir(root, *version);
    if (is_legacy_build(build)) {
      names.insert(build.filename().string());
      named_build = build;
    }
  }
  const fs::path current = app_current_path(root);
  if (const auto build = linked_build(root)) {
    names.insert(std::string(kAppCurrentName));
    names.insert(build->filename().string());
  } else if (named_build && is_real_dir(current) && is_plain_copy_of(current, *named_build)) {
    names.insert(std::string(kAppCurrentName));
  }
  for (std::string_view program : {kUpdaterExeName, kUninstallerExeName}) {
    if (is_program_of_ours(root / program)) names.insert(std::string(program));
  }
  if (holds_only_our_updates(root / kUpdatesDirName)) names.insert(std::string(kUpdatesDirName));
  if (is_our_bootstrap_config(root / kBootstrapConfigName)) {
    names.insert(std::string(kBootstrapConfigName));
  }
  return names;
}

EntryNames adoptable_entries(const fs::path& root, const std::optional<fs::path>& running_program) {
  EntryNames names = legacy_entries(root);
  for (std::string_view program : {kUpdaterExeName, kUninstallerExeName}) {
    if (is_our_program_entry(root / program, running_program)) names.insert(std::string(program));
  }
  if (holds_only_our_updates(root / kUpdatesDirName)) names.insert(std::string(kUpdatesDirName));
  return names;
}

bool entry_still_ours(const fs::path& root, const std::string& name) {
  const fs::path entry = root / name;
  struct stat st {};
  if (::lstat(entry.c_str(), &st) != 0) return errno == ENOENT;
  if (name == kAppCurrentName) {
    if (S_ISLNK(st.st_mode)) return true;
    if (!S_ISDIR(st.st_mode)) return false;
    // The plain copy of one of the builds the record names.
    for (const auto& recorded : read_install_record(root).names) {
      if (recorded.starts_with(kAppFolderPrefix) && recorded != kAppCurrentName &&
          is_real_dir(root / recorded) && is_plain_copy_of(entry, root / recorded)) {
        return true;
      }
    }
    return false;
  }
  if (name == kUpdatesDirName || name == "app.next" || name.starts_with(kAppFolderPrefix)) {
    return S_ISDIR(st.st_mode);
  }
  if (name == kCurrentJsonName || name == kBootstrapConfigName || name == kUpdaterExeName ||
      name == kUninstallerExeName) {
    return S_ISREG(st.st_mode);
  }
  return true;
}

Result<EntryNames> claim_entries(const fs::path& root, const std::vector<std::string>& names,
                                 const std::optional<fs::path>& running_program) {
  return add_entries(
      root, names, [&] { return adoptable_entries(root, running_program); }, entry_still_ours);
}

std::vector<std::string> deploy_entry_names() {
  return {std::string(kUpdatesDirName), "app.next", std::string(kAppCurrentName),
          std::string(kCurrentJsonName)};
}

std::vector<std::string> launcher_entry_names() {
  return {std::string(kUpdatesDirName), std::string(kAppCurrentName),
          std::string(kCurrentJsonName)};
}

std::optional<std::string> first_taken_name(const fs::path& root,
                                            const std::vector<std::string>& names,
                                            const std::optional<fs::path>& running_program) {
  const RecordFile record = read_install_record(root);
  if (record.state == RecordFile::State::Foreign) return std::string(kInstallRecordName);
  std::optional<EntryNames> adoptable;
  auto provably_ours = [&](const std::string& name) {
    if (!adoptable) adoptable = adoptable_entries(root, running_program);
    return adoptable->contains(name);
  };
  for (const auto& name : names) {
    if (!entry_present(root / name)) continue;
    const bool recorded = record.state == RecordFile::State::Valid ? record.names.contains(name)
                                                                   : provably_ours(name);
    if (recorded ? !entry_still_ours(root, name) : !provably_ours(name)) return name;
  }
  return std::nullopt;
}

ProtectedFolders user_protected_folders() {
  return {platform::home_folders(), platform::user_folders()};
}

RootRules user_root_rules() {
  return {user_protected_folders(), compute_layout().install_root, platform::running_program_path(),
          platform::Registry::user_store()};
}

namespace {

// `check_install_root` with the reason of a refusal.
std::expected<fs::path, Unfit> classify_root(const fs::path& root, RootUse use,
                                             const RootRules& rules) {
  using Why = Unfit::Why;
  auto unfit = [](Why why, std::string detail = {}) {
    return std::unexpected(Unfit{why, std::move(detail)});
  };
  const fs::path named = without_trailing_separator(root);
  if (named.empty()) return unfit(Why::Unreadable);
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(named, ec);
  // Only a folder known to be missing is a new one; one that cannot be looked at is not.
  const bool exists = status.type() != fs::file_type::not_found;
  if (exists && ec) return unfit(Why::Unreadable);
  const bool link = fs::is_symlink(status);
  if (link && use == RootUse::Remove) return unfit(Why::Link);
  if (!exists && use == RootUse::Remove) return unfit(Why::NotOurs);
  // A new root is made where its nearest existing parent really lies.
  fs::path real = canonical_or_absolute(named);
  if (exists) {
    real = fs::canonical(named, ec);
    if (ec) return unfit(Why::Unreadable);
    if (!fs::is_directory(fs::symlink_status(real, ec))) return unfit(Why::NotAFolder);
  }
  if (auto reason = protected_reason(real, rules.protected_folders)) {
    return std::unexpected(std::move(*reason));
  }
  if (exists && is_ours(real, use, rules.running_program)) return real;
  if (use == RootUse::Remove) return unfit(Why::NotOurs);
  if (rules.usual_root && real == canonical_or_absolute(*rules.usual_root)) return real;
  // A link names another folder: only one that is ours (or the usual root) is taken through it.
  if (link) return unfit(Why::Link);
  if (!exists) return real;
  if (auto foreign = first_foreign_entry(real, rules.running_program)) {
    return std::unexpected(std::move(*foreign));
  }
  return real;
}

CoreError unrecognised(const fs::path& root) {
  return CoreError::message("папка установки не распознана: " + root.string());
}

}  // namespace

std::string unfit_reason(const Unfit& unfit) {
  using Why = Unfit::Why;
  switch (unfit.why) {
    case Why::FileSystemRoot:
      return "это корень файловой системы";
    case Why::Home:
      return "это домашняя папка";
    case Why::AboveHome:
      return "в ней лежат домашние папки";
    case Why::PlayersFolder:
      return "это ваша папка «" + unfit.detail + "»";
    case Why::NotAFolder:
      return "это файл, а не папка";
    case Why::Unreadable:
      return "её не удалось прочитать";
    case Why::Link:
      return "это ссылка на другую папку";
    case Why::OtherFiles:
      return "в ней есть другие файлы, например «" + unfit.detail + "»";
    case Why::NameTaken:
      return "в ней уже есть чужой «" + unfit.detail + "»";
    case Why::NotOurs:
      break;
  }
  return "в ней нет лаунчера Veldoran";
}

Result<fs::path> check_install_root(const fs::path& root, RootUse use, const RootRules& rules) {
  auto real = classify_root(root, use, rules);
  if (!real) return fail(unrecognised(root));
  return *real;
}

std::expected<fs::path, Unfit> deploy_verdict(
    const fs::path& root, const RootRules& rules,
    const std::optional<std::vector<std::string>>& writes) {
  auto real = classify_root(root, RootUse::Deploy, rules);
  if (!real) return real;
  if (auto taken =
          first_taken_name(*real, writes.value_or(deploy_entry_names()), rules.running_program)) {
    return std::unexpected(Unfit{Unfit::Why::NameTaken, std::move(*taken)});
  }
  return real;
}

Result<fs::path> check_deploy_root(const fs::path& root, const RootRules& rules,
                                   const std::optional<std::vector<std::string>>& writes) {
  auto verdict = deploy_verdict(root, rules, writes);
  if (verdict) return std::move(*verdict);
  if (verdict.error().why != Unfit::Why::NameTaken) return fail(unrecognised(root));
  // The name in the folder as it really lies (the check passed: its links resolve).
  return fail(
      name_taken(canonical_or_absolute(without_trailing_separator(root)), verdict.error().detail));
}

Result<HeldRoot> hold_install_root(const fs::path& root, RootUse use, const RootRules& rules,
                                   std::chrono::milliseconds wait,
                                   const std::optional<std::vector<std::string>>& writes) {
  auto check = [&]() {
    return use == RootUse::Deploy ? check_deploy_root(root, rules, writes)
                                  : check_install_root(root, use, rules);
  };
  auto real = check();
  if (!real) return fail(real.error());
  // A new root and the parents it needs are made here, each noted for `Uninstall`.
  NotedFolders made;
  if (use == RootUse::Deploy) {
    auto noted = make_noted_folders(*real, rules.folder_note, *real);
    if (!noted) return fail(noted.error());
    made = std::move(*noted);
  }
  // A refusal below leaves no folder made for it.
  auto refused = [&made](CoreError error) {
    give_back_noted_folders(made);
    return fail(std::move(error));
  };
  auto lock = RootLock::acquire(*real, wait);
  if (!lock) return refused(lock.error());
  // What the holder before us did to the root counts: checked again under the lock.
  auto again = check();
  if (!again) return refused(again.error());
  if (*again != *real) return refused(CoreError::message(std::string(kRootBusyText)));
  sweep_leftovers(*real);
  RecordFile record_before = read_install_record(*real);
  const bool updates_there = entry_present(*real / kUpdatesDirName);
  if (auto taken = claim_entries(*real, {}, rules.running_program); !taken) {
    return refused(taken.error());
  }
  return HeldRoot{std::move(*real), std::move(*lock), std::move(made), std::move(record_before),
                  updates_there};
}

Result<fs::path> take_install_root(const fs::path& root, RootUse use, const RootRules& rules,
                                   const std::optional<std::vector<std::string>>& writes) {
  auto held = hold_install_root(root, use, rules, std::chrono::seconds(30), writes);
  if (!held) return fail(held.error());
  return std::move(held->root);
}

}  // namespace veldoran::core::update
