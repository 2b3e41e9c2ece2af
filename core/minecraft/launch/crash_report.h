// Crash reports the game writes into "crash-reports" folders: finding the newest one and
// summarising it in one line for the player.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veldoran::core::mc {

// The newest ".txt" regular file in game_dir/crash-reports (when a game folder is given),
// mc_root/crash-reports and every <entry>/crash-reports directly under mc_root, in that
// order. Each folder is read in name order, so on equal modification times the first found
// in that order wins, whatever order the file system lists entries in. Unreadable folders are
// skipped. With `written_since`, reports last written before that moment (the crash reports of
// earlier runs a game folder keeps) are not candidates.
std::optional<std::filesystem::path> find_latest_crash_report(
    const std::optional<std::filesystem::path>& game_dir, const std::filesystem::path& mc_root,
    std::optional<std::filesystem::file_time_type> written_since = std::nullopt);

// Reports are read up to this many bytes: what the summary needs stands at the top.
inline constexpr std::size_t kMaxCrashReportBytes = 1024 * 1024;

// The first `kMaxCrashReportBytes` of the report at `path`; nothing when it is not a regular
// file (a FIFO, a device or a folder named like a report would block or never end) or cannot
// be read.
std::optional<std::string> read_crash_report(const std::filesystem::path& path);

// "Description", the first exception-looking line and the block ("блок X @ Y") joined with
// " — ", at most 400 bytes; nothing when the report has none of them.
std::optional<std::string> parse_crash_report(std::string_view text);

}  // namespace veldoran::core::mc
