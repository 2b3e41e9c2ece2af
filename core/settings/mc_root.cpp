#include "core/settings/mc_root.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "core/common/fs_util.h"
#include "core/common/utilities.h"
#include "core/settings/settings.h"
#include "platform/folders.h"

namespace veldoran::core {

namespace {

std::filesystem::path inside_install_root(const LauncherLayout& layout) {
  return layout.install_root / "Veldoran" / "minecraft";
}

std::filesystem::path beside_install_root(const LauncherLayout& layout) {
  return layout.install_root.parent_path() / "veldoran-minecraft";
}

}  // namespace

std::filesystem::path default_mc_root(const LauncherLayout& layout) {
  if (auto base = platform::program_data_env()) return *base / "Veldoran" / "minecraft";
  const std::filesystem::path existing = inside_install_root(layout);
  std::error_code ec;
  if (std::filesystem::is_directory(existing, ec)) return existing;
  return beside_install_root(layout);
}

std::vector<std::filesystem::path> default_mc_root_places(const LauncherLayout& layout) {
  std::vector<std::filesystem::path> places;
  if (auto base = platform::program_data_env()) places.push_back(*base / "Veldoran" / "minecraft");
  places.push_back(inside_install_root(layout));
  places.push_back(beside_install_root(layout));
  return places;
}

std::filesystem::path effective_mc_root(std::string_view stored, const LauncherLayout& layout) {
  if (!trim_space(stored).empty()) return std::filesystem::path(std::string(stored));
  return default_mc_root(layout);
}

std::optional<std::string> stored_mc_root(const std::filesystem::path& settings_path) {
  auto text = read_regular_file(settings_path, kMaxSettingsFileBytes);
  if (!text) return std::nullopt;
  const auto doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  const auto found = doc.find("mcRoot");
  if (found == doc.end() || !found->is_string()) return std::nullopt;
  std::string stored = found->get<std::string>();
  if (trim_space(stored).empty()) return std::nullopt;
  return stored;
}

std::string path_text(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

}  // namespace veldoran::core
