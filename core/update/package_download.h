// Fetching a launcher package into a file and proving it is the expected one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace veldoran::core::update {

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

// GETs `url` into `destination` through the ".part" file, which is renamed over the
// destination only once the whole body is on disk, so an earlier complete file survives every
// failure before that. `cookie`, when not empty, goes out as the "Cookie" header, marked so
// that a redirect to another origin does not carry it.
DownloadResult<void> download_to_file(std::string_view url,
                                      const std::filesystem::path& destination,
                                      std::string_view cookie, const DownloadProgress& progress);

// The file's SHA-256 against `expected` lower-cased (not trimmed).
DownloadResult<void> sha256_file(const std::filesystem::path& path, std::string_view expected);

// The sink of a run without a window: "download {}%" each time the percent has grown by 5.
DownloadProgress log_every_5_percent(std::function<void(std::string)> log);

}  // namespace veldoran::core::update
