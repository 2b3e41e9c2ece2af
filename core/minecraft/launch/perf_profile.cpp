#include "core/minecraft/launch/perf_profile.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/common/fs_util.h"
#include "core/common/json_util.h"
#include "core/common/text_util.h"
#include "core/minecraft/game_dirs.h"
#include "core/minecraft/install/options_file.h"
#include "core/minecraft/launch/memory_checks.h"
#include "core/settings/mc_root.h"
#include "core/settings/settings.h"
#include "platform/graphics_adapters.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDiscreteMarkers[] = {"geforce",   "rtx ",       "gtx ", "quadro",
                                                 "radeon rx", "radeon pro", "arc a"};
constexpr std::string_view kIntegratedMarkers[] = {"intel(r) uhd",
                                                   "intel(r) hd graphics",
                                                   "intel(r) iris",
                                                   "intel uhd",
                                                   "intel hd graphics",
                                                   "intel iris",
                                                   "amd radeon(tm) graphics",
                                                   "amd radeon graphics",
                                                   "radeon graphics",
                                                   "radeon(tm) graphics",
                                                   "radeon vega",
                                                   "graphics family",
                                                   "microsoft basic render",
                                                   "microsoft basic display"};

bool same_key(std::string_view a, std::string_view b) {
  return ascii_lower(a) == ascii_lower(b);
}

bool holds_key(const std::vector<std::string>& keys, std::string_view key) {
  return std::ranges::any_of(keys, [&](const std::string& k) { return same_key(k, key); });
}

fs::path profile_folder(const LauncherLayout& layout, const Settings& settings,
                        std::string_view key) {
  return profile_dir_for(effective_mc_root(settings.mc_root, layout), key);
}

bool options_high(const fs::path& game_dir) {
  if (auto distance = read_options_value(game_dir, "renderDistance")) {
    std::uint32_t parsed = 0;
    const auto* end = distance->data() + distance->size();
    auto [ptr, ec] = std::from_chars(distance->data(), end, parsed);
    if (ec == std::errc() && ptr == end && parsed >= 10) return true;
  }
  auto mode = read_options_value(game_dir, "graphicsMode");
  if (!mode) return false;
  const std::string_view trimmed = trim_space(*mode);
  return trimmed == "1" || trimmed == "2" || ascii_lower(trimmed) == "fancy";
}

bool names_a_pack(std::string_view value) {
  return !value.empty() && ascii_lower(value) != "off";
}

bool shaders_on(const fs::path& game_dir) {
  if (auto text = read_file(game_dir / "config" / "oculus.properties")) {
    for (std::string_view line : split_lines(*text)) {
      if (!line.starts_with("shaderPack=")) continue;
      const std::string_view value =
          trim_space(line.substr(std::string_view("shaderPack=").size()));
      if (names_a_pack(value) && value != "(internal)") return true;
    }
  }
  auto pack = read_options_value(game_dir, "shaderPack");
  return pack && names_a_pack(trim_space(*pack));
}

std::string modpack_kind(const nlohmann::json& opts, const std::string& key) {
  if (opts.is_object()) {
    auto modpack = opts.find("modpack");
    if (modpack != opts.end() && modpack->is_object()) {
      auto id = modpack->find("id");
      if (id != modpack->end() && id->is_string()) return id->get<std::string>();
    }
  }
  return key;
}

}  // namespace

HardwareInfo probe_hardware() {
  HardwareInfo info;
  info.total_ram_gb = total_ram_gb();
  const unsigned threads = platform::logical_processor_count();
  info.cpu_threads = threads == 0 ? 4 : threads;
  const auto names = platform::display_adapter_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) info.gpu_name += " | ";
    info.gpu_name += names[i];
  }
  return info;
}

bool is_integrated_gpu(std::string_view gpu_name) {
  const std::string lower = ascii_lower(gpu_name);
  if (lower.empty()) return false;
  auto has = [&](std::string_view marker) { return lower.find(marker) != std::string::npos; };
  if (std::ranges::any_of(kDiscreteMarkers, has)) return false;
  return std::ranges::any_of(kIntegratedMarkers, has);
}

