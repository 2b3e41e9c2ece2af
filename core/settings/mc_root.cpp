#include "core/settings/mc_root.h"

#include "core/common/utilities.h"
#include "platform/folders.h"

namespace veldoran::core {

std::filesystem::path default_mc_root(const LauncherLayout& layout) {
  auto base = platform::program_data_env();
  return (base ? *base : layout.install_root) / "Veldoran" / "minecraft";
}

std::filesystem::path effective_mc_root(std::string_view stored, const LauncherLayout& layout) {
  if (!trim_space(stored).empty()) return std::filesystem::path(std::string(stored));
  return default_mc_root(layout);
}

std::string path_text(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

}  // namespace veldoran::core
