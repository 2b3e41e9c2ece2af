/*
 * Serves one game profile's media folders. A kind is first resolved to a folder and its accepted
 * extensions, and that folder is then listed, cleaned or opened. Single screenshots pass through
 * resolve_media_image before anything reads them, and both make_thumbnail and decode_media_image
 * rely on that gate. Previews are cached in a separate folder under a hash of the image's path,
 * size, time and preview bounds, so a changed file or other bounds misses the cache. Failures are
 * built by failure(), so callers get a JSON answer rather than an error value.
 */
#include "core/media/media_library.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

#include "core/common/fs_util.h"
#include "core/common/json_util.h"
#include "core/minecraft/game_dirs.h"

namespace veldoran::core::media {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Listing and deleting accept WebP, so a WebP screenshot is shown and can be deleted, but previews
// check kPreviewExtensions instead and refuse it.
constexpr std::array<std::string_view, 4> kScreenshotExtensions{"png", "jpg", "jpeg", "webp"};
constexpr std::array<std::string_view, 3> kReplayExtensions{"mcpr", "replay", "zip"};
constexpr std::array<std::string_view, 3> kPreviewExtensions{"png", "jpg", "jpeg"};
// make_thumbnail tries these from best to worst and keeps the first encoding within the preview's
// byte limit. If even quality 46 is too big, the preview fails.
constexpr std::array<int, 4> kJpegQualities{82, 70, 58, 46};

json failure(std::string text) {
  return json{{"ok", false}, {"error", std::move(text)}};
}

// Only A–Z are changed, so the bytes of UTF-8 names pass through untouched.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Kinds are compared after trimming and lower-casing, so " Screenshots " and "screenshot" pick the
// same folder.
std::string normalised_kind(std::string_view kind) {
  return lower_ascii(mc::trim_unicode(kind));
}

// The error_code overload makes an unreadable path count as not a folder instead of throwing.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// An existing replay_recordings wins, then an existing replays. With neither, replay_recordings is
// returned, so callers that create folders make that one.
fs::path replay_folder(const fs::path& profile_dir) {
  if (is_folder(profile_dir / "replay_recordings")) return profile_dir / "replay_recordings";
  if (is_folder(profile_dir / "replays")) return profile_dir / "replays";
  return profile_dir / "replay_recordings";
}

// A plain file name: no separator of either system, no NUL, not "." or "..".
bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 4 keeps the NUL in the set; a plain literal would end at it and drop ':'
  // as well. ':' is refused too, so a name can never carry a drive letter.
  return name.find_first_of(std::string_view("/\\\0:", 4)) == std::string_view::npos;
}

// Converts file-clock time to Unix milliseconds; a time before the epoch becomes 0.
std::uint64_t epoch_ms(fs::file_time_type time) {
  const auto sys = std::chrono::file_clock::to_sys(time);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// Returns 0 when the time cannot be read, so such files sort last in a listing.
std::uint64_t modified_ms(const fs::path& path) {
  std::error_code ec;
  const auto time = fs::last_write_time(path, ec);
  return ec ? 0 : epoch_ms(time);
}

// Writes the lowest `bytes` bytes of value, least significant first. Past the 8 bytes a u64 has,
// zeros are written, so 16 gives a u128. Example: 0x0102 with 4 gives 02 01 00 00.
void append_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(i < 8 ? static_cast<char>((value >> (8 * i)) & 0xff) : '\0');
  }
}

std::string base64(std::string_view bytes) {
  // Reserves four characters per started group of three bytes: 5 bytes need 4 * ((5 + 2) / 3) = 8.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // Trimmed to the count EVP_EncodeBlock reports; a negative count leaves an empty string.
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return out;
}

json data_url(std::string_view jpeg) {
  return json{{"ok", true}, {"dataUrl", "data:image/jpeg;base64," + base64(jpeg)}};
}

// Within the platform's pixel bound: a bigger picture gets the cannot-read answer from its
// header alone.
std::expected<platform::Image, json> decode(const fs::path& path,
                                            const platform::DecodeLimits& limits = {}) {
  auto image = platform::decode_image_file(path, limits);
  if (!image) return std::unexpected(failure("Не удалось прочитать изображение: " + image.error()));
  return std::move(*image);
}

}  // namespace

std::optional<MediaKindFolder> media_kind_folder(const fs::path& profile_dir,
                                                 std::string_view kind) {
  const std::string k = normalised_kind(kind);
  if (k == "screenshots" || k == "screenshot")
    return MediaKindFolder{profile_dir / "screenshots", kScreenshotExtensions};
  if (k == "replays" || k == "replay" || k == "replay_recordings")
    return MediaKindFolder{replay_folder(profile_dir), kReplayExtensions};
  return std::nullopt;
}

bool has_extension_in(const fs::path& path, std::span<const std::string_view> extensions) {
  // extension() keeps its dot, which substr(1) drops: "shot.PNG" gives "png". A bare dot-file name
  // such as ".png" has no extension and is refused.
  std::string ext = path.extension().string();
  if (ext.empty()) return false;
  ext = lower_ascii(std::string_view(ext).substr(1));
  return std::ranges::any_of(extensions, [&](std::string_view e) { return e == ext; });
}

