#include "core/update/uninstall_start.h"

#include <system_error>

#include "platform/child_process.h"

namespace veldoran::core {

namespace fs = std::filesystem;

std::optional<fs::path> find_uninstaller(const fs::path& install_root,
                                         const std::optional<fs::path>& running_program) {
  std::error_code ec;
  const fs::path in_root = install_root / kUninstallerFileName;
  if (fs::is_regular_file(in_root, ec)) return in_root;
  if (running_program && running_program->has_parent_path()) {
    const fs::path beside = running_program->parent_path() / kUninstallerFileName;
    if (fs::is_regular_file(beside, ec)) return beside;
  }
  return std::nullopt;
}

nlohmann::json start_uninstall(const fs::path& install_root,
                               const std::optional<fs::path>& running_program) {
  const auto program = find_uninstaller(install_root, running_program);
  if (!program) return {{"ok", false}, {"error", "Uninstall не найден"}};
  platform::SpawnSpec spec;
  spec.program = *program;
  spec.working_dir = install_root;
  spec.capture_output = false;
  auto started = platform::spawn_child(spec);
  if (!started) return {{"ok", false}, {"error", started.error().message()}};
  return {{"ok", true}};
}

}  // namespace veldoran::core
