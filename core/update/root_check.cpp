#include "core/update/root_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "core/common/fs_util.h"
#include "core/settings/layout.h"
#include "core/update/install_root.h"
#include "core/update/made_folders.h"
#include "core/update/package_names.h"
#include "core/update/self_install.h"
#include "core/update/update_log.h"
#include "platform/folders.h"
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

// The build folder "app-current" links to, when it is one directly inside the root.
std::optional<fs::path> linked_build(const fs::path& root) {
  const fs::path current = app_current_path(root);
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(current, ec))) return std::nullopt;
  const fs::path target = fs::canonical(current, ec);
  if (ec) return std::nullopt;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec || target.parent_path() != real_root || !is_build_folder(target)) return std::nullopt;
  return target;
}

// Nothing in the folder but the running `Update` and a valid record. A folder that cannot be
// listed whole is not.
bool holds_only_update_and_record(const fs::path& folder,
                                  const std::optional<fs::path>& running_program) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == kInstallRecordName) {
      if (read_install_record(folder).state != RecordFile::State::Valid) return false;
    } else if (name != kUpdaterExeName || !is_running_program(it->path(), running_program)) {
      return false;
    }
  }
  return !ec;
}

bool is_protected(const fs::path& real, const ProtectedFolders& folders) {
  if (real == real.root_path()) return true;
  for (const auto& home : folders.homes) {
    if (!home.empty() && is_same_or_above(real, canonical_or_absolute(home))) return true;
  }
  for (const auto& folder : folders.user_folders) {
    if (!folder.empty() && real == canonical_or_absolute(folder)) return true;
  }
  return false;
}

// Ours: a valid record, or an install an earlier build made.
bool is_ours(const fs::path& real) {
  const auto record = read_install_record(real);
  if (record.state == RecordFile::State::Valid) return true;
  return holds_launcher_install(real);
}

}  // namespace

bool is_build_folder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return false;
  struct stat st {};
  const fs::path program = program_in(folder);
  return ::lstat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

bool holds_launcher_install(const fs::path& root) {
  const auto version = read_current_version(root);
  if (!version || !is_safe_version_text(*version)) return false;
  if (is_build_folder(app_version_dir(root, *version))) return true;
  const fs::path current = app_current_path(root);
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(current, ec))) return is_build_folder(current);
  // A link counts only when it names a build of this root, not a folder anywhere else.
  return linked_build(root).has_value();
}

EntryNames legacy_entries(const fs::path& root) {
  EntryNames names;
  if (!holds_launcher_install(root)) return names;
  names.insert(std::string(kCurrentJsonName));
  if (const auto version = read_current_version(root)) {
    const fs::path build = app_version_dir(root, *version);
    if (is_build_folder(build)) names.insert(build.filename().string());
  }
  const fs::path current = app_current_path(root);
  if (const auto build = linked_build(root)) {
    names.insert(std::string(kAppCurrentName));
    names.insert(build->filename().string());
  } else if (is_build_folder(current)) {
    names.insert(std::string(kAppCurrentName));
  }
  for (std::string_view program : {kUpdaterExeName, kUninstallerExeName}) {
    if (is_regular_entry(root / program)) names.insert(std::string(program));
  }
  if (is_real_dir(root / kUpdatesDirName)) names.insert(std::string(kUpdatesDirName));
  if (is_regular_entry(root / kBootstrapConfigName)) {
    names.insert(std::string(kBootstrapConfigName));
  }
  return names;
}

bool holds_only_our_log(const fs::path& folder) {
  if (!is_real_dir(folder)) return false;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  std::size_t entries = 0;
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (++entries > 1 || it->path().filename() != kUpdateLogName) return false;
  }
  if (ec || entries != 1 || !is_regular_entry(folder / kUpdateLogName)) return false;
  auto head = read_regular_file(folder / kUpdateLogName, 4096, OverLimit::KeepHead);
  if (!head) return false;
  const std::string_view first = std::string_view(*head).substr(0, head->find('\n'));
  return (first.starts_with("Update ") || first.starts_with("Uninstall ")) &&
         first.find(" start ") != std::string_view::npos;
}

