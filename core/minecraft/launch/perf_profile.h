// The light-performance-profile prompt: whether a weak machine should be offered the light
// profile for one profile folder, and applying, declining and forgetting that offer. The
// prompt's memory is in the settings ("perfOptimizeDeclined", "perfOptimizeApplied", "ram");
// profile keys there are compared without regard to ASCII case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "core/settings/layout.h"

namespace veldoran::core::mc {

struct HardwareInfo {
  std::uint32_t total_ram_gb = 16;
  std::uint32_t cpu_threads = 4;
  // The adapter names joined with " | "; empty when none was found.
  std::string gpu_name;
};

// Probes the machine now: memory, logical processors (4 when unknown), display adapters.
HardwareInfo probe_hardware();

// True when the adapter text names an integrated or basic adapter and no discrete one.
bool is_integrated_gpu(std::string_view gpu_name);

// The check answer for the profile `opts` names; writes nothing.
nlohmann::json check_perf_optimize(const LauncherLayout& layout, const nlohmann::json& opts,
                                   const HardwareInfo& hardware);

// Writes the light profile into the profile folder (in the form of the game that last wrote its
// options.txt, else of the newest; the next launch writes it again for the version it starts),
// sets "ram" and records the key as applied.
// Errors: Io when the profile folder cannot be made; the settings' write error.
Result<nlohmann::json> apply_perf_optimize(const LauncherLayout& layout, const nlohmann::json& opts,
                                           std::uint32_t total_ram_gb);

// Records the key as declined when `opts` says "dontAskAgain": true.
Result<nlohmann::json> decline_perf_optimize(const LauncherLayout& layout,
                                             const nlohmann::json& opts);

// Forgets every declined key; the applied keys stay.
Result<nlohmann::json> reset_perf_optimize_prompts(const LauncherLayout& layout);

}  // namespace veldoran::core::mc
