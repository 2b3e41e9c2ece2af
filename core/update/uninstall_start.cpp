/*
 * Finds the uninstaller program, then either tells the player where it lies or starts it. Both
 * `uninstaller_place` and `start_uninstall` repeat the lookup in `find_uninstaller`, so each sees
 * the files as they are at that moment.
 */
#include "core/update/uninstall_start.h"

#include <system_error>

#include "core/common/fs_util.h"
#include "core/settings/mc_root.h"
#include "platform/child_process.h"

namespace veldoran::core {

namespace fs = std::filesystem;

std::optional<fs::path> find_uninstaller(const fs::path& install_root,
                                         const std::optional<fs::path>& running_program) {
  // One error code serves both checks: an error counts as "not a file", so the lookup falls
  // through.
  std::error_code ec;
  const fs::path in_root = install_root / kUninstallerFileName;
  if (fs::is_regular_file(in_root, ec)) return in_root;
  if (running_program && running_program->has_parent_path()) {
    const fs::path beside = running_program->parent_path() / kUninstallerFileName;
    if (fs::is_regular_file(beside, ec)) return beside;
  }
  return std::nullopt;
}

std::optional<std::string> uninstaller_place(const fs::path& install_root,
                                             const std::optional<fs::path>& running_program,
                                             const std::optional<fs::path>& home) {
  const auto program = find_uninstaller(install_root, running_program);
  if (!program) return std::nullopt;
  const fs::path path = program->lexically_normal();
  if (home && !home->empty() && home->is_absolute()) {
    fs::path base = home->lexically_normal();
    // A home given with a trailing separator, such as "/home/a/", has an empty filename; its
    // parent "/home/a" is compared instead.
    if (base.filename().empty()) base = base.parent_path();
    // Home itself stays absolute; "/home/a/v/Uninstall" becomes "~/v/Uninstall".
    if (path != base && is_same_or_above(base, path)) {
      return "~/" + path_text(path.lexically_relative(base));
    }
  }
  return path_text(path);
}

nlohmann::json start_uninstall(const fs::path& install_root,
                               const std::optional<fs::path>& running_program) {
  const auto program = find_uninstaller(install_root, running_program);
  if (!program) return {{"ok", false}, {"error", "Uninstall не найден"}};
  platform::SpawnSpec spec;
  spec.program = *program;
  // The install root is the working folder even when the program was found beside the running one.
  spec.working_dir = install_root;
  spec.capture_output = false;
  auto started = platform::spawn_child(spec);
  if (!started) return {{"ok", false}, {"error", started.error().message()}};
  return {{"ok", true}};
}

}  // namespace veldoran::core
