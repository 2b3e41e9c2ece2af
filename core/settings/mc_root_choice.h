// The player's choice of the Minecraft root in the folder dialog, stored in the settings at
// once.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/common/picked_path.h"

namespace veldoran::core {

// The answer for the page: {"ok": false, "cancelled": true} when nothing was chosen;
// {"ok": false, "error": text} for a choice that is not a local path; {"ok": true, "path": text}
// once `mcRoot` holds the folder's text as given (not trimmed, not checked on disk;
// `mcRootSetupDone` untouched). The choice is the player's save (`update_settings_by_player`):
// one refused answers {"ok": false, "error": the save's text}, as a refused `save_settings`
// rejects, and "settingsNotice" is added when an unreadable file was set aside.
nlohmann::json store_mc_root_choice(const std::filesystem::path& settings_path,
                                    const platform::PathChoice& choice);

}  // namespace veldoran::core
