// How much a version, its loader and a modpack still have to download, and how long that takes
// on the player's connection: read from the files already on disk and one timed request.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace veldoran::core::mc {

// Full-install sizes by loader kind and the guesses for single items, in bytes.
inline constexpr std::uint64_t kMiB = 1024 * 1024;
inline constexpr std::uint64_t kForgeInstallBytes = 950 * kMiB;
inline constexpr std::uint64_t kFabricInstallBytes = 820 * kMiB;
inline constexpr std::uint64_t kVanillaInstallBytes = 750 * kMiB;
inline constexpr std::uint64_t kModGuessBytes = 3 * kMiB;
inline constexpr std::uint64_t kLibraryGuessBytes = 5 * kMiB / 2;
inline constexpr std::uint64_t kAssetGuessBytes = 48 * 1024;
inline constexpr std::uint64_t kClientGuessBytes = 90 * kMiB;
inline constexpr std::uint64_t kAssetsWhenIndexUnknown = 3'500;

// The bytes still to download for `opts` ("version", default "1.20.4"; "modpack", used as
// given; "profileId") under the Minecraft root. Unreadable files count as missing; names from
// the modpack or the version JSON that would lead outside their folder count as missing too.
std::uint64_t estimate_missing_bytes(const nlohmann::json& opts,
                                     const std::filesystem::path& mc_root);

// Bytes per second of one whole GET of `url` (a 10-second client by default), or nothing when
// the request fails or answers 400..599.
std::optional<std::uint64_t> measure_download_speed(
    const std::string& url, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The answer for `missing` bytes at the measured speed: missingBytes, bytes, missingMb,
// approxGb, bytesPerSec, speedMbps, minutes, message.
nlohmann::json install_estimate_answer(std::uint64_t missing,
                                       std::optional<std::uint64_t> bytes_per_sec);

// The whole estimate: the disk part, then the speed of the version manifest's download (made
// whatever the disk part found). Never fails.
nlohmann::json estimate_install(const nlohmann::json& opts, const std::filesystem::path& mc_root);

}  // namespace veldoran::core::mc
