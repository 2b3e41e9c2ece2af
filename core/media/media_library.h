// The media library of one game profile: its screenshots and replay recordings listed, deleted
// and opened, screenshots previewed as JPEG data URLs (cached on disk) and decoded for the
// clipboard. Every failure is an answer {ok: false, error: <Russian text>}, never an error
// value. A file name from the page never leaves its folder: names with a separator, "..",
// NUL, or that name a link are refused.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/image.h"

namespace veldoran::core::media {

struct MediaKindFolder {
  std::filesystem::path folder;
  std::span<const std::string_view> extensions;
};

// The folder and accepted extensions of a library kind (trimmed, ASCII lower-cased first):
// screenshots or replays; nothing for any other kind.
std::optional<MediaKindFolder> media_kind_folder(const std::filesystem::path& profile_dir,
                                                 std::string_view kind);

// The path's extension equals one of `extensions`, ASCII case ignored.
bool has_extension_in(const std::filesystem::path& path,
                      std::span<const std::string_view> extensions);

// {ok, kind (as sent), path, totalBytes, freeBytes, files: [{name, size, modifiedAt}]}, newest
// first; creates the kind's folder. Links, folders, other extensions and names that are not
// UTF-8 are not listed.
nlohmann::json list_media_files(const std::filesystem::path& profile_dir, std::string_view kind);

// {ok: true, deleted: <trimmed name>}; a folder or a link is never deleted.
nlohmann::json delete_media_file(const std::filesystem::path& profile_dir, std::string_view kind,
                                 std::string_view filename);

// Opens a folder in the file manager; the error is the opener's text.
using FolderOpener =
    std::function<std::expected<void, std::string>(const std::filesystem::path& folder)>;

// Kinds: profile/root/game, screenshots, replays, recordings, logs. Creates the folder, then
// {ok: true, path} or {ok: false, error, path}.
nlohmann::json open_media_folder(const std::filesystem::path& profile_dir, std::string_view kind,
                                 const FolderOpener& open);

struct MediaImage {
  std::filesystem::path path;  // canonical, inside the profile's canonical screenshots folder
  std::uint64_t size = 0;
  std::uint64_t modified_ms = 0;
};

inline constexpr std::uint64_t kMaxMediaImageBytes = 64ull * 1024 * 1024;

// A PNG or JPEG screenshot of the profile, at most 64 MiB, or the failure answer.
std::expected<MediaImage, nlohmann::json> resolve_media_image(
    const std::filesystem::path& profile_dir, std::string_view filename);

struct PreviewSize {
  int max_width;
  int max_height;
  std::uint64_t max_bytes;
};
inline constexpr PreviewSize kThumbnailSize{384, 216, 262'144};
inline constexpr PreviewSize kFullImageSize{1920, 1080, 3'145'728};

// The size an image of `width` × `height` is fitted to (enlarged too), each side at least 1.
std::pair<int, int> fit_preview(int width, int height, const PreviewSize& size);

// The cache file of a preview: lower-case hex SHA-256 of (canonical path, size as u64 LE,
// time as u128 LE, max width and height as u32 LE) + ".jpg".
std::string preview_cache_name(const MediaImage& image, const PreviewSize& size);

// {ok: true, dataUrl: "data:image/jpeg;base64,…"} within the byte limit, read from or written
// to `cache_dir` ("media-thumbnails" in the data folder). The picture is decoded at the
// preview's size; one that is not a PNG or JPEG, or has more pixels than the platform decodes
// (platform::kMaxDecodedPixels), gets the cannot-read answer from its header alone. Previews
// asked for together decode in turn within the process's budget of decoded pixels
// (platform::decode_budget).
nlohmann::json make_thumbnail(const std::filesystem::path& profile_dir,
                              const std::filesystem::path& cache_dir, std::string_view filename,
                              const PreviewSize& size);

// The decoded screenshot for the clipboard (within the same pixel bound), or the failure
// answer.
std::expected<platform::Image, nlohmann::json> decode_media_image(
    const std::filesystem::path& profile_dir, std::string_view filename);

}  // namespace veldoran::core::media
