#include "core/minecraft/media_tools_step.h"

#include <spdlog/spdlog.h>

#include "core/minecraft/progress_report.h"

namespace veldoran::core::mc {

nlohmann::json run_media_tools_step(const MediaToolsStep& step,
                                    const std::filesystem::path& profile_dir,
                                    std::string_view pack_id,
                                    const std::optional<std::string>& server_id,
                                    const Settings& settings, const LoaderSpec& loader,
                                    ProgressSink& progress) {
  if (!step) return nlohmann::json::object();
  auto outcome = step(profile_dir, pack_id, server_id, settings, loader, progress);
  for (const auto& warning : outcome.warnings) {
    spdlog::warn("media tools warning={}", warning);
    report_progress(progress, "media", warning);
  }
  return std::move(outcome.report);
}

}  // namespace veldoran::core::mc
