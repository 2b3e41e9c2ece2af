#include "core/common/progress.h"

#include <algorithm>

namespace veldoran::core {

ProgressEvent ProgressEvent::step(std::string phase, std::string message) {
  return ProgressEvent{std::move(phase), std::move(message), std::nullopt, std::nullopt,
                       std::nullopt};
}

ProgressEvent ProgressEvent::with_percent(std::string phase, std::string message,
                                          std::uint32_t percent) {
  return ProgressEvent{std::move(phase), std::move(message), std::min<std::uint32_t>(percent, 100),
                       std::nullopt, std::nullopt};
}

nlohmann::ordered_json progress_event_json(const ProgressEvent& event) {
  auto optional = [](const auto& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["phase"] = event.phase;
  out["message"] = event.message;
  out["percent"] = optional(event.percent);
  out["done"] = optional(event.done);
  out["total"] = optional(event.total);
  return out;
}

std::string serialize_progress_event(const ProgressEvent& event) {
  // Texts come from our own code and from file names; an invalid byte must not throw here.
  return progress_event_json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace veldoran::core
