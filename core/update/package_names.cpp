#include "core/update/package_names.h"

#include <string>

#include "core/update/install_root.h"

namespace veldoran::core::update {

Result<void> check_version_text(std::string_view version) {
  if (is_safe_version_text(version)) return {};
  return fail(CoreError::message("недопустимая версия: " + std::string(version)));
}

std::filesystem::path package_cache_path(const std::filesystem::path& root,
                                         std::string_view version) {
  return root / "updates" / ("Veldoran-" + std::string(version) + ".zip");
}

}  // namespace veldoran::core::update
