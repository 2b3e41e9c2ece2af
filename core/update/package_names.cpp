#include "core/update/package_names.h"

#include <string>

namespace veldoran::core::update {

bool is_safe_version_text(std::string_view v) {
  if (v.empty() || v.size() > 64 || v.front() < '0' || v.front() > '9') return false;
  if (v.find("..") != std::string_view::npos) return false;
  for (const char c : v) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '.' || c == '-' || c == '+' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<void> check_version_text(std::string_view version) {
  if (is_safe_version_text(version)) return {};
  return fail(CoreError::message("недопустимая версия: " + std::string(version)));
}

std::filesystem::path package_cache_path(const std::filesystem::path& root,
                                         std::string_view version) {
  return root / "updates" / ("Veldoran-" + std::string(version) + ".zip");
}

}  // namespace veldoran::core::update
