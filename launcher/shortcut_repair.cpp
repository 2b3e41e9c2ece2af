#include "launcher/shortcut_repair.h"

#include <cstdlib>
#include <system_error>

#include <spdlog/spdlog.h>

#include "core/common/fs_util.h"
#include "core/update/install_root.h"
#include "launcher/app_config.h"
#include "launcher/embedded_assets.h"
#include "platform/folders.h"
#include "platform/running_program.h"
#include "platform/shortcuts.h"

namespace veldoran::launcher {
namespace fs = std::filesystem;

namespace {

constexpr int kIconSize = 128;

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

ShortcutPlaces user_shortcut_places() {
  const fs::path profile = platform::user_profile().value_or(fs::path());
  // Menus read their entries and icons from the XDG data folder, whatever the launcher's own
  // data folder is.
  fs::path data = profile / ".local" / "share";
  if (const char* xdg = std::getenv("XDG_DATA_HOME");
      xdg != nullptr && fs::path(xdg).is_absolute()) {
    data = xdg;
  }
  const std::string file = std::string(kProductName) + ".desktop";
  return {profile / "Desktop" / file, data / "applications" / file, data};
}

void repair_shortcuts(const std::optional<fs::path>& program, const fs::path& install_root,
                      const ShortcutPlaces& places) {
  if (!program || !program->has_parent_path() || !program->parent_path().has_parent_path()) {
    return;
  }
  const fs::path root = program->parent_path().parent_path();
  if (root.empty() || !same_folder(root, install_root)) return;
  const fs::path marker = root / core::kUpdatesDirName / kShortcutMarkerName;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(marker, ec))) return;

  const fs::path updater = core::updater_exe_path(root);
  const fs::path stable = core::program_in(core::app_current_path(root));
  platform::Shortcut shortcut;
  shortcut.target = is_file(updater) ? updater : stable;
  shortcut.working_dir = root;
  shortcut.name = std::string(kProductName);
  shortcut.comment = std::string(kProductName);
  if (is_file(stable)) {
    if (auto png = load_embedded_asset(kWindowIconPath)) {
      auto installed = platform::install_theme_icon(places.icon_data_dir, kShortcutIconName,
                                                    kIconSize, png->bytes);
      if (installed) {
        shortcut.icon = kShortcutIconName;
      } else {
        spdlog::warn("shortcut icon not installed error={}", installed.error());
      }
    }
  }

  if (is_file(places.desktop_entry)) {
    shortcut.file = places.desktop_entry;
    if (auto made = platform::create_shortcut(shortcut); !made) {
      spdlog::warn("desktop shortcut not written error={}", made.error());
    }
  }
  shortcut.file = places.menu_entry;
  if (auto made = platform::create_shortcut(shortcut); !made) {
    spdlog::warn("menu shortcut not written error={}", made.error());
  }
  (void)core::write_file_atomic(marker, "1");
}

void repair_shortcuts_v2(const fs::path& install_root) {
  repair_shortcuts(platform::running_program_path(), install_root, user_shortcut_places());
}

}  // namespace veldoran::launcher