json list_media_files(const fs::path& profile_dir, std::string_view kind) {
  const auto folder = media_kind_folder(profile_dir, kind);
  if (!folder) return failure("Неизвестный тип медиафайлов");
  std::error_code ec;
  // Created first, so a profile that never had the folder lists as empty rather than failing.
  fs::create_directories(folder->folder, ec);
  if (ec) return failure("Не удалось открыть каталог: " + ec.message());
  fs::directory_iterator it(folder->folder, ec);
  if (ec) return failure("Не удалось прочитать каталог: " + ec.message());

  struct Entry {
    std::string name;
    std::uint64_t size;
    std::uint64_t modified;
  };
  std::vector<Entry> entries;
  std::uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A failed step ends the walk, and the entries found so far are still returned.
    if (ec) break;
    const fs::path& path = it->path();
    std::error_code stat_ec;
    // symlink_status does not follow links, so a link to a file is not regular and is skipped.
    const auto status = fs::symlink_status(path, stat_ec);
    if (stat_ec || !fs::is_regular_file(status)) continue;
    if (!has_extension_in(path, folder->extensions)) continue;
    std::string name = path.filename().string();
    if (!is_valid_utf8(name)) continue;
    const auto size = fs::file_size(path, stat_ec);
    if (stat_ec) continue;
    // The total saturates at the largest u64 instead of wrapping.
    total = size > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + size;
    entries.push_back({std::move(name), size, modified_ms(path)});
  }
  // Sorts newest first. Files with equal times keep directory order, and ones whose time could not
  // be read (0) come last.
  std::ranges::stable_sort(entries, std::ranges::greater{}, &Entry::modified);

  json files = json::array();
  for (const auto& e : entries)
    files.push_back({{"name", e.name}, {"size", e.size}, {"modifiedAt", e.modified}});
  std::uint64_t free_bytes = 0;
  // A failed space query reports 0 free bytes rather than failing the listing.
  const auto space = fs::space(folder->folder, ec);
  if (!ec) free_bytes = space.available;
  // kind is echoed untrimmed, as the page sent it.
  return json{{"ok", true},          {"kind", std::string(kind)}, {"path", folder->folder.string()},
              {"totalBytes", total}, {"freeBytes", free_bytes},   {"files", std::move(files)}};
}

json delete_media_file(const fs::path& profile_dir, std::string_view kind,
                       std::string_view filename) {
  const auto folder = media_kind_folder(profile_dir, kind);
  if (!folder) return failure("Неизвестный тип медиафайлов");
  // The name is trimmed before the checks, and the answer names this trimmed form.
  const std::string name = mc::trim_unicode(filename);
  if (!is_plain_name(name)) return failure("Некорректное имя файла");
  const fs::path path = folder->folder / name;
  if (!has_extension_in(path, folder->extensions)) return failure("Неподдерживаемый тип файла");
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  // A missing file is reported as not found whether the library gives the not_found type or an
  // ENOENT error.
  if (ec || status.type() == fs::file_type::not_found) {
    if (status.type() == fs::file_type::not_found || ec == std::errc::no_such_file_or_directory)
      return failure("Файл не найден");
    return failure("Не удалось проверить файл: " + ec.message());
  }
  // Both are refused because remove would delete the link itself or an empty folder. Other
  // non-regular types are not refused here.
  if (fs::is_directory(status) || fs::is_symlink(status))
    return failure("Удаление этого объекта запрещено");
  fs::remove(path, ec);
  if (ec) return failure("Не удалось удалить файл: " + ec.message());
  return json{{"ok", true}, {"deleted", name}};
}

json open_media_folder(const fs::path& profile_dir, std::string_view kind,
                       const FolderOpener& open) {
  const std::string k = normalised_kind(kind);
  fs::path target;
  // Each accepted kind maps to a fixed folder; any other kind is refused before the disk is
  // touched.
  if (k == "profile" || k == "root" || k == "game") {
    target = profile_dir;
  } else if (k == "screenshots" || k == "screenshot") {
    target = profile_dir / "screenshots";
  } else if (k == "replays" || k == "replay" || k == "replay_recordings") {
    target = replay_folder(profile_dir);
  } else if (k == "recordings" || k == "logs") {
    // k can only be "recordings" or "logs" here, so the folder name comes from that fixed pair.
    target = profile_dir / k;
  } else {
    return failure("Неизвестный тип папки: " + k);
  }
  std::error_code ec;
  // A failed create is ignored; the opener is still called and reports its own error.
  fs::create_directories(target, ec);
  const auto opened = open(target);
  if (!opened)
    return json{{"ok", false},
                {"error", "Не удалось открыть папку: " + opened.error()},
                {"path", target.string()}};
  return json{{"ok", true}, {"path", target.string()}};
}

