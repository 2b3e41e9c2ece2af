// The four paths of the launcher, computed once at start-up.
#pragma once

#include <filesystem>

namespace veldoran::core {

struct LauncherLayout {
  std::filesystem::path data_dir;       // roaming app data + "veldoran-launcher"
  std::filesystem::path install_root;   // local app data + "Veldoran"
  std::filesystem::path settings_path;  // data_dir / "settings.json"
  std::filesystem::path log_path;       // the launcher log in data_dir
};

// Computes the layout from the known folders (see platform/folders.h); creates nothing.
LauncherLayout compute_layout();

}  // namespace veldoran::core
