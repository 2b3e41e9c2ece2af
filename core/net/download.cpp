#include "core/net/download.h"

#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include "core/common/fs_util.h"
#include "core/net/file_writer.h"
#include "platform/unique_fd.h"

namespace veldoran::core::mc {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct MirrorRule {
  std::string_view prefix;
  std::string_view mirror_folder;  // after the mirror root: "/" or "/maven/" or "/assets/"
};

constexpr std::array<MirrorRule, 6> kMirrorRules{{
    {"https://piston-meta.mojang.com/", "/"},
    {"https://launchermeta.mojang.com/", "/"},
    {"https://piston-data.mojang.com/", "/"},
    {"https://launcher.mojang.com/", "/"},
    {"https://libraries.minecraft.net/", "/maven/"},
    {"https://resources.download.minecraft.net/", "/assets/"},
}};

constexpr std::string_view kNoConnection = "нет соединения";
constexpr int kAttempts = 4;

void wait(const Sleeper& sleep, std::chrono::milliseconds duration) {
  if (sleep) {
    sleep(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

http::Request get_request(std::string_view url) {
  http::Request request;
  request.method = "GET";
  request.url = std::string(url);
  request.headers.push_back({"Accept-Encoding", "identity"});
  return request;
}

CoreError status_error(long status, std::string_view url) {
  return CoreError::network(fmt::format("HTTP status {} for url ({})", status, url));
}

bool is_error_status(long status) {
  return status >= 400 && status <= 599;
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// More than libcurl ever hands over in one piece (16 KiB).
constexpr std::uint64_t kModuleLimitSlack = 1024 * 1024;

constexpr std::string_view kPartSuffix = ".part";
constexpr std::size_t kWriterTagHexDigits = 16;

// "x.jar.part" → "x.jar." (what every writer's name for that target starts with).
std::string part_prefix(const fs::path& part) {
  std::string name = part.filename().string();
  name.resize(name.size() - kPartSuffix.size());
  return name + ".";
}

// This call's own temporary file for `part` ("x.part" → "x.<pid>.<16 hex>.part"). Another
// call for the same target, in this process or another, gets another name, so neither
// writes into, deletes or renames the other's bytes.
fs::path writer_part_path(const fs::path& part) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return part.parent_path() / fmt::format("{}{}.{:016x}{}", part_prefix(part),
                                          static_cast<long>(::getpid()), rng(), kPartSuffix);
}

// The process that made a temporary file named by `writer_part_path` ("<name>.<pid>.<16
// hex>.part", for any target); nothing for any other name, so that a file merely resembling
// ours (a player's "x.part") is never taken for one.
std::optional<pid_t> part_writer(std::string_view name) {
  if (!name.ends_with(kPartSuffix)) return std::nullopt;
  name.remove_suffix(kPartSuffix.size());
  if (name.size() < 1 + kWriterTagHexDigits) return std::nullopt;
  const std::string_view tag = name.substr(name.size() - kWriterTagHexDigits);
  name.remove_suffix(kWriterTagHexDigits);
  if (!name.ends_with('.') || tag.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    return std::nullopt;
  }
  name.remove_suffix(1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view digits = name.substr(dot + 1);
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0 ||
      digits.front() == '0') {
    return std::nullopt;
  }
  return pid;
}

// Removes the temporary files of `part`'s target that writers now gone left (a launcher killed
// mid-download); those of writers that may still be at work, this process included, stay.
void remove_stale_parts(const fs::path& part) {
  std::error_code ec;
  const fs::path folder = part.has_parent_path() ? part.parent_path() : fs::path(".");
  const std::string prefix = part_prefix(part);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const auto writer = part_writer(name);
    // Only this target's own form, "x." + pid: not "x.jar." + pid, another target's.
    if (writer && name.size() == prefix.size() + std::to_string(*writer).size() + 1 +
                                     kWriterTagHexDigits + kPartSuffix.size()) {
      remove_writer_leftover(it->path(), *writer);
    }
  }
}

// The Network error of a body longer than the size the caller expects: the same words as the
// HTTP module's own limit, so that it reads as a broken transfer and is retried.
CoreError size_overrun_error(std::string_view url, std::uint64_t size) {
  return CoreError::network(
      fmt::format("error decoding response body: body of url ({}) exceeds {} bytes", url, size));
}

// How much one streamed GET may bring, and what going past it means.
struct StreamLimit {
  std::uint64_t bytes = http::kNoBodyLimit;
  // True when no size was named and `bytes` is the kind's ceiling: going past it ends the
  // download; past a named size only this attempt fails.
  bool is_ceiling = false;
};

StreamLimit stream_limit(std::optional<std::uint64_t> size, std::uint64_t ceiling) {
  if (size) return {*size, false};
  return {ceiling, true};
}

// Runs `attempt` on the URL and then on its mirror URL, 4 times each, 450/900/1350 ms apart.
// A Network error is a failed attempt; any other error ends the routine as it is.
template <typename T, typename Attempt>
Result<T> with_mirrors(std::string_view url, const Sleeper& sleep, Attempt&& attempt) {
  std::vector<std::string> candidates{std::string(url)};
  if (auto mirror = mirror_url_for(url); mirror && *mirror != url) {
    candidates.push_back(std::move(*mirror));
  }
  std::string last_error(kNoConnection);
  for (const std::string& candidate : candidates) {
    for (int index = 0; index < kAttempts; ++index) {
      Result<T> result = attempt(candidate);
      if (result) return result;
      if (result.error().kind() != CoreError::Kind::Network) return result;
      last_error = download_error_text(result.error().text());
      spdlog::warn("download attempt failed url={} attempt={} error={}", candidate, index + 1,
                   last_error);
      if (index < kAttempts - 1) wait(sleep, std::chrono::milliseconds(450 * (index + 1)));
    }
  }
  return fail(CoreError::network(
      fmt::format("не удалось скачать {}: {}. Проверьте интернет/антивирус/VPN — сервера Minecraft "
                  "(Mojang) недоступны.",
                  url, last_error)));
}

// One streamed GET into an open file. Transfer failures are Network errors (the attempt may
// be retried); a failure to write is an Io error. A body longer than the limit (announced or
// arriving) is stopped there, before a byte past it is written: it cannot be the file asked
// for. Past a named size that is a Network error; past a ceiling the Message error
// `over_ceiling_text`, which no retry can mend.
Result<http::ResponseHead> stream_into(http::Client& client, std::string_view url,
                                       FileWriter& writer, Hasher* hasher, std::uint64_t& received,
                                       StreamLimit limit, const StreamProgress& progress = {}) {
  long status = 0;
  std::optional<std::uint64_t> total;
  std::optional<CoreError> write_error;
  bool overrun = false;
  auto on_head = [&](const http::ResponseHead& head) {
    status = head.status;
    if (is_error_status(status)) return false;
    if (auto length = head.header("Content-Length")) {
      try {
        total = std::stoull(*length);
      } catch (...) {
        total.reset();
      }
    }
    if (total && *total > limit.bytes) {
      overrun = true;
      return false;
    }
    return true;
  };
  auto on_body = [&](std::string_view chunk) {
    if (chunk.size() > limit.bytes - received) {
      overrun = true;
      return false;
    }
    if (auto written = writer.write(chunk); !written) {
      write_error = written.error();
      return false;
    }
    if (hasher) hasher->update(chunk);
    received += chunk.size();
    if (progress) progress(received, total);
    return true;
  };
  // The limit is kept here, where the caller learns which limit stopped the body. The HTTP
  // module's own, a little higher so that ours is met first, still bounds what the module reads
  // and drops by itself (a redirect's body).
  http::Request request = get_request(url);
  request.max_body_bytes = limit.bytes > http::kNoBodyLimit - kModuleLimitSlack
                               ? http::kNoBodyLimit
                               : limit.bytes + kModuleLimitSlack;
  auto head = client.stream(request, on_body, on_head);
  if (write_error) return fail(*write_error);
  if (is_error_status(status)) return fail(status_error(status, url));
  if (overrun) {
    if (limit.is_ceiling) return fail(CoreError::message(over_ceiling_text(limit.bytes)));
    return fail(size_overrun_error(url, limit.bytes));
  }
  if (!head) return fail(CoreError::network(head.error().text()));
  return head;
}

}  // namespace

std::optional<std::uint64_t> download_limit(std::optional<std::uint64_t> size,
                                            std::uint64_t ceiling) {
  if (size && *size > ceiling) return std::nullopt;
  return size.value_or(ceiling);
}

std::string over_ceiling_text(std::uint64_t ceiling) {
  const std::string limit = ceiling % size_ceiling::kMiB == 0
                                ? fmt::format("{} МБ", ceiling / size_ceiling::kMiB)
                                : fmt::format("{} байт", ceiling);
  return fmt::format("файл больше {} — загрузка остановлена", limit);
}

std::optional<std::string> mirror_url_for(std::string_view url) {
  for (const MirrorRule& rule : kMirrorRules) {
    if (url.starts_with(rule.prefix)) {
      std::string mirror(kMirrorRoot);
      mirror += rule.mirror_folder;
      mirror += url.substr(rule.prefix.size());
      return mirror;
    }
  }
  return std::nullopt;
}

Result<std::string> fetch_with_mirrors(http::Client& client, std::string_view url,
                                       const Sleeper& sleep) {
  auto fetch_once = [&](const std::string& candidate) -> Result<std::string> {
    auto response = client.send(get_request(candidate));
    if (!response) return fail(CoreError::network(response.error().text()));
    if (is_error_status(response->status)) return fail(status_error(response->status, candidate));
    return std::move(response->body);
  };
  return with_mirrors<std::string>(url, sleep, fetch_once);
}

Result<void> download_to_part_file(http::Client& client, std::string_view url,
                                   const fs::path& target, const ExpectedFile& expected,
                                   const Sleeper& sleep) {
  if (!download_limit(expected.size, expected.ceiling)) {
    return fail(CoreError::message(
        fmt::format("не удалось скачать {}: {}", url, over_ceiling_text(expected.ceiling))));
  }
  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(CoreError::io(ec));
  }
  const fs::path base_part = part_file_path(target);
  const fs::path part = writer_part_path(base_part);
  const std::string expected_sha1 = expected.sha1 ? normalize_hex(*expected.sha1) : "";
  const StreamLimit limit = stream_limit(expected.size, expected.ceiling);
  std::string got_sha1;
  std::uint64_t received = 0;
  bool over_ceiling = false;

  auto fetched = with_mirrors<void>(url, sleep, [&](const std::string& candidate) -> Result<void> {
    auto writer = FileWriter::create(part);
    if (!writer) return fail(writer.error());
    std::optional<Hasher> hasher;
    if (!expected_sha1.empty()) hasher.emplace(Hasher::Algorithm::Sha1);
    received = 0;
    if (auto streamed =
            stream_into(client, candidate, *writer, hasher ? &*hasher : nullptr, received, limit);
        !streamed) {
      over_ceiling = streamed.error().kind() == CoreError::Kind::Message;
      return fail(streamed.error());
    }
    if (auto closed = writer->close(); !closed) return closed;
    if (hasher) got_sha1 = hasher->finish_hex();
    return {};
  });
  if (!fetched) {
    // Whatever stopped it, this call's temporary file is its own to remove: no later call
    // would ever reuse its name.
    remove_quietly(part);
    if (over_ceiling) {
      return fail(CoreError::message(
          fmt::format("не удалось скачать {}: {}", url, fetched.error().text())));
    }
    return fetched;
  }

  // The digest first: it says more about a wrong file than its length does.
  if (!expected_sha1.empty() && got_sha1 != expected_sha1) {
    remove_quietly(part);
    return fail(CoreError::message(fmt::format("SHA1 mismatch {}: expected {}, got {}",
                                               target.string(), expected_sha1, got_sha1)));
  }
  if (expected.size && *expected.size != received) {
    remove_quietly(part);
    return fail(CoreError::message(fmt::format("size mismatch {}: expected {}, got {}",
                                               target.string(), *expected.size, received)));
  }
  // rename() replaces the target atomically: a reader sees the old file or the new one, and
  // a file another install put there meanwhile (checked as this one was) is simply replaced.
  fs::rename(part, target, ec);
  if (ec) {
    remove_quietly(part);
    return fail(CoreError::io(ec));
  }
  remove_stale_parts(base_part);
  return {};
}

Result<void> download_file_task(http::Client& client, const DownloadTask& task,
                                const Sleeper& sleep) {
  auto refused = [&](std::string_view why) {
    return fail(CoreError::network(fmt::format("не удалось скачать {}: {}.", task.file_name, why)));
  };
  if (!download_limit(task.size, task.ceiling)) return refused(over_ceiling_text(task.ceiling));
  const fs::path base_part = jar_part_file_path(task.path);
  const fs::path part = writer_part_path(base_part);
  const StreamLimit limit = stream_limit(task.size, task.ceiling);
  std::string last_error(kNoConnection);
  // The file the caller found wanting: a failed download takes it away, but not a file that
  // another writer has checked and put in its place meanwhile.
  struct stat before {};
  const bool have_before = ::lstat(task.path.c_str(), &before) == 0;
  auto remove_stale_target = [&] {
    struct stat now {};
    if (have_before && ::lstat(task.path.c_str(), &now) == 0 && now.st_dev == before.st_dev &&
        now.st_ino == before.st_ino) {
      remove_quietly(task.path);
    }
  };
  bool over_ceiling = false;

  auto attempt = [&]() -> std::expected<void, std::string> {
    std::error_code ec;
    if (task.path.has_parent_path()) fs::create_directories(task.path.parent_path(), ec);
    auto writer = FileWriter::create(part);
    if (!writer) {
      return std::unexpected(fmt::format("запись {}: {}", task.file_name, writer.error().text()));
    }
    std::uint64_t received = 0;
    auto streamed = stream_into(client, task.url, *writer, nullptr, received, limit);
    if (!streamed) {
      if (streamed.error().kind() == CoreError::Kind::Io) {
        return std::unexpected(
            fmt::format("запись {}: {}", task.file_name, streamed.error().text()));
      }
      over_ceiling = streamed.error().kind() == CoreError::Kind::Message;
      if (over_ceiling) return std::unexpected(streamed.error().text());
      return std::unexpected(download_error_text(streamed.error().text()));
    }
    if (auto closed = writer->close(); !closed) {
      return std::unexpected(fmt::format("запись {}: {}", task.file_name, closed.error().text()));
    }
    // Judged before it is moved into place, so that a bad file never becomes the target.
    auto matches = file_matches(part, task.sha512, task.sha256, task.size);
    if (!matches || !*matches) {
      return std::unexpected(fmt::format("Хеш/размер не совпал: {}", task.file_name));
    }
    fs::rename(part, task.path, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
  };

  for (int index = 0; index < kAttempts; ++index) {
    auto result = attempt();
    if (result) {
      remove_stale_parts(base_part);
      return {};
    }
    last_error = result.error();
    spdlog::warn("file download attempt failed file={} attempt={} error={}", task.file_name,
                 index + 1, last_error);
    remove_quietly(part);
    if (over_ceiling) {
      remove_stale_target();
      return refused(last_error);
    }
    if (index < kAttempts - 1) wait(sleep, std::chrono::milliseconds(500 * (index + 1)));
  }
  remove_stale_target();
  return fail(CoreError::network(
      fmt::format("не удалось скачать {}: {}. Проверьте интернет, отключите VPN/антивирус и "
                  "повторите.",
                  task.file_name, last_error)));
}

Result<http::ResponseHead> stream_to_file(http::Client& client, std::string_view url,
                                          const fs::path& file, const StreamProgress& progress) {
  auto writer = FileWriter::create(file);
  if (!writer) return fail(writer.error());
  std::uint64_t received = 0;
  auto head = stream_into(client, url, *writer, nullptr, received, StreamLimit{}, progress);
  if (head) {
    if (auto closed = writer->close(); !closed) head = fail(closed.error());
  }
  if (!head) {
    (void)writer->close();
    remove_quietly(file);
  }
  return head;
}

std::string download_error_text(std::string_view error_text) {
  static constexpr std::array<std::string_view, 6> kBroken{"error decoding response body",
                                                           "decoder error",
                                                           "unexpected end of file",
                                                           "connection reset",
                                                           "error reading a body from connection",
                                                           "bytes remaining on stream"};
  for (std::string_view needle : kBroken) {
    if (error_text.find(needle) != std::string_view::npos) {
      return fmt::format(
          "обрыв загрузки ({}). Проверьте интернет, отключите VPN/антивирус и повторите — "
          "лаунчер сам перезапросит файл",
          error_text);
    }
  }
  if (error_text.find("timed out") != std::string_view::npos ||
      error_text.find("timeout") != std::string_view::npos) {
    return fmt::format("таймаут загрузки ({}). Проверьте интернет и повторите через минуту",
                       error_text);
  }
  return std::string(error_text);
}

CoreError network_error_from(const CoreError& error) {
  return CoreError::network(download_error_text(error.text()));
}

CoreError network_error_from(CoreError&& error) {
  CoreError dropped = std::move(error);
  return CoreError::network(download_error_text(dropped.text()));
}

Result<std::string> file_digest_hex(const fs::path& path, Digest digest) {
  // Only a regular file: a FIFO at a cached file's name is never waited on.
  const auto file = platform::open_regular(AT_FDCWD, path.c_str(), O_RDONLY);
  if (!file) return fail(CoreError::io(file.error()));
  return descriptor_digest_hex(*file, digest);
}

Result<std::string> descriptor_digest_hex(const platform::UniqueFd& file, Digest digest) {
  Hasher hasher(digest == Digest::Sha1     ? Hasher::Algorithm::Sha1
                : digest == Digest::Sha256 ? Hasher::Algorithm::Sha256
                                           : Hasher::Algorithm::Sha512);
  std::string block(64 * 1024, '\0');
  for (;;) {
    const auto n = file.read_some(block.data(), block.size());
    if (!n) return fail(CoreError::io(n.error()));
    if (*n == 0) break;
    hasher.update(std::string_view(block.data(), *n));
  }
  return hasher.finish_hex();
}

Result<void> verify_sha1(const fs::path& path, std::string_view expected) {
  const std::string want = normalize_hex(expected);
  if (want.empty()) return {};
  auto got = file_digest_hex(path, Digest::Sha1);
  if (!got) return fail(got.error());
  if (*got != want) {
    return fail(CoreError::message(
        fmt::format("SHA1 mismatch {}: expected {}, got {}", path.string(), want, *got)));
  }
  return {};
}

Result<bool> file_matches(const fs::path& path, const std::optional<std::string>& sha512,
                          const std::optional<std::string>& sha256,
                          std::optional<std::uint64_t> size) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) return fail(CoreError::io(ec));
  if (!fs::is_regular_file(status)) return fail(CoreError::io("not a regular file"));
  const std::uint64_t length = fs::file_size(path, ec);
  if (ec) return fail(CoreError::io(ec));
  if (size && *size != length) return false;
  if (sha512) {
    auto got = file_digest_hex(path, Digest::Sha512);
    if (!got) return fail(got.error());
    return *got == normalize_hex(*sha512);
  }
  if (sha256) {
    auto got = file_digest_hex(path, Digest::Sha256);
    if (!got) return fail(got.error());
    return *got == normalize_hex(*sha256);
  }
  return true;
}

std::size_t remove_part_leftovers(const fs::path& folder, std::size_t depth) {
  std::size_t removed = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    // The iterator enters real folders only (never a link), and none below `depth`.
    if (static_cast<std::size_t>(it.depth()) >= depth) it.disable_recursion_pending();
    // Most entries are finished files: their name alone rules them out, without a look at
    // the file itself.
    if (!it->path().native().ends_with(kPartSuffix)) continue;
    const auto writer = part_writer(it->path().filename().native());
    if (writer && remove_writer_leftover(it->path(), *writer)) ++removed;
  }
  return removed;
}

fs::path part_file_path(const fs::path& target) {
  fs::path part = target;
  part.replace_extension("part");
  // A target that is itself "x.part" would be its own temporary file: a failed download
  // would then delete the very file it was meant to keep.
  if (part == target) part += ".part";
  return part;
}

fs::path jar_part_file_path(const fs::path& target) {
  fs::path part = target;
  part.replace_extension("jar.part");
  return part;
}

}  // namespace veldoran::core::mc
