// "startup.log" in the data folder: one appended entry per start-up milestone, set-up
// failure and panic, readable without the web page. Entries look like
//   [SystemTime { intervals: 134087040000000000 }] start v1.5.84
// where the count is 100-nanosecond intervals since 1601-01-01 UTC. An entry's line breaks are
// the log's own: control characters in its texts are escaped (core/common/log_text.h), so no
// text can start a line that looks like another entry.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace veldoran::launcher {

std::filesystem::path startup_log_path(const std::filesystem::path& data_dir);

// One whole entry, line feed included: `text`, then `detail` on a second line when it is not
// empty.
std::string startup_log_entry(std::string_view text, std::string_view detail,
                              std::chrono::system_clock::time_point now);
std::string startup_log_entry(std::string_view text, std::chrono::system_clock::time_point now);

// Creates the data folder when missing and appends one entry. Never reports a failure: a
// lost entry must not stop start-up.
void append_startup_log(const std::filesystem::path& data_dir, std::string_view text,
                        std::string_view detail = {});

}  // namespace veldoran::launcher
