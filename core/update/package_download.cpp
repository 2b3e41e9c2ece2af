/*
 * Downloads a file into a ".part" file beside its destination, then checks it before handing it
 * over. The HTTP client streams the answer through two callbacks: `on_head` judges the status,
 * parses Content-Length and opens the file, and `on_body` writes each chunk and reports progress.
 * The file is renamed over the destination only after fsync and the optional check pass, and
 * `PartFileGuard` removes it on every earlier return. `size_bound` and `package_size_limit` choose
 * the byte limit, `sha256_file` checks a file against the expected hash, and `log_every_5_percent`
 * builds a progress sink whose last logged percent is shared state.
 */
#include "core/update/package_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "core/common/utilities.h"
#include "core/net/download.h"
#include "core/net/http.h"
#include "platform/unique_fd.h"

namespace veldoran::core::update {

namespace fs = std::filesystem;

namespace {

DownloadError io_error(std::string text) {
  return {DownloadError::Kind::Io, std::move(text), {}, {}};
}
// Keeps the system's error beside its message, so a caller can tell a full disk from other
// failures.
DownloadError io_error(const std::error_code& ec) {
  DownloadError error = io_error(ec.message());
  error.code = ec;
  return error;
}
DownloadError network_error(std::string text) {
  return {DownloadError::Kind::Network, std::move(text), {}, {}};
}

// Unicode lower-casing of a hash text: only ASCII letters can take part in a match, and other
// letters stay as they are, which keeps a mismatch a mismatch.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only the bytes 'A' to 'Z' move, so "AbC" becomes "abc" and UTF-8 bytes of 0x80 or above stay
    // as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Removes the ".part" file when it goes out of scope still armed.
struct PartFileGuard {
  explicit PartFileGuard(fs::path part) : path(std::move(part)) {}
  fs::path path;
  bool armed = true;
  PartFileGuard(const PartFileGuard&) = delete;
  PartFileGuard& operator=(const PartFileGuard&) = delete;
  // Errors are ignored, because the file may never have been created.
  ~PartFileGuard() {
    if (!armed) return;
    std::error_code ignored;
    fs::remove(path, ignored);
  }
};

// A write may take only part of the bytes, so the loop goes on with the rest. EINTR is retried,
// and any other failure returns false with errno left for the caller, which `on_body` reads.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string DownloadError::shown() const {
  switch (kind) {
    case Kind::Network:
      return "сеть: " + text;
    case Kind::Io:
      return "io: " + text;
    case Kind::Mismatch:
      return fmt::format("SHA-256 не совпал (ожидали {}, получили {})", expected, actual);
  }
  // Reached only when `kind` holds a value outside the enumeration.
  return text;
}

std::uint64_t size_bound(std::optional<std::uint64_t> announced, std::uint64_t ceiling) {
  // A size of 0 counts as unknown, so `size_bound(0)` gives the 512 MiB ceiling.
  if (announced && *announced > 0) return *announced;
  return ceiling;
}

std::uint64_t package_size_limit(const RemoteMeta& meta) {
  // A `update_download_url` made only of spaces counts as absent, so `meta.size` still bounds the
  // download.
  const bool other_address =
      meta.update_download_url && !trim_space(*meta.update_download_url).empty();
  return size_bound(other_address ? std::nullopt : meta.size);
}

fs::path download_part_path(const fs::path& destination) {
  fs::path part = destination;
  // "pkg.zip" becomes "pkg.part" and "pkg" becomes "pkg.part".
  if (destination.has_extension()) return part.replace_extension("part");
  return part += ".part";
}

DownloadResult<void> fetch_file(const FileFetch& fetch) {
  const std::string_view url = fetch.url;
  const fs::path& destination = fetch.destination;
  const DownloadLimits& limits = fetch.limits;
  std::error_code ec;
  if (destination.has_parent_path()) {
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return std::unexpected(io_error(ec));
  }
  const fs::path part = download_part_path(destination);
  // Its result is not checked: anything left at the name meets O_TRUNC and O_NOFOLLOW when the
  // file is opened.
  fs::remove(part, ec);
  // Whatever made the download fail, half a file is no use to anyone: it goes with the failure
  // (after the file below is closed).
  PartFileGuard part_guard{part};
  // A FIFO put at its name since is refused, never waited on.
  auto open_part = [&part] {
    return platform::open_regular(AT_FDCWD, part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW,
                                  0644);
  };

  http::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(30);
  options.total_timeout = limits.total_time;
  options.low_speed_bytes = limits.low_speed_bytes;
  options.low_speed_time = limits.low_speed_time;
  options.max_redirects = 5;
  http::Client client(options);
  http::Request request;
  request.url = fetch.url;
  request.max_body_bytes = limits.max_bytes;
  request.headers = {{"User-Agent", fetch.user_agent}, {"Accept", "*/*"}};
  // The third field marks the header so that a redirect to another origin drops it.
  if (!fetch.cookie.empty()) request.headers.push_back({"Cookie", fetch.cookie, true});
  request.cancelled = fetch.cancelled;

  platform::UniqueFd file;
  std::optional<DownloadError> failure;
  std::uint64_t done = 0;
  bool total_known = false;
  std::uint64_t total = 0;
  auto on_head = [&](const http::ResponseHead& head) {
    // This check comes first so that client errors carry the URL and the redirect; 1xx and 3xx
    // heads that reach here get the bare "HTTP N".
    if (head.status >= 400) {
      std::string text = head.url + ": status code " + std::to_string(head.status);
      if (head.url != url) text += " (redirected from " + std::string(url) + ")";
      failure = network_error(std::move(text));
      failure->status = head.status;
      return false;
    }
    if (head.status < 200 || head.status > 299) {
      failure = network_error("HTTP " + std::to_string(head.status));
      failure->status = head.status;
      return false;
    }
    if (auto length = head.header("Content-Length")) {
      std::string_view digits = *length;
      // A leading '+' is accepted. The bound rejects a digit before `value * 10 + 9` could
      // overflow. "12x" or an empty value leaves the total unknown and 0.
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      std::uint64_t value = 0;
      bool ok = !digits.empty();
      for (const char c : digits) {
        if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) {
          ok = false;
          break;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
      }
      total_known = ok;
      total = ok ? value : 0;
    }
    // Made anew: whatever had the name, a link included, is gone (removed above).
    auto opened = open_part();
    if (!opened) {
      failure = io_error(opened.error());
      return false;
    }
    file = std::move(*opened);
    return true;
  };
  auto on_body = [&](std::string_view chunk) {
    if (!write_all(file.get(), chunk)) {
      failure = io_error(std::error_code(errno, std::generic_category()));
      return false;
    }
    done += chunk.size();
    if (fetch.progress) fetch.progress(done, total_known, total);
    return true;
  };
  auto head = client.stream(request, on_body, on_head);
  // The callbacks' own error wins, because their returning false is what made the stream fail.
  if (failure) return std::unexpected(std::move(*failure));
  if (!head) {
    // The connection lost after the file was made is a failed read of the body.
    if (file.valid()) {
      DownloadError broke_off = io_error(head.error().text());
      broke_off.body_broke_off = true;
      return std::unexpected(std::move(broke_off));
    }
    return std::unexpected(network_error(head.error().text()));
  }
  if (!file.valid()) {
    // A body-less answer still leaves an empty file.
    auto opened = open_part();
    if (!opened) return std::unexpected(io_error(opened.error()));
    file = std::move(*opened);
  }
  // EINVAL is ignored: it is returned for files that do not support syncing.
  if (::fsync(file.get()) != 0 && errno != EINVAL) {
    return std::unexpected(io_error(std::error_code(errno, std::generic_category())));
  }
  // Closed before the check and the rename, so the check reads the complete file as it is on disk.
  file.reset();
  if (fetch.check) {
    if (auto accepted = fetch.check(part); !accepted) return std::unexpected(accepted.error());
  }
  fs::rename(part, destination, ec);
  if (ec) return std::unexpected(io_error(ec));
  // Disarmed only after the rename succeeds; the ".part" name no longer exists by then.
  part_guard.armed = false;
  return {};
}

DownloadResult<void> download_to_file(std::string_view url, const fs::path& destination,
                                      std::string_view cookie, const DownloadProgress& progress,
                                      const DownloadLimits& limits,
                                      std::function<bool()> cancelled) {
  // `user_agent` and `check` keep their defaults: `kUpdaterUserAgent` and no check.
  return fetch_file({.url = std::string(url),
                     .destination = destination,
                     .cookie = std::string(cookie),
                     .limits = limits,
                     .progress = progress,
                     .cancelled = std::move(cancelled)});
}

DownloadResult<void> sha256_file(const fs::path& path, std::string_view expected) {
  auto actual = mc::file_digest_hex(path, mc::Digest::Sha256);
  if (!actual) return std::unexpected(io_error(actual.error().text()));
  const std::string normalized = ascii_lower(expected);
  // The comparison is exact after lower-casing, so surrounding spaces in `expected` make a
  // mismatch.
  if (normalized == *actual) return {};
  return std::unexpected(DownloadError{DownloadError::Kind::Mismatch, {}, normalized, *actual});
}

DownloadProgress log_every_5_percent(std::function<void(std::string)> log) {
  // Held through a shared_ptr so that every copy of the returned function updates the same last
  // percent.
  auto last = std::make_shared<std::uint64_t>(0);
  return [log = std::move(log), last](std::uint64_t done, bool known, std::uint64_t total) {
    // Nothing is logged while the total is unknown or 0, which also avoids dividing by zero.
    if (!known || total == 0) return;
    const std::uint64_t percent = done * 100 / total;
    // With a total of 1000, a `done` of 120 gives 12%, which is logged and becomes `last`; the
    // next line needs 17% or more.
    if (percent >= *last + 5) {
      log(fmt::format("download {}%", percent));
      *last = percent;
    }
  };
}

}  // namespace veldoran::core::update
