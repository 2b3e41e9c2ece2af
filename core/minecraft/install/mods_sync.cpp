#include "core/minecraft/install/mods_sync.h"

#include <system_error>

namespace veldoran::core::mc {

Result<void> download_mods_parallel(const std::filesystem::path& profile_dir, const nlohmann::json&,
                                    ProgressSink&) {
  std::error_code ec;
  std::filesystem::create_directories(profile_dir / "mods", ec);
  if (ec) return fail(CoreError::io(ec));
  return {};
}

Result<void> sync_mods(const std::filesystem::path& profile_dir, const nlohmann::json& spec,
                       ProgressSink& progress) {
  return download_mods_parallel(profile_dir, spec, progress);
}

}  // namespace veldoran::core::mc