EntryNames adoptable_entries(const fs::path& root, const std::optional<fs::path>& running_program) {
  EntryNames names = legacy_entries(root);
  if (is_running_program(root / kUpdaterExeName, running_program)) {
    names.insert(std::string(kUpdaterExeName));
  }
  if (holds_only_our_log(root / kUpdatesDirName)) names.insert(std::string(kUpdatesDirName));
  return names;
}

Result<EntryNames> claim_entries(const fs::path& root, const std::vector<std::string>& names,
                                 const std::optional<fs::path>& running_program) {
  return add_entries(root, names, [&] { return adoptable_entries(root, running_program); });
}

std::vector<std::string> deploy_entry_names() {
  return {std::string(kUpdatesDirName), "app.next", std::string(kAppCurrentName),
          std::string(kCurrentJsonName)};
}

std::vector<std::string> launcher_entry_names() {
  return {std::string(kUpdatesDirName), std::string(kAppCurrentName),
          std::string(kCurrentJsonName)};
}

Result<void> names_are_free(const fs::path& root, const std::vector<std::string>& names,
                            const std::optional<fs::path>& running_program) {
  const RecordFile record = read_install_record(root);
  if (record.state == RecordFile::State::Foreign) return fail(name_taken(root, kInstallRecordName));
  const EntryNames ours = record.state == RecordFile::State::Valid
                              ? record.names
                              : adoptable_entries(root, running_program);
  for (const auto& name : names) {
    if (!ours.contains(name) && entry_present(root / name)) return fail(name_taken(root, name));
  }
  return {};
}

ProtectedFolders user_protected_folders() {
  return {platform::home_folders(), platform::user_folders()};
}

RootRules user_root_rules() {
  return {user_protected_folders(), compute_layout().install_root, platform::running_program_path(),
          platform::Registry::user_store()};
}

Result<fs::path> check_install_root(const fs::path& root, RootUse use, const RootRules& rules) {
  auto refuse = [&] {
    return fail(CoreError::message("папка установки не распознана: " + root.string()));
  };
  const fs::path named = without_trailing_separator(root);
  if (named.empty()) return refuse();
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(named, ec);
  // Only a folder known to be missing is a new one; one that cannot be looked at is not.
  const bool exists = status.type() != fs::file_type::not_found;
  if (exists && ec) return refuse();
  const bool link = fs::is_symlink(status);
  if (link && use == RootUse::Remove) return refuse();
  if (!exists && use == RootUse::Remove) return refuse();
  // A new root is made where its nearest existing parent really lies.
  fs::path real = canonical_or_absolute(named);
  if (exists) {
    real = fs::canonical(named, ec);
    if (ec || !fs::is_directory(fs::symlink_status(real, ec))) return refuse();
  }
  if (is_protected(real, rules.protected_folders)) return refuse();
  if (exists && is_ours(real)) return real;
  if (use == RootUse::Remove) return refuse();
  if (rules.usual_root && real == canonical_or_absolute(*rules.usual_root)) return real;
  // A link names another folder: only one that is ours (or the usual root) is taken through it.
  if (link) return refuse();
  if (!exists || holds_only_update_and_record(real, rules.running_program)) return real;
  return refuse();
}

Result<fs::path> check_deploy_root(const fs::path& root, const RootRules& rules,
                                   const std::optional<std::vector<std::string>>& writes) {
  auto real = check_install_root(root, RootUse::Deploy, rules);
  if (!real) return real;
  if (auto free =
          names_are_free(*real, writes.value_or(deploy_entry_names()), rules.running_program);
      !free) {
    return fail(free.error());
  }
  return real;
}

Result<fs::path> take_install_root(const fs::path& root, RootUse use, const RootRules& rules,
                                   const std::optional<std::vector<std::string>>& writes) {
  auto real = use == RootUse::Deploy ? check_deploy_root(root, rules, writes)
                                     : check_install_root(root, use, rules);
  if (!real) return real;
  // A new root and the parents it needs are made here, each noted for `Uninstall`.
  if (use == RootUse::Deploy) (void)make_noted_folders(*real, rules.folder_note);
  if (auto taken = claim_entries(*real, {}, rules.running_program); !taken) {
    return fail(taken.error());
  }
  return real;
}

}  // namespace veldoran::core::update
