#include "core/update/root_check.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "core/common/fs_util.h"
#include "core/update/install_root.h"
#include "core/update/package_names.h"
#include "core/update/self_install.h"

namespace veldoran::core::update {

namespace fs = std::filesystem;

namespace {

// Everything an install of ours writes directly into its root, besides the builds. The
// updater's log, package cache, job file, work folders and locks all lie in "updates". The
// default game folder ("Veldoran/minecraft") may lie in the root too, but it is the player's:
// not listed.
constexpr std::array<std::string_view, 5> kWrittenNames{
    kAppCurrentName, "app.next", kUpdatesDirName, kCurrentJsonName, kBootstrapConfigName};

// Those replaced through a temporary sibling (a whole-file write, a copied program, the
// re-pointed link): a write cut short leaves the sibling behind.
constexpr std::array<std::string_view, 5> kReplacedNames{
    kCurrentJsonName, kBootstrapConfigName, kAppCurrentName, kUpdaterExeName, kUninstallerExeName};

constexpr std::array<std::string_view, 8> kLegacyNames{
    "app",      "packages",     "Veldoran-Updater", "Veldoran Updater",
    "icon.ico", "version.json", "app-install.json", "update-stub.meta.json"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_version_folder_name(std::string_view name) {
  return name.size() > kAppFolderPrefix.size() && name.starts_with(kAppFolderPrefix) &&
         name[kAppFolderPrefix.size()] >= '0' && name[kAppFolderPrefix.size()] <= '9';
}

// The path without trailing separators: "root/" would otherwise follow a link named "root".
fs::path without_trailing_separator(fs::path p) {
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

// Nothing in the folder but what an install of ours writes there. A folder that cannot be
// listed whole is not.
bool holds_only_written_entries(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const RootEntry entry = classify_root_entry(it->path());
    if (entry != RootEntry::Program && entry != RootEntry::Written) return false;
  }
  return !ec;
}

}  // namespace

bool is_build_folder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return false;
  return fs::is_regular_file(fs::symlink_status(program_in(folder), ec));
}

bool holds_launcher_install(const fs::path& root) {
  const auto version = read_current_version(root);
  if (!version || !is_safe_version_text(*version)) return false;
  if (is_build_folder(app_version_dir(root, *version))) return true;

  const fs::path current = app_current_path(root);
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(current, ec))) return is_build_folder(current);
  // A link counts only when it names a build of this root, not a folder anywhere else.
  const fs::path target = fs::canonical(current, ec);
  if (ec) return false;
  const fs::path real_root = fs::canonical(root, ec);
  return !ec && target.parent_path() == real_root && is_build_folder(target);
}

RootEntry classify_root_entry(const fs::path& entry) {
  const std::string name = entry.filename().string();
  if (name == kUpdaterExeName || name == kUninstallerExeName) return RootEntry::Program;
  if (is_version_folder_name(name)) {
    // Only a build of ours: a folder merely named like one ("app-2024-photos"), a link or a
    // file is the user's.
    return is_build_folder(entry) ? RootEntry::Written : RootEntry::Foreign;
  }
  if (listed(kWrittenNames, name)) return RootEntry::Written;
  for (std::string_view replaced : kReplacedNames) {
    if (is_temporary_sibling_name(name, fs::path(replaced))) return RootEntry::Written;
  }
  if (listed(kLegacyNames, name)) return RootEntry::Legacy;
  return RootEntry::Foreign;
}

Result<fs::path> check_install_root(const fs::path& root,
                                    const std::vector<fs::path>& protected_dirs, RootUse use) {
  auto refuse = [&] {
    return fail(CoreError::message("папка установки не распознана: " + root.string()));
  };
  const fs::path named = without_trailing_separator(root);
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(named, ec);
  // Only a folder known to be missing is a new one; one that cannot be looked at is not.
  const bool exists = status.type() != fs::file_type::not_found;
  if (named.empty() || (exists && ec) || fs::is_symlink(status)) return refuse();
  if (!exists && use == RootUse::Remove) return refuse();
  // A new root is made where its nearest existing parent really lies.
  fs::path real = canonical_or_absolute(named);
  if (exists) {
    real = fs::canonical(named, ec);
    if (ec || !fs::is_directory(fs::symlink_status(real, ec))) return refuse();
  }
  if (real == real.root_path()) return refuse();
  for (const auto& dir : protected_dirs) {
    if (dir.empty()) continue;
    if (is_same_or_above(real, canonical_or_absolute(dir))) return refuse();
  }
  if (!exists || holds_launcher_install(real)) return real;
  if (use == RootUse::Deploy && holds_only_written_entries(real)) return real;
  return refuse();
}

}  // namespace veldoran::core::update
