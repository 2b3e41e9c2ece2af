// What the page sees of "settings.json" and how its settings form is merged into the record.
// The view never carries the session cookie (only `hasSession`), the schema mark or the
// skipped update; the merge never touches those either.
#pragma once

#include <nlohmann/json.hpp>

#include "core/settings/layout.h"
#include "core/settings/settings.h"

namespace veldoran::core {

// The 16-key public view; `mcRoot` shows the folder in use when the stored one is blank.
nlohmann::json settings_public_json(const Settings& settings, const LauncherLayout& layout);

// A player's save's answer to the page (`update_settings_by_player`), with "settingsNotice" added
// when the save set an unreadable file aside: where it went, in the player's words.
nlohmann::json with_set_aside_notice(nlohmann::json answer, const SavedSettings& saved);

// Applies the keys of the page's settings form that have the accepted JSON type, each on its
// own; everything else in `data` (and `data` that is not an object) is ignored.
void apply_settings_data(Settings& settings, const nlohmann::json& data);

// Reads a customLaunch object: `version` and `username` strings when present (missing ones
// take the defaults), other keys ignored; nothing when it cannot be read so.
std::optional<CustomLaunch> read_custom_launch(const nlohmann::json& value);

}  // namespace veldoran::core
