// The community feed on the maker's site: reading the feed and a post, likes, comments,
// reports, and publishing a profile's screenshot. A thin client: the site's post objects go
// to the page unchanged. Every failure is an answer {ok: false, error}, never an error value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/common/picked_path.h"
#include "core/settings/settings.h"

namespace veldoran::core::media {

// Bytes other than ASCII letters, digits and "-.:_~" as "%XX" (upper-case hex).
std::string encode_cursor(std::string_view cursor);

// {ok, items, nextCursor}; needs no session.
nlohmann::json fetch_community_feed(const Settings& settings,
                                    const std::optional<std::string>& cursor);
// {ok, post, comments}
nlohmann::json fetch_community_post(const Settings& settings, std::int64_t post_id);

// The signed-in requests: the site's object with `ok` true, or {ok: true, data} for another
// JSON value.
nlohmann::json set_community_like(const Settings& settings, std::int64_t post_id, bool liked);
nlohmann::json add_community_comment(const Settings& settings, std::int64_t post_id,
                                     std::string_view body);
nlohmann::json report_community_post(const Settings& settings, std::int64_t post_id,
                                     const std::optional<std::string>& reason,
                                     const std::optional<std::string>& note);

// Multipart POST /api/community/posts: the field "caption", then the file part "image"
// (named as a PNG or JPEG, at most 12 MiB, and `content` itself a PNG or JPEG by its
// signature and header, which give the part's type). {ok: true, post}.
nlohmann::json upload_community_image(const Settings& settings, std::string content,
                                      std::string file_name,
                                      const std::optional<std::string>& caption);
// A screenshot of the profile that passes the media library's checks, uploaded.
nlohmann::json publish_community_screenshot(const std::filesystem::path& profile_dir,
                                            const Settings& settings, std::string_view filename,
                                            const std::optional<std::string>& caption);

// The image the player chose in the file dialog, uploaded: only that file is ever read, once,
// and only when it is a regular file (links followed) of at most 12 MiB named as a PNG or
// JPEG; the bytes read are checked as an image and are the bytes sent.
// {ok: false, cancelled: true} for a closed dialog.
nlohmann::json publish_community_picked_image(const Settings& settings,
                                              const platform::PathChoice& picked,
                                              const std::optional<std::string>& caption);

}  // namespace veldoran::core::media
