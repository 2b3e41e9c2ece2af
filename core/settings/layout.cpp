#include "core/settings/layout.h"

#include "platform/folders.h"

namespace veldoran::core {

LauncherLayout compute_layout() {
  LauncherLayout layout;
  auto roaming = platform::roaming_app_data();
  layout.data_dir = (roaming ? *roaming : std::filesystem::path(".")) / "veldoran-launcher";
  // LOCALAPPDATA wins when set; otherwise this platform's per-user data folder, and only
  // without any known home the data folder itself.
  if (auto local = platform::local_app_data()) {
    layout.install_root = *local / "Veldoran";
  } else {
    layout.install_root = layout.data_dir / "Veldoran";
  }
  layout.settings_path = layout.data_dir / "settings.json";
  layout.log_path = layout.data_dir / "launcher.log";
  return layout;
}

}  // namespace veldoran::core
