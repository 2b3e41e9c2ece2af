// What the command bodies that forward to a core operation share: where the settings file is,
// and how a core result becomes the page's answer (its value, or its error's display text as
// the rejection).
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "launcher/command.h"

namespace veldoran::launcher {

inline CommandResult answer(core::Result<nlohmann::json> result) {
  if (!result) return reject_text(result.error().display());
  return std::move(*result);
}

inline const std::filesystem::path& settings_path(const CommandContext& ctx) {
  return ctx.state.layout.settings_path;
}

}  // namespace veldoran::launcher
