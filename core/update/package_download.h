// Fetching a launcher package into a file and proving it is the expected one.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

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
};

struct DownloadError {
  enum class Kind { Network, Io, Mismatch };
  Kind kind;
  // Network, Io: the cause. Mismatch: unused.
  std::string text;
  std::string expected;
  std::string actual;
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

// The size bound of the package `meta` announces: its `size` when one above 0 is given and it
// describes the package fetched (no `updateDownloadUrl` took the place of `downloadUrl`: the
// size belongs to the `downloadUrl` file), else `kPackageCeilingBytes`.
std::uint64_t package_size_limit(const RemoteMeta& meta);

// GETs `url` into `destination` through the ".part" file, which is renamed over the
// destination only once the whole body is on disk, so an earlier complete file survives every
// failure before that; the ".part" file is removed on every failure. `cookie`, when not empty,
// goes out as the "Cookie" header, marked so that a redirect to another origin does not carry
// it. A body beyond `limits.max_bytes`, or slower than the low-speed limit, fails.
DownloadResult<void> download_to_file(std::string_view url,
                                      const std::filesystem::path& destination,
                                      std::string_view cookie, const DownloadProgress& progress,
                                      const DownloadLimits& limits = {});

// The file's SHA-256 against `expected` lower-cased (not trimmed).
DownloadResult<void> sha256_file(const std::filesystem::path& path, std::string_view expected);

// The sink of a run without a window: "download {}%" each time the percent has grown by 5.
DownloadProgress log_every_5_percent(std::function<void(std::string)> log);

}  // namespace veldoran::core::update
