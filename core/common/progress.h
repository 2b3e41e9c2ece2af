// The progress of one install or launch step, as the page receives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace veldoran::core {

struct ProgressEvent {
  std::string phase;
  std::string message;
  std::optional<std::uint32_t> percent;
  std::optional<std::uint64_t> done;
  std::optional<std::uint64_t> total;

  // Phase and message only.
  static ProgressEvent step(std::string phase, std::string message);
  // With a percent, clamped to 100.
  static ProgressEvent with_percent(std::string phase, std::string message, std::uint32_t percent);
  bool operator==(const ProgressEvent&) const = default;
};

// Exactly the keys "phase", "message", "percent", "done", "total" in that order; absent
// values are null.
nlohmann::ordered_json progress_event_json(const ProgressEvent& event);
std::string serialize_progress_event(const ProgressEvent& event);

}  // namespace veldoran::core
