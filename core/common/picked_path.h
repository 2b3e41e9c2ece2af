// The page's answer for a file or folder dialog that gave no path to work on.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "platform/path_choice.h"

namespace veldoran::core {

// The page's answer when there is no path to work on: {ok: false, cancelled: true} for a closed
// dialog, {ok: false, error} for a choice that is not a local path; nothing when a path was
// chosen.
inline std::optional<nlohmann::json> unpicked_answer(const platform::PathChoice& picked) {
  if (!picked) return nlohmann::json{{"ok", false}, {"error", picked.error()}};
  if (!*picked) return nlohmann::json{{"ok", false}, {"cancelled", true}};
  return std::nullopt;
}

}  // namespace veldoran::core
