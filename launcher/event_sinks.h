// The three event sinks of AppState turned into page events, and their installation.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/common/progress.h"
#include "launcher/app_state.h"
#include "platform/shell.h"

namespace veldoran::launcher {

// "version-progress", then "launch-progress", each with the event's JSON.
void emit_progress(platform::Shell& shell, const core::ProgressEvent& event);
// "launch-log" with {"line": line}.
void emit_launch_log(platform::Shell& shell, std::string line);
// "launch-closed" with the report unchanged.
void emit_launch_closed(platform::Shell& shell, const nlohmann::ordered_json& report);

// Installs the three callbacks into the state's sinks, then fills the process-wide
// launch-sinks slot with the log and closed sinks.
void fill_event_sinks(AppState& state, platform::Shell& shell);

}  // namespace veldoran::launcher