std::expected<MediaImage, json> resolve_media_image(const fs::path& profile_dir,
                                                    std::string_view filename) {
  const std::string name = mc::trim_unicode(filename);
  if (!is_plain_name(name)) return std::unexpected(failure("Некорректное имя файла"));
  const fs::path folder = profile_dir / "screenshots";
  std::error_code ec;
  // Created as in the listing, so that canonical below can resolve the folder.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(failure("Не удалось открыть каталог: " + ec.message()));
  const fs::path path = folder / name;
  if (!has_extension_in(path, kPreviewExtensions))
    return std::unexpected(failure("Неподдерживаемый формат изображения"));
  // Links are not followed: a link named as a screenshot is not regular and gets the unavailable
  // answer.
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return std::unexpected(failure("Изображение не найдено"));
  // file_size runs only for a regular file; other types keep size 0 and are refused on the next
  // line.
  const auto size = fs::is_regular_file(status) ? fs::file_size(path, ec) : 0;
  if (!fs::is_regular_file(status) || ec || size > kMaxMediaImageBytes)
    return std::unexpected(failure("Изображение недоступно или слишком велико"));
  const fs::path canonical_folder = fs::canonical(folder, ec);
  if (ec) return std::unexpected(failure("Не удалось проверить каталог: " + ec.message()));
  const fs::path canonical = fs::canonical(path, ec);
  // The canonical file must begin with every element of the canonical folder and have at least one
  // more. Example: folder /p/screenshots with /p/screenshots/a.png passes. /p/other/a.png stops
  // inside the folder's elements, and the folder itself leaves no element over.
  const auto [folder_end, file_it] = std::ranges::mismatch(canonical_folder, canonical);
  if (ec || folder_end != canonical_folder.end() || file_it == canonical.end())
    return std::unexpected(failure("Изображение находится вне каталога профиля"));
  return MediaImage{canonical, size, modified_ms(canonical)};
}

// Scales by the tighter of the two ratios, so both sides fit and the aspect is kept. Example: 2560
// × 1440 into 384 × 216 gives 0.15 both ways, so 384 × 216. 1000 × 3000 gives min(0.384, 0.072) =
// 0.072, so 72 × 216. 100 × 50 is enlarged by 3.84 to 384 × 192.
std::pair<int, int> fit_preview(int width, int height, const PreviewSize& size) {
  const double ratio = std::min(static_cast<double>(size.max_width) / width,
                                static_cast<double>(size.max_height) / height);
  const auto side = [&](int value) {
    return std::max(1, static_cast<int>(std::lround(value * ratio)));
  };
  return {side(width), side(height)};
}

std::string preview_cache_name(const MediaImage& image, const PreviewSize& size) {
  // Any change of path, size, time or bounds changes the hash, so an edited screenshot or another
  // preview size gets a fresh cache file. Older files are left in place.
  std::string key = image.path.string();
  append_le(key, image.size, 8);
  append_le(key, image.modified_ms, 16);
  append_le(key, static_cast<std::uint32_t>(size.max_width), 4);
  append_le(key, static_cast<std::uint32_t>(size.max_height), 4);
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  // Each byte becomes two lower-case hex digits, high nibble first, giving 64 characters before
  // ".jpg".
  for (unsigned char byte : digest) {
    name.push_back(kHex[byte >> 4]);
    name.push_back(kHex[byte & 0xf]);
  }
  return name + ".jpg";
}

json make_thumbnail(const fs::path& profile_dir, const fs::path& cache_dir,
                    std::string_view filename, const PreviewSize& size) {
  const auto image = resolve_media_image(profile_dir, filename);
  if (!image) return image.error();
  const fs::path cache_file = cache_dir / preview_cache_name(*image, size);
  // A cache hit returns without decoding the screenshot at all.
  if (const auto cached = read_regular_file(cache_file, size.max_bytes)) return data_url(*cached);

  // Decoded straight at the preview's size: a JPEG at a reduced scale, never the whole
  // picture kept beside its preview.
  platform::DecodeLimits limits;
  // The decoder asks fit_preview for the target size. size is captured by reference and is used
  // only during this call's decode.
  limits.fit = [&size](int width, int height) { return fit_preview(width, height, size); };
  auto decoded = decode(image->path, limits);
  if (!decoded) return decoded.error();
  for (const int quality : kJpegQualities) {
    auto jpeg = decoded->encode_jpeg(quality);
    // An encoder error ends the attempt at once instead of trying a lower quality.
    if (!jpeg) return failure("Не удалось создать превью: " + jpeg.error());
    if (jpeg->size() > size.max_bytes) continue;
    std::error_code ec;
    fs::create_directories(cache_dir, ec);
    // Caching is best effort: a folder or write failure is ignored, and the preview is still
    // returned.
    if (!ec) (void)write_file_atomic(cache_file, *jpeg);
    return data_url(*jpeg);
  }
  return failure("Превью превышает допустимый размер");
}

std::expected<platform::Image, json> decode_media_image(const fs::path& profile_dir,
                                                        std::string_view filename) {
  const auto image = resolve_media_image(profile_dir, filename);
  if (!image) return std::unexpected(image.error());
  // Applies the same checks as previews, but decodes at full size with the default limits.
  return decode(image->path);
}

}  // namespace veldoran::core::media
