#include "launcher/event_sinks.h"

#include "core/common/sinks.h"

namespace veldoran::launcher {

void emit_progress(platform::Shell& shell, const core::ProgressEvent& event) {
  shell.emit_serialized("version-progress", core::serialize_progress_event(event));
  shell.emit_serialized("launch-progress", core::serialize_progress_event(event));
}

void emit_launch_log(platform::Shell& shell, std::string line) {
  shell.emit("launch-log", nlohmann::json{{"line", std::move(line)}});
}

void emit_launch_closed(platform::Shell& shell, const nlohmann::ordered_json& report) {
  // Serialised here so that the report's key order reaches the page unchanged.
  shell.emit_serialized("launch-closed",
                        report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void fill_event_sinks(AppState& state, platform::Shell& shell) {
  state.progress_sink->install(
      [&shell](core::ProgressEvent event) { emit_progress(shell, event); });
  state.launch_log_sink->install(
      [&shell](std::string line) { emit_launch_log(shell, std::move(line)); });
  state.launch_closed_sink->install(
      [&shell](nlohmann::ordered_json report) { emit_launch_closed(shell, report); });
  core::launch_sinks().fill(state.launch_log_sink, state.launch_closed_sink);
}

}  // namespace veldoran::launcher
