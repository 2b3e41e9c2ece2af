// Fetching a launcher package (or the updater) into a file and proving it is the expected one.
// `Update` and the launcher's own update fetch through the same routine (`fetch_file`), so both
// are bounded alike: by size, by speed, and without a ".part" file left by a failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/net/http.h"
#include "core/update/update_records.h"

namespace veldoran::core::update {

// The largest package accepted when the site's answer gives no size for it: a launcher package
// is a few dozen megabytes.
inline constexpr std::uint64_t kPackageCeilingBytes = 512ull * 1024 * 1024;

// What a package download may take: a body that is endless or that never ends fills the disk or
// holds the updater for ever.
struct DownloadLimits {
  // The most body bytes: a longer body (announced or received) fails the download.
  std::uint64_t max_bytes = kPackageCeilingBytes;
  // A body that moves less than `low_speed_bytes` per second for `low_speed_time` fails the
  // download ("operation timed out").
  long low_speed_bytes = http::kLargeFileLowSpeedBytes;
  std::chrono::seconds low_speed_time = http::kLargeFileLowSpeedTime;
  // The whole transfer, from the connection to the last byte; zero: no limit (the low-speed
  // limit still ends a dead one).
  std::chrono::seconds total_time{0};
};

struct DownloadError {
  enum class Kind { Network, Io, Mismatch };
  Kind kind;
  // Network, Io: the cause. Mismatch: unused.
  std::string text;
  std::string expected;
  std::string actual;
  // Network: the status of the answer that refused the download; 0 when no answer did.
  long status = 0;
  // Io: the body stopped coming before its end (cut, beyond the size bound, stalled): the
  // transfer failed, not the disk.
  bool body_broke_off = false;
  // Io: the system's error of the failed write or open, when there was one (a full disk is told
  // by it, not by `text`).
  std::error_code code;
  // "сеть: {}", "io: {}" or "SHA-256 не совпал (ожидали {}, получили {})".
  std::string shown() const;
};

template <typename T>
using DownloadResult = std::expected<T, DownloadError>;

// (bytes received so far, whether the total is known, the total) after every chunk written.
using DownloadProgress =
    std::function<void(std::uint64_t done, bool total_known, std::uint64_t total)>;

// The temporary name beside the destination: the extension replaced by "part" (".part"
// appended when there is none).
std::filesystem::path download_part_path(const std::filesystem::path& destination);

// The size bound of a file whose size the site's answer may give: `announced` when it is above
// 0, else `ceiling`.
std::uint64_t size_bound(std::optional<std::uint64_t> announced,
                         std::uint64_t ceiling = kPackageCeilingBytes);

// The size bound of the package `meta` announces: its `size` when one above 0 is given and it
// describes the package fetched (no `updateDownloadUrl` took the place of `downloadUrl`: the
// size belongs to the `downloadUrl` file), else `kPackageCeilingBytes`.
std::uint64_t package_size_limit(const RemoteMeta& meta);

// Sees the whole ".part" file before it takes the destination's place; an error refuses it,
// and the download fails with that error.
using PartCheck = std::function<DownloadResult<void>(const std::filesystem::path& part)>;

// The user agent of `Update`'s downloads.
inline constexpr std::string_view kUpdaterUserAgent = "Veldoran-Updater-Rust/0.1";

// One file to fetch and what the fetch may take.
struct FileFetch {
  std::string url;
  std::filesystem::path destination;
  // Sent as the "User-Agent" header.
  std::string user_agent = std::string(kUpdaterUserAgent);
  // When not empty, sent as the "Cookie" header, marked so that a redirect to another origin
  // does not carry it.
  std::string cookie;
  DownloadLimits limits;
  // Optional.
  DownloadProgress progress;
  // Optional.
  PartCheck check;
  // Optional: asked while the transfer runs (http::Request::cancelled); true ends it within about
  // a second, a failure like any other (the ".part" file removed).
  std::function<bool()> cancelled;
};

// GETs the URL into the destination through the ".part" file (`download_part_path`), which is
// renamed over the destination only once the whole body is on disk and `check` accepted it, so
// an earlier complete file survives every failure before that; the ".part" file is removed on
// every failure. A body beyond `limits.max_bytes` or slower than the low-speed limit, and a
// transfer longer than `limits.total_time`, fail. An answer of 400 or more is the network error
// "<url>: status code <N>" (with " (redirected from <url>)" when it came from elsewhere),
// another one outside 2xx "HTTP <N>", both carrying the status; a body that broke off is an io
// error marked `body_broke_off`.
DownloadResult<void> fetch_file(const FileFetch& fetch);

// `fetch_file` as `Update` fetches its package: its own user agent, no check; `cancelled` as in
// `FileFetch`.
DownloadResult<void> download_to_file(std::string_view url,
                                      const std::filesystem::path& destination,
                                      std::string_view cookie, const DownloadProgress& progress,
                                      const DownloadLimits& limits = {},
                                      std::function<bool()> cancelled = {});

// The file's SHA-256 against `expected` lower-cased (not trimmed).
DownloadResult<void> sha256_file(const std::filesystem::path& path, std::string_view expected);

// The sink of a run without a window: "download {}%" each time the percent has grown by 5.
DownloadProgress log_every_5_percent(std::function<void(std::string)> log);

}  // namespace veldoran::core::update
