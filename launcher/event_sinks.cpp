#include "launcher/event_sinks.h"

#include "core/sinks.h"

namespace veldoran::launcher {

void emit_progress(platform::Shell& shell, const core::ProgressEvent& event) {
  shell.emit_serialized("version-progress", core::serialize_progress_event(event));
  shell.emit_serialized("launch-progress", core::serialize_progress_event(event));
}

void emit_launch_log(platform::Shell& shell, std::string line) {
  shell.emit("launch-log", nlohmann::json{{"line", std::move(line)}});
}

void emit_launch_closed(platform::Shell& shell, nlohmann::json report) {
  shell.emit("launch-closed", report);
}

void fill_event_sinks(AppState& state, platform::Shell& shell) {
  state.progress_sink->install(
      [&shell](core::ProgressEvent event) { emit_progress(shell, event); });
  state.launch_log_sink->install(
      [&shell](std::string line) { emit_launch_log(shell, std::move(line)); });
  state.launch_closed_sink->install(
      [&shell](nlohmann::json report) { emit_launch_closed(shell, std::move(report)); });
  core::launch_sinks().fill(state.launch_log_sink, state.launch_closed_sink);
}

}  // namespace veldoran::launcher
