// Log lines carry values from outside: names of mods and players, the site's answers, file
// names, exception texts. A control character in one could end a line and forge the next, or
// reach a terminal as an escape sequence. Every log of the programs lays its lines out through
// here: a line feed is written as "\n", every other C0 control character and DEL as "\xNN"
// (two lower-case hex digits). Nothing else changes, so a plain message reads as it was.
#pragma once

#include <string>
#include <string_view>

#include <spdlog/common.h>
#include <spdlog/logger.h>

namespace veldoran::core {

// `text` with its control characters escaped as above.
std::string escape_log_text(std::string_view text);

// Lays out every message of `logger` by `pattern` (spdlog's pattern flags) after escaping the
// message as above, so that no value a call site passes can break the line.
void set_escaping_pattern(spdlog::logger& logger, std::string pattern,
                          spdlog::pattern_time_type time = spdlog::pattern_time_type::local);

}  // namespace veldoran::core
