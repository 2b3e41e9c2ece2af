// The append-only log of `Update` and `Uninstall` in the install root's "updates" folder:
// UTF-8 lines, each ended by "\n", no time stamp, no level. A line that cannot be written is
// dropped without a word; the run goes on. The log is written only into a root of ours, one with
// a record (install_record.h): a folder a run refused, or has not taken yet, gets nothing. Control
// characters in a line are escaped (core/common/log_text.h): a value from the site or a path cannot
// add a line of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace veldoran::core::update {

inline constexpr std::string_view kUpdateLogName = "updater.log";

// A long operation's one road to the outside: the log when no window is shown, the window's
// status line otherwise. The operation never knows which.
using ReportSink = std::function<void(std::string)>;

std::filesystem::path update_log_path(const std::filesystem::path& root);

// Appends the line and closes the file. The root must have a valid record; root/updates, when
// missing, is recorded and made (again: launcher-only removal takes it away) before the line is
// written, and when it is not recorded (the player's own folder of that name) the line is
// dropped.
void append_update_log(const std::filesystem::path& root, std::string line);

// The log sink bound to a root.
ReportSink log_sink(std::filesystem::path root);

}  // namespace veldoran::core::update
