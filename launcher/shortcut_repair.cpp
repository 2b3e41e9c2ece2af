#include "launcher/shortcut_repair.h"

#include <system_error>

#include <spdlog/spdlog.h>

#include "core/common/fs_util.h"
#include "core/update/install_root.h"
#include "platform/running_program.h"

namespace veldoran::launcher {
namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

void repair_shortcuts(const std::optional<fs::path>& program, const fs::path& install_root,
                      const ShortcutPlaces& places) {
  if (!program || !program->has_parent_path() || !program->parent_path().has_parent_path()) {
    return;
  }
  const fs::path root = program->parent_path().parent_path();
  if (root.empty() || !same_folder(root, install_root)) return;
  const fs::path marker = root / core::kUpdatesDirName / core::kShortcutMarkerName;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(marker, ec))) return;

  const fs::path updater = core::updater_exe_path(root);
  const fs::path stable = core::program_in(core::app_current_path(root));
  core::update::ShortcutTarget target;
  target.program = is_file(updater) ? updater : stable;
  target.working_dir = root;
  // The icon is the stable program's: without that program the entries show none.
  target.with_icon = is_file(stable);
  const auto written = core::update::write_launcher_shortcuts(places, target);
  if (written.icon_error) spdlog::warn("shortcut icon not installed error={}", *written.icon_error);
  if (written.desktop_error) {
    spdlog::warn("desktop shortcut not written error={}", *written.desktop_error);
  }
  if (written.menu_error) spdlog::warn("menu shortcut not written error={}", *written.menu_error);
  // Never makes "updates": a folder of that name is recorded by whoever makes it.
  (void)core::write_file_atomic(marker, "1", {.create_parents = false});
}

void repair_shortcuts_v2(const fs::path& install_root) {
  if (auto places = core::update::user_shortcut_places()) {
    repair_shortcuts(platform::running_program_path(), install_root, *places);
  }
}

}  // namespace veldoran::launcher
