// Small checks around a launch: the machine's memory, how much a modpack should get, which
// modpacks are heavy, and two readers used by the performance-profile commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace veldoran::core::mc {

// Whole GiB of `total_bytes`, kept within 2..64; 16 when the size is unknown.
std::uint32_t ram_gb_from_bytes(std::optional<std::uint64_t> total_bytes);
// The machine's total physical memory in whole GiB (2..64, 16 when the system cannot tell).
std::uint32_t total_ram_gb();
std::uint32_t recommended_ram_gb(std::uint32_t total_gb, std::string_view modpack);
bool is_heavy_modpack(std::string_view modpack_id);

// The value after "key:" on the first line of folder/options.txt that starts with it,
// trimmed; nothing when the file cannot be read or has no such line.
std::optional<std::string> read_options_value(const std::filesystem::path& folder,
                                              std::string_view key);
// The profile a page payload names: profileId, serverId, server.id or modpack.id (texts
// only), else "custom". serverId is read only when there is no profileId at all.
std::string payload_profile_id(const nlohmann::json& payload);

}  // namespace veldoran::core::mc
