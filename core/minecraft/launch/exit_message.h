// The player's message for a game that ended: a rule table over the last output lines and
// the exit code, plus the helpers that pick an error line out of the output.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veldoran::core::mc {

// A line that looks like an error (not a stack frame "at …").
bool is_error_line(std::string_view line);
// The most telling error line of the output tail (the last error line, else the first
// "Description:" line with the error line after it); nothing when none.
std::optional<std::string> scan_log_errors(std::string_view tail);
// True for the launcher's own generic texts and for bare stack frames, which a crash report
// summary may replace.
bool is_generic_exit_message(std::string_view message);

// The message for `exit_code` (-1 when the exit code is unknown) and the output tail; empty
// for a clean exit that shows no known problem.
std::string exit_message(int exit_code, std::string_view tail);

// "{summary} (код выхода недоступен)" for -1, "{summary} (код {code})" otherwise.
std::string with_exit_code(std::string_view text, int exit_code);

}  // namespace veldoran::core::mc