nlohmann::json check_perf_optimize(const LauncherLayout& layout, const nlohmann::json& opts,
                                   const HardwareInfo& hardware) {
  const Settings settings = load_settings(layout.settings_path);
  const std::string key = payload_profile_id(opts);
  const fs::path game_dir = profile_folder(layout, settings, key);
  const bool igpu = is_integrated_gpu(hardware.gpu_name);

  std::vector<std::string> reasons;
  if (hardware.total_ram_gb < 9) reasons.push_back(fmt::format("ОЗУ {} ГБ", hardware.total_ram_gb));
  if (igpu) reasons.push_back(fmt::format("слабый GPU: {}", hardware.gpu_name));
  const bool main_weak = !reasons.empty();
  std::size_t extra = 0;
  if (hardware.cpu_threads >= 1 && hardware.cpu_threads <= 4) {
    reasons.push_back(fmt::format("CPU {} потоков", hardware.cpu_threads));
    ++extra;
  }
  if (static_cast<std::uint64_t>(hardware.total_ram_gb) < 2ULL * settings.ram) {
    reasons.push_back(
        fmt::format("RAM лаунчера {} ГБ при ОЗУ {} ГБ", settings.ram, hardware.total_ram_gb));
    ++extra;
  }
  const bool weak = main_weak || extra == 2;

  const bool declined = holds_key(settings.perf_optimize_declined, key);
  const bool light_applied = light_perf_marker_exists(game_dir);
  const bool high = options_high(game_dir);
  const bool shaders = shaders_on(game_dir);
  const std::uint32_t recommended =
      recommended_ram_gb(hardware.total_ram_gb, modpack_kind(opts, key));
  // A profile that has the light profile is asked again once its options or shaders went up.
  const bool should_ask = weak && !declined && !(light_applied && !high && !shaders);

  return {
      {"ok", true},
      {"weak", weak},
      {"shouldAsk", should_ask},
      {"reasons", reasons},
      {"profileId", key},
      {"gameDir", path_text(game_dir)},
      {"recommendedRamGb", recommended},
      {"optionsHigh", high},
      {"shadersOn", shaders},
      {"lightApplied", light_applied},
      {"hardware",
       {{"totalRamGb", hardware.total_ram_gb},
        {"cpuThreads", hardware.cpu_threads},
        {"gpuName", hardware.gpu_name},
        {"igpu", igpu}}},
      {"preview",
       {"Дальность обзора: 6", "Графика: Быстрая", "Шейдеры: выкл", "Облака и тени сущностей: выкл",
        fmt::format("RAM лаунчера: {} ГБ", recommended), "FPS: без ограничения"}},
  };
}

Result<nlohmann::json> apply_perf_optimize(const LauncherLayout& layout, const nlohmann::json& opts,
                                           std::uint32_t total_ram_gb) {
  const Settings settings = load_settings(layout.settings_path);
  const std::string key = payload_profile_id(opts);
  std::optional<std::uint64_t> requested;
  if (opts.is_object()) {
    if (auto it = opts.find("recommendedRamGb"); it != opts.end())
      requested = json_whole_number(*it);
    if (!requested) {
      if (auto it = opts.find("ram"); it != opts.end()) requested = json_whole_number(*it);
    }
  }
  const fs::path game_dir = profile_folder(layout, settings, key);
  std::error_code ec;
  fs::create_directories(game_dir, ec);
  if (ec) return fail(CoreError::io(ec));
  apply_light_performance_profile(game_dir);

  const std::uint64_t wanted = requested.value_or(recommended_ram_gb(total_ram_gb, key));
  const auto ram = static_cast<std::uint32_t>(wanted < 3 ? 2 : std::min<std::uint64_t>(wanted, 32));
  auto written = update_settings(layout.settings_path, [&](Settings& s) {
    s.ram = ram;
    std::erase_if(s.perf_optimize_declined, [&](const std::string& k) { return same_key(k, key); });
    if (!holds_key(s.perf_optimize_applied, key)) s.perf_optimize_applied.push_back(key);
    return true;
  });
  if (!written) return fail(written.error());
  return nlohmann::json{
      {"ok", true}, {"profileId", key}, {"ram", ram}, {"gameDir", path_text(game_dir)}};
}

Result<nlohmann::json> decline_perf_optimize(const LauncherLayout& layout,
                                             const nlohmann::json& opts) {
  const std::string key = payload_profile_id(opts);
  bool dont_ask_again = false;
  if (opts.is_object()) {
    if (auto it = opts.find("dontAskAgain"); it != opts.end() && it->is_boolean()) {
      dont_ask_again = it->get<bool>();
    }
  }
  if (dont_ask_again) {
    auto written = update_settings(layout.settings_path, [&](Settings& s) {
      if (holds_key(s.perf_optimize_declined, key)) return false;
      s.perf_optimize_declined.push_back(key);
      return true;
    });
    if (!written) return fail(written.error());
  }
  return nlohmann::json{{"ok", true}, {"profileId", key}, {"dontAskAgain", dont_ask_again}};
}

Result<nlohmann::json> reset_perf_optimize_prompts(const LauncherLayout& layout) {
  auto written = update_settings(layout.settings_path, [](Settings& s) {
    s.perf_optimize_declined.clear();
    return true;
  });
  if (!written) return fail(written.error());
  return nlohmann::json{{"ok", true}};
}

}  // namespace veldoran::core::mc
