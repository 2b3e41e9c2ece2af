// The download routines of the game install: a GET that falls back to our mirror for the
// game maker's hosts, a download into a ".part" file renamed into place only once it is
// complete (and checked, when the caller gives a digest), one verified file download with
// retries, and the digest checks of files on disk.
//
// Every download to disk is bounded: by the file's size when its source names one (a body
// longer than that is stopped there), else by the ceiling of its kind (`size_ceiling`).
//
// Each call writes its bytes to a temporary file of its own ("<name>.<pid>.<16 hex>.part"
// beside the target), so two installs of the same files at once, in one process or in two,
// never write into each other's file; the one that finishes last renames its checked file
// over the other's. A killed writer's leftover is removed by the next successful download of
// the same target, and by `remove_part_leftovers` of its folder (which an install and a mods
// sync run on the folders they write when they start).
//
// None of these builds an HTTP client (the caller passes one in, one per task: a client
// reuses its connection) and none reports progress. Every request is a GET with the header
// "Accept-Encoding: identity" and no other header of its own, so lengths and digests are those
// of the stored files.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/net/http.h"
#include "core/net/sleeper.h"
#include "platform/unique_fd.h"

namespace veldoran::core::mc {

// ---- Hosts -------------------------------------------------------------------------------

// The game maker's hosts, one per row of the mirror table, in the table's order.
inline constexpr std::string_view kMetaHost = "piston-meta.mojang.com";
inline constexpr std::string_view kMetaHost2 = "launchermeta.mojang.com";
inline constexpr std::string_view kFileHost = "piston-data.mojang.com";
inline constexpr std::string_view kFileHost2 = "launcher.mojang.com";
inline constexpr std::string_view kLibraryHost = "libraries.minecraft.net";
inline constexpr std::string_view kResourceHost = "resources.download.minecraft.net";
// Our public mirror of those hosts: same paths, libraries under "/maven/", asset objects under
// "/assets/". No trailing slash.
inline constexpr std::string_view kMirrorRoot = "https://mirror.veldoran.net";

// "https://" + host + "/": the prefixes the mirror table matches on.
inline constexpr std::string_view kMetaPrefix = "https://piston-meta.mojang.com/";
inline constexpr std::string_view kLibraryPrefix = "https://libraries.minecraft.net/";
inline constexpr std::string_view kResourcePrefix = "https://resources.download.minecraft.net/";
// The version manifest: the first metadata host + "mc/game/version_manifest_v2.json".
inline constexpr std::string_view kVersionManifestUrl =
    "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json";

// The mirror URL of a URL on one of the game maker's hosts (prefix matched exactly and
// case-sensitively); nothing for any other URL.
std::optional<std::string> mirror_url_for(std::string_view url);

// ---- Size ceilings ------------------------------------------------------------------------

// The most bytes a download of each kind may bring when nothing names its size, and the most
// a named size may be: each well above the largest real file of its kind, each far below a
// disk's worth. A body that grows past its limit is stopped there.
namespace size_ceiling {
inline constexpr std::uint64_t kMiB = 1024ull * 1024;
// Version files and asset indexes (a few hundred KiB).
inline constexpr std::uint64_t kMetadata = 64 * kMiB;
// A library or a natives archive (the largest are a few tens of MiB).
inline constexpr std::uint64_t kLibrary = 256 * kMiB;
// A client jar (about 25 MiB for current versions).
inline constexpr std::uint64_t kClientJar = 256 * kMiB;
// An asset object (the longest music tracks are about 20 MiB).
inline constexpr std::uint64_t kAssetObject = 256 * kMiB;
// A mod jar (the largest content mods are a few hundred MiB).
inline constexpr std::uint64_t kMod = 512 * kMiB;
// One of the client's extras: OptiFine, a shader or resource pack.
inline constexpr std::uint64_t kClientExtra = 512 * kMiB;
// A Java runtime archive (about 200 MiB).
inline constexpr std::uint64_t kJavaArchive = 2048 * kMiB;
}  // namespace size_ceiling

// The limit of one download: the named size, else the ceiling; nothing when the named size is
// itself above the ceiling (no file of that kind is so large: the source is wrong).
std::optional<std::uint64_t> download_limit(std::optional<std::uint64_t> size,
                                            std::uint64_t ceiling);

// The text of a download stopped at its ceiling: "файл больше {limit} — загрузка остановлена"
// (the limit in whole MiB as "N МБ", else in bytes as "N байт").
std::string over_ceiling_text(std::uint64_t ceiling);

// ---- Waiting between attempts ------------------------------------------------------------

// Retry waits take a core::Sleeper (core/net/sleeper.h); an empty one really sleeps.

// ---- Routines ----------------------------------------------------------------------------

// One file for `download_file_task`.
struct DownloadTask {
  std::optional<std::uint64_t> size;
  // Used in messages.
  std::string file_name;
  std::string url;
  std::filesystem::path path;
  // Expected digests, hexadecimal in any case.
  std::optional<std::string> sha512;
  std::optional<std::string> sha256;
  // The limit when `size` is not known, and the most `size` may be (see `size_ceiling`).
  std::uint64_t ceiling = size_ceiling::kMod;
};

// What a downloaded file must be before it may replace the target. Empty: no check.
struct ExpectedFile {
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  // The limit when `size` is not known, and the most `size` may be (see `size_ceiling`).
  std::uint64_t ceiling = size_ceiling::kMetadata;
};

// GETs the URL, then its mirror URL when it has one: 4 attempts each, 450, 900 and 1350 ms
// apart. Returns the whole body. Network error "не удалось скачать {url}: {last error}. …"
// when every attempt failed. Meant for small metadata; files go through
// `download_to_part_file`, which streams.
Result<std::string> fetch_with_mirrors(http::Client& client, std::string_view url,
                                       const Sleeper& sleep = {});

// Downloads the URL (with the mirror fallback and the retries of `fetch_with_mirrors`) into a
// ".part" file of this call's own beside the target (see `part_file_path`; made anew for every
// attempt, never opened through a link), streaming to disk, creating the target's folders,
// then renames it over the target. With `expected` the ".part" file is checked first: a
// mismatch is the Message error "SHA1 mismatch {target}: expected {}, got {}" (or "size
// mismatch …"). A body longer than the expected size is a failed attempt (the mirror may hold
// the right file); one longer than the ceiling, when no size is expected, ends the download at
// once with the Message error "не удалось скачать {url}: " + `over_ceiling_text`, as does an
// expected size above the ceiling (before any request). Transfer errors come back as
// `fetch_with_mirrors` gives them; file errors as Io. On every failure the ".part" file is
// deleted and the target is left as it was.
Result<void> download_to_part_file(http::Client& client, std::string_view url,
                                   const std::filesystem::path& target,
                                   const ExpectedFile& expected = {}, const Sleeper& sleep = {});

// One verified file download without mirror, streamed to a ".part" file of this call's own
// beside the target (see `jar_part_file_path`): up to 4 attempts 500, 1000 and 1500 ms apart,
// each judged by `file_matches` before the file is moved into place. Failure: a Network error
// "не удалось скачать {file}: {last error}. Проверьте интернет, отключите VPN/антивирус и
// повторите."; a body longer than the ceiling when no size is given (or a size above the
// ceiling) ends it at once with the Network error "не удалось скачать {file}: " +
// `over_ceiling_text` + ".". Nothing is left behind: no ".part" file, and the file that was at
// the target when the call began is removed unless another writer has meanwhile put its own
// there.
Result<void> download_file_task(http::Client& client, const DownloadTask& task,
                                const Sleeper& sleep = {});

// Reports bytes received so far and the announced total (when the server gave one).
using StreamProgress =
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// The plain streaming step underneath: one GET of `url` (no mirror, no retry) written chunk
// by chunk to `file` (made anew: whatever had the name, a link included, is removed first),
// reporting progress after every chunk. A status from 400 to 599 is a Network error with the
// text "HTTP status {code} for url ({url})"; the file is then removed. Returns the final
// response's head.
Result<http::ResponseHead> stream_to_file(http::Client& client, std::string_view url,
                                          const std::filesystem::path& file,
                                          const StreamProgress& progress = {});

// Maps the display text of a transport error to the player's hint (broken transfer, time-out)
// or returns it unchanged.
std::string download_error_text(std::string_view error_text);

// The Network error holding `download_error_text` of an HTTP client error's text.
CoreError network_error_from(const CoreError& error);
CoreError network_error_from(CoreError&& error);

// Checks a file's SHA-1 against a hexadecimal text (trimmed, any case). A blank expected text
// passes without opening the file. Mismatch: Message "SHA1 mismatch {path}: expected {},
// got {}"; open or read failure: Io.
Result<void> verify_sha1(const std::filesystem::path& path, std::string_view expected);

// Whether a file has the given size and digest: size first, then SHA-512 when given (SHA-256
// is then not looked at), else SHA-256. Nothing given: true. Io error when the file cannot be
// read.
Result<bool> file_matches(const std::filesystem::path& path,
                          const std::optional<std::string>& sha512,
                          const std::optional<std::string>& sha256,
                          std::optional<std::uint64_t> size);

// Lower-case hexadecimal digests of a file, read in 64 KiB blocks.
enum class Digest { Sha1, Sha256, Sha512 };
Result<std::string> file_digest_hex(const std::filesystem::path& path, Digest digest);
// The same of a file already open for reading, from where it stands to its end.
Result<std::string> descriptor_digest_hex(const platform::UniqueFd& file, Digest digest);

// Removes from `folder`, and from its sub-folders down to `depth` levels (0: the folder alone),
// the temporary files of these routines' writers ("<name>.<pid>.<16 hex>.part") that their
// writers left when they were killed: those whose writer is gone (`remove_writer_leftover`,
// core/common/fs_util.h). Files that writers may still be at work on, this process's included,
// stay, and so does every other name (a player's own "x.part" too). Links are never followed.
// Best effort; returns how many were removed.
std::size_t remove_part_leftovers(const std::filesystem::path& folder, std::size_t depth = 0);

// The temporary names the writers' own names are made from: x.jar → x.part (no extension, or
// already ".part": name + ".part"), and x.jar → x.jar.part. A writer inserts its process id
// and a random number before the final "part": x.1234.0123456789abcdef.part.
std::filesystem::path part_file_path(const std::filesystem::path& target);
std::filesystem::path jar_part_file_path(const std::filesystem::path& target);

}  // namespace veldoran::core::mc
