#include "core/update/root_check.h"

#include <system_error>

#include "core/common/fs_util.h"
#include "core/update/install_root.h"

namespace veldoran::core::update {

namespace fs = std::filesystem;

namespace {

// The path without trailing separators: "root/" would otherwise follow a link named "root".
fs::path without_trailing_separator(fs::path p) {
  while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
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

Result<fs::path> check_install_root(const fs::path& root,
                                    const std::vector<fs::path>& protected_dirs) {
  auto refuse = [&] {
    return fail(CoreError::message("папка установки не распознана: " + root.string()));
  };
  const fs::path named = without_trailing_separator(root);
  std::error_code ec;
  if (named.empty() || fs::is_symlink(fs::symlink_status(named, ec))) return refuse();
  const fs::path real = fs::canonical(named, ec);
  if (ec || real == real.root_path() || !fs::is_directory(fs::symlink_status(real, ec))) {
    return refuse();
  }
  for (const auto& dir : protected_dirs) {
    if (dir.empty()) continue;
    if (is_same_or_above(real, canonical_or_absolute(dir))) return refuse();
  }
  if (!holds_launcher_install(real)) return refuse();
  return real;
}

}  // namespace veldoran::core::update
