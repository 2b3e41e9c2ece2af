// Reads of the site's media-mode API (approval status, tools manifest, guides) and their
// normalised answers. A transport failure is an answer too (a failure object), so that a
// caller only ever fails when no HTTP client could be built.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "core/settings/settings.h"

namespace veldoran::core::media {

// {"approved": false, "needAuth": true, "success": false}
nlohmann::json media_need_auth_answer();

// GET `path` with up to three tries: (status, JSON body); (401, need-auth) without a session,
// (0, failure object) when every try failed in transport; a body that is not JSON counts as {}.
Result<std::pair<std::uint16_t, nlohmann::json>> media_mode_get_json(const Settings& settings,
                                                                     std::string_view path);

// The normalised approval status.
Result<nlohmann::json> media_mode_status(const Settings& settings);
// The tools manifest as the site sent it, `success` added when missing, or a failure object.
Result<nlohmann::json> media_mode_tools_manifest(const Settings& settings);
Result<nlohmann::json> media_mode_guides(const Settings& settings);

// The page's media-mode status: the approval (from a cache of at most 10 s per session
// cookie), media mode switched off in the settings when approval is missing.
// {approved, error, forcedOff, mediaModeEnabled, needAuth, success}
Result<nlohmann::json> fetch_media_mode_status(const std::filesystem::path& settings_path);

// Switches media mode; switching on asks the site for a fresh approval first.
Result<nlohmann::json> set_media_mode_enabled(const std::filesystem::path& settings_path,
                                              bool enabled);

}  // namespace veldoran::core::media
