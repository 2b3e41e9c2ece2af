#include "core/net/download.h"

#include <spdlog/spdlog.h>

#include <fmt/format.h>
#include <array>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "core/net/file_writer.h"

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
// be retried); a failure to write is an Io error. A body longer than `expected_size` is
// stopped there: it cannot be the file asked for.
Result<http::ResponseHead> stream_into(http::Client& client, std::string_view url,
                                       FileWriter& writer, Hasher* hasher, std::uint64_t& received,
                                       std::optional<std::uint64_t> expected_size,
                                       const StreamProgress& progress = {}) {
  long status = 0;
  std::optional<std::uint64_t> total;
  std::optional<CoreError> write_error;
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
    return true;
  };
  auto on_body = [&](std::string_view chunk) {
    if (auto written = writer.write(chunk); !written) {
      write_error = written.error();
      return false;
    }
    if (hasher) hasher->update(chunk);
    received += chunk.size();
    if (progress) progress(received, total);
    return true;
  };
  http::Request request = get_request(url);
  request.max_body_bytes = expected_size.value_or(http::kNoBodyLimit);
  auto head = client.stream(request, on_body, on_head);
  if (write_error) return fail(*write_error);
  if (is_error_status(status)) return fail(status_error(status, url));
  if (!head) return fail(CoreError::network(head.error().text()));
  return head;
}

}  // namespace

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
  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(CoreError::io(ec));
  }
  const fs::path part = part_file_path(target);
  const std::string expected_sha1 = expected.sha1 ? normalize_hex(*expected.sha1) : "";
  std::string got_sha1;
  std::uint64_t received = 0;

  auto fetched = with_mirrors<void>(url, sleep, [&](const std::string& candidate) -> Result<void> {
    auto writer = FileWriter::create(part);
    if (!writer) return fail(writer.error());
    std::optional<Hasher> hasher;
    if (!expected_sha1.empty()) hasher.emplace(Hasher::Algorithm::Sha1);
    received = 0;
    if (auto streamed = stream_into(client, candidate, *writer, hasher ? &*hasher : nullptr,
                                    received, expected.size);
        !streamed) {
      return fail(streamed.error());
    }
    if (auto closed = writer->close(); !closed) return closed;
    if (hasher) got_sha1 = hasher->finish_hex();
    return {};
  });
  if (!fetched) {
    // A write failure leaves its ".part" file (the next try replaces it); a failed transfer
    // leaves nothing.
    if (fetched.error().kind() == CoreError::Kind::Network) remove_quietly(part);
    return fetched;
  }

  if (expected.size && *expected.size != received) {
    remove_quietly(part);
    return fail(CoreError::message(fmt::format("size mismatch {}: expected {}, got {}",
                                               target.string(), *expected.size, received)));
  }
  if (!expected_sha1.empty() && got_sha1 != expected_sha1) {
    remove_quietly(part);
    return fail(CoreError::message(fmt::format("SHA1 mismatch {}: expected {}, got {}",
                                               target.string(), expected_sha1, got_sha1)));
  }
  // rename() replaces the target atomically: a reader sees the old file or the new one.
  fs::rename(part, target, ec);
  if (ec) return fail(CoreError::io(ec));
  return {};
}

Result<void> download_file_task(http::Client& client, const DownloadTask& task,
                                const Sleeper& sleep) {
  const fs::path part = jar_part_file_path(task.path);
  std::string last_error(kNoConnection);

  auto attempt = [&]() -> std::expected<void, std::string> {
    remove_quietly(part);
    std::error_code ec;
    if (task.path.has_parent_path()) fs::create_directories(task.path.parent_path(), ec);
    auto writer = FileWriter::create(part);
    if (!writer) {
      return std::unexpected(fmt::format("запись {}: {}", task.file_name, writer.error().text()));
    }
    std::uint64_t received = 0;
    auto streamed = stream_into(client, task.url, *writer, nullptr, received, task.size);
    if (!streamed) {
      if (streamed.error().kind() == CoreError::Kind::Io) {
        return std::unexpected(
            fmt::format("запись {}: {}", task.file_name, streamed.error().text()));
      }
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
    if (result) return {};
    last_error = result.error();
    spdlog::warn("file download attempt failed file={} attempt={} error={}", task.file_name,
                 index + 1, last_error);
    remove_quietly(task.path);
    remove_quietly(part);
    if (index < kAttempts - 1) wait(sleep, std::chrono::milliseconds(500 * (index + 1)));
  }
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
  auto head = stream_into(client, url, *writer, nullptr, received, std::nullopt, progress);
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
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return fail(CoreError::io_from_errno());
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(file, &std::fclose);
  Hasher hasher(digest == Digest::Sha1     ? Hasher::Algorithm::Sha1
                : digest == Digest::Sha256 ? Hasher::Algorithm::Sha256
                                           : Hasher::Algorithm::Sha512);
  std::string block(64 * 1024, '\0');
  while (true) {
    const std::size_t n = std::fread(block.data(), 1, block.size(), file);
    if (n > 0) hasher.update(std::string_view(block.data(), n));
    if (n < block.size()) {
      if (std::ferror(file)) return fail(CoreError::io_from_errno());
      break;
    }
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
