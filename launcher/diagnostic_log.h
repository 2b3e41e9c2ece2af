// Diagnostic events: English messages with named fields, written to standard output under
// the level filter of VELDORAN_LOG (default "info"); no colour when NO_COLOR is set. Control
// characters in a message are escaped (core/common/log_text.h): each event is one line.
#pragma once

#include <optional>
#include <string_view>

#include <spdlog/common.h>

namespace veldoran::launcher {

// The filter's level: comma-separated directives, each a level ("debug") or a target=level
// pair; pairs apply when the target names the launcher ("veldoran…"). Unset or invalid:
// info. An empty filter passes errors only.
spdlog::level::level_enum parse_log_filter(std::optional<std::string_view> value);

// Installs the process-wide logger.
void init_diagnostic_log();

}  // namespace veldoran::launcher
