// Screenshot sharing: a screenshot of a game profile uploaded to the maker's site, which
// answers with a temporary link. Only a screenshot that passes the media library's checks is
// ever read and sent.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/settings/settings.h"

namespace veldoran::core::media {

inline constexpr std::uint64_t kMaxSharedScreenshotBytes = 12ull * 1024 * 1024;

// "image/png" for a name ending ".png" in any case, otherwise "image/jpeg".
std::string_view screenshot_content_type(std::string_view file_name);

struct ShareableScreenshot {
  std::string content;
  std::string file_name;
};
// A screenshot that passes the media library's checks and the 12 MiB limit, read whole, or
// the failure answer.
std::expected<ShareableScreenshot, nlohmann::json> read_shareable_screenshot(
    const std::filesystem::path& profile_dir, std::string_view filename);

// POST {apiUrl}/api/media-mode/share-screenshot, multipart with the file as the part "shot".
// {ok: true, url, expiresAt} as the site sent them (null when missing) or {ok: false, error}.
nlohmann::json share_media_screenshot(const std::filesystem::path& profile_dir,
                                      const Settings& settings, std::string_view filename);

}  // namespace veldoran::core::media
