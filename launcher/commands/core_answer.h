// What the command bodies that forward to a core operation share: where the settings file is,
// and how a core result becomes the page's answer (its value, or its error's text as the
// rejection).
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "launcher/command.h"

namespace veldoran::launcher {

// The error as the player reads it (core/net/plain_errors.h): a network failure with a common
// cause in plain Russian, its technical text kept in the log; any other error as it is.
core::CoreError player_error(const core::CoreError& error);

// The value, or the rejection with the text of `player_error`.
inline CommandResult answer(core::Result<nlohmann::json> result) {
  if (!result) return reject_text(player_error(result.error()).display());
  return std::move(*result);
}

inline const std::filesystem::path& settings_path(const CommandContext& ctx) {
  return ctx.state.layout.settings_path;
}

}  // namespace veldoran::launcher
