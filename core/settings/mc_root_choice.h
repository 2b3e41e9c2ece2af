// The player's choice of the Minecraft root in the folder dialog, stored in the settings at
// once.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/common/error.h"

namespace veldoran::core {

// What the dialog gave: a folder, nothing (closed without a choice), or the error text of a
// choice that is not a local path.
using McRootChoice = std::expected<std::optional<std::string>, std::string>;

// The answer for the page: {"ok": false, "cancelled": true} when nothing was chosen;
// {"ok": false, "error": text} for a choice that is not a local path; {"ok": true, "path": text}
// once `mcRoot` holds the folder's text as given (not trimmed, not checked on disk;
// `mcRootSetupDone` untouched). The error is the settings write's.
Result<nlohmann::json> store_mc_root_choice(const std::filesystem::path& settings_path,
                                            const McRootChoice& choice);

}  // namespace veldoran::core
