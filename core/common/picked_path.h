// What the player chose in a file or folder dialog, as the shell hands it over: the chosen local
// path, nothing when the dialog was closed without a choice, or the error text of a choice that
// is not a local path.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace veldoran::core {

using PickedPath = std::expected<std::optional<std::filesystem::path>, std::string>;

// The page's answer when there is no path to work on: {ok: false, cancelled: true} for a closed
// dialog, {ok: false, error} for a choice that is not a local path; nothing when a path was
// chosen.
inline std::optional<nlohmann::json> unpicked_answer(const PickedPath& picked) {
  if (!picked) return nlohmann::json{{"ok", false}, {"error", picked.error()}};
  if (!*picked) return nlohmann::json{{"ok", false}, {"cancelled", true}};
  return std::nullopt;
}

}  // namespace veldoran::core
