// Screenshot sharing: a screenshot of a game profile uploaded to the maker's site, which
// answers with a temporary link. Only a screenshot that passes the media library's checks is
// ever read and sent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/settings/settings.h"

namespace veldoran::core::media {

inline constexpr std::uint64_t kMaxSharedScreenshotBytes = 12ull * 1024 * 1024;

// "image/png" for a name ending ".png" in any case, otherwise "image/jpeg".
std::string_view screenshot_content_type(std::string_view file_name);

// POST {apiUrl}/api/media-mode/share-screenshot, multipart with the file as the part "shot".
// {ok: true, url, expiresAt} as the site sent them (null when missing) or {ok: false, error}.
nlohmann::json share_media_screenshot(const std::filesystem::path& profile_dir,
                                      const Settings& settings, std::string_view filename);

}  // namespace veldoran::core::media
