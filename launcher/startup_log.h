// "startup.log" in the data folder: one appended entry per start-up milestone, set-up
// failure and panic, readable without the web page. Entries look like
//   [SystemTime { intervals: 134087040000000000 }] start v1.5.84
// where the count is 100-nanosecond intervals since 1601-01-01 UTC.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace veldoran::launcher {

std::filesystem::path startup_log_path(const std::filesystem::path& data_dir);

// One whole entry, line feed included.
std::string startup_log_entry(std::string_view text, std::chrono::system_clock::time_point now);

// Creates the data folder when missing and appends one entry. Never reports a failure: a
// lost entry must not stop start-up.
void append_startup_log(const std::filesystem::path& data_dir, std::string_view text);

}  // namespace veldoran::launcher
