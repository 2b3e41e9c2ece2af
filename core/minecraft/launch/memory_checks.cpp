#include "core/minecraft/launch/memory_checks.h"

#include <algorithm>

#include "core/common/fs_util.h"
#include "platform/system_memory.h"

namespace veldoran::core::mc {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view text) {
  const char* space = " \t\r\n\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::uint32_t ram_gb_from_bytes(std::optional<std::uint64_t> total_bytes) {
  if (!total_bytes) return 16;
  std::uint64_t gb = *total_bytes >> 30;
  if (gb < 3) return 2;
  if (gb > 64) return 64;
  return static_cast<std::uint32_t>(gb);
}

std::uint32_t total_ram_gb() {
  return ram_gb_from_bytes(platform::total_physical_memory());
}

std::uint32_t recommended_ram_gb(std::uint32_t total_gb, std::string_view modpack) {
  std::uint32_t d = total_gb >= 2 ? total_gb - 2 : 0;
  if (d < 3) d = 2;
  std::string lower = ascii_lower(modpack);
  if (lower.find("journey") != std::string::npos || lower.find("adventure") != std::string::npos) {
    return std::min<std::uint32_t>(d, 6);
  }
  if (total_gb <= 4) return 2;
  if (total_gb <= 8) return std::min<std::uint32_t>(d, 3);
  return std::min<std::uint32_t>(d, 4);
}

bool is_heavy_modpack(std::string_view modpack_id) {
  return modpack_id == "veldoran-journey" || modpack_id == "veldoran-adventure" ||
         modpack_id == "journey" || modpack_id == "adventure";
}

std::optional<std::string> read_options_value(const std::filesystem::path& folder,
                                              std::string_view key) {
  // Only a regular file: a FIFO in the player's game folder is never waited on.
  const auto text = read_file(folder / "options.txt");
  if (!text) return std::nullopt;
  const std::string prefix = std::string(key) + ":";
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (line.starts_with(prefix)) return std::string(trim(line.substr(prefix.size())));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::string payload_profile_id(const nlohmann::json& payload) {
  if (!payload.is_object()) return "custom";
  // `serverId` stands in only for a missing `profileId`; one of another type passes it by.
  if (auto profile = payload.find("profileId"); profile != payload.end()) {
    if (profile->is_string()) return profile->get<std::string>();
  } else if (auto server = payload.find("serverId");
             server != payload.end() && server->is_string()) {
    return server->get<std::string>();
  }
  for (const char* holder : {"server", "modpack"}) {
    auto it = payload.find(holder);
    if (it == payload.end() || !it->is_object()) continue;
    auto id = it->find("id");
    if (id != it->end() && id->is_string()) return id->get<std::string>();
  }
  return "custom";
}

}  // namespace veldoran::core::mc
