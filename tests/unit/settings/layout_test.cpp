#include "core/settings/layout.h"

#include <gtest/gtest.h>

#include "tests/unit/test_support.h"

namespace veldoran::core {
namespace {

using veldoran::testing::ScopedEnv;

TEST(ComputeLayout, FromTheKnownFolders) {
  ScopedEnv appdata{"APPDATA", "/roaming"};
  ScopedEnv local{"LOCALAPPDATA", "/local"};
  auto layout = compute_layout();
  EXPECT_EQ(layout.data_dir, std::filesystem::path("/roaming/veldoran-launcher"));
  EXPECT_EQ(layout.install_root, std::filesystem::path("/local/Veldoran"));
  EXPECT_EQ(layout.settings_path,
            std::filesystem::path("/roaming/veldoran-launcher/settings.json"));
  EXPECT_EQ(layout.log_path, std::filesystem::path("/roaming/veldoran-launcher/launcher.log"));
}

TEST(ComputeLayout, XdgFoldersWhenTheLauncherVariablesAreUnset) {
  ScopedEnv appdata{"APPDATA", std::nullopt};
  ScopedEnv local{"LOCALAPPDATA", std::nullopt};
  ScopedEnv config{"XDG_CONFIG_HOME", "/home/u/.cfg"};
  ScopedEnv data{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv home{"HOME", "/home/u"};
  auto layout = compute_layout();
  EXPECT_EQ(layout.data_dir, std::filesystem::path("/home/u/.cfg/veldoran-launcher"));
  EXPECT_EQ(layout.install_root, std::filesystem::path("/home/u/.local/share/Veldoran"));
}

TEST(ComputeLayout, WorkingFolderWithoutAnyHome) {
  ScopedEnv appdata{"APPDATA", std::nullopt};
  ScopedEnv local{"LOCALAPPDATA", std::nullopt};
  ScopedEnv config{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv data{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv home{"HOME", std::nullopt};
  auto layout = compute_layout();
  EXPECT_EQ(layout.data_dir, std::filesystem::path("./veldoran-launcher"));
  EXPECT_EQ(layout.install_root, std::filesystem::path("./veldoran-launcher/Veldoran"));
}

}  // namespace
}  // namespace veldoran::core
