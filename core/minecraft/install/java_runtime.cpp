#include "core/minecraft/install/java_runtime.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/archive/archive_extract.h"
#include "core/common/json_util.h"
#include "core/minecraft/install/libraries.h"
#include "core/minecraft/install/vanilla_install.h"
#include "core/minecraft/version_json.h"
#include "core/net/download.h"
#include "core/net/file_writer.h"
#include "core/net/http.h"
#include "platform/child_process.h"

namespace veldoran::core::mc {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kArchiveName = "jdk.tar.gz";
constexpr std::string_view kDownloadTemp = "jdk-download.tmp";
constexpr int kSearchDepth = 6;

std::string_view trim(std::string_view text) {
  auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A run of digits as a number; a run too long for 64 bits saturates (it is "large").
std::uint64_t digits_value(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) {
    if (value > std::numeric_limits<std::uint64_t>::max() / 10 - 10) {
      return std::numeric_limits<std::uint64_t>::max();
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::uint32_t major_for_minor(std::uint64_t minor) {
  if (minor > 20) return 21;
  if (minor <= 16) return 8;
  return 17;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void report(ProgressSink& progress, std::string message) {
  progress.call(ProgressEvent::step("java", std::move(message)));
}

http::ClientOptions download_client_options() {
  http::ClientOptions options;
  options.total_timeout = std::chrono::seconds(600);
  options.max_redirects = 10;
  options.user_agent.clear();
  return options;
}

// The package to download: its address, its SHA-256 and its size when the service names one.
struct JavaPackage {
  std::string link;
  std::string checksum;
  std::optional<std::uint64_t> size;
};

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

// The latest release's JDK for this machine as the runtime service describes it. The address
// and the checksum come from this one answer: asked for separately, a release published
// between the two questions would pair one release's archive with another's checksum. A
// package without a usable checksum is refused here, before anything is downloaded.
Result<JavaPackage> latest_java_package(http::Client& client, std::uint32_t major) {
  http::Request request;
  request.url = java_release_query_url(major);
  request.headers.push_back({"Accept", "application/json"});
  auto response = client.send(request);
  if (!response) return fail(CoreError::message(response.error().text()));
  if (response->status < 200 || response->status > 299) {
    return fail(CoreError::message("HTTP " + http::status_text(response->status)));
  }
  auto parsed = parse_json(response->body);
  if (!parsed) return fail(CoreError::message(parsed.error().text()));
  const auto& assets = *parsed;
  if (!assets.is_array()) return fail(CoreError::message("unexpected answer"));
  for (const auto& asset : assets) {
    const auto* binary = asset.is_object() && asset.contains("binary") ? &asset["binary"] : nullptr;
    if (!binary || !binary->is_object()) continue;
    if (json_text(*binary, "os") != "linux" || json_text(*binary, "image_type") != "jdk" ||
        json_text(*binary, "architecture") != java_arch_name()) {
      continue;
    }
    auto link = json_text_at(*binary, "/package/link");
    if (!link || link->empty()) continue;
    const std::string checksum =
        normalize_hex(json_text_at(*binary, "/package/checksum").value_or(""));
    if (!is_sha256_hex(checksum)) return fail(CoreError::message("no checksum for this package"));
    std::optional<std::uint64_t> size;
    if (const auto ptr = "/package/size"_json_pointer; binary->contains(ptr)) {
      size = json_whole_number(binary->at(ptr));
    }
    return JavaPackage{std::move(*link), checksum, size};
  }
  return fail(CoreError::message("no package for this machine"));
}

// Entries of a folder, sorted by name so that "the first found" does not depend on the order
// the file system lists them in.
std::vector<fs::directory_entry> sorted_entries(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  return entries;
}

std::optional<fs::path> find_java_executable(const fs::path& folder, int depth) {
  for (const auto& entry : sorted_entries(folder)) {
    std::error_code ec;
    const auto status = entry.symlink_status(ec);
    if (ec) continue;
    if (fs::is_regular_file(status) && entry.path().filename() == "java" &&
        entry.path().parent_path().filename() == "bin") {
      return entry.path();
    }
    if (fs::is_directory(status) && depth < kSearchDepth) {
      if (auto found = find_java_executable(entry.path(), depth + 1)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::uint32_t required_java_major(std::string_view version) {
  const std::string_view text = trim(version);
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '1' || text[i + 1] != '.') continue;
    if (i > 0 && is_digit(text[i - 1])) continue;
    std::size_t end = i + 2;
    while (end < text.size() && is_digit(text[end])) ++end;
    if (end == i + 2) continue;
    return major_for_minor(digits_value(text.substr(i + 2, end - i - 2)));
  }
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return 8;
  std::string_view second = text.substr(dot + 1);
  second = second.substr(0, second.find('.'));
  const std::size_t first_digit = second.find_first_of("0123456789");
  if (first_digit == std::string_view::npos) return 8;
  const auto number = parse_unsigned(second.substr(first_digit));
  if (!number) return 8;
  return major_for_minor(*number);
}

Result<std::uint32_t> java_major_for_version(const fs::path& mc_root, std::string_view version_id,
                                             const Sleeper& sleep) {
  // Fetched only when a member of the chain is not installed, and then once per call.
  std::optional<http::Client> client;
  std::optional<Manifest> manifest;
  std::set<std::string, std::less<>> seen;
  std::string id(version_id);
  while (seen.insert(id).second) {
    auto doc = read_version_json(mc_root, id);
    if (!doc) {
      if (!is_safe_version_id(id)) return fail(doc.error());
      if (!client) client.emplace(game_client_options());
      if (!manifest) {
        auto fetched = fetch_version_manifest(*client, sleep);
        if (!fetched) return fail(fetched.error());
        manifest = std::move(*fetched);
      }
      const auto entry = find_manifest_version(*manifest, id);
      if (!entry) break;
      doc = fetch_manifest_version_json(*client, *entry, sleep);
      if (!doc) return fail(doc.error());
    }
    if (const auto major = declared_java_major(*doc); major && *major > 0) return *major;
    const auto parent = inherits_from_of(*doc);
    if (!parent) break;
    id = *parent;
  }
  return required_java_major(version_id);
}

std::optional<std::uint32_t> parse_java_version_output(std::string_view text) {
  std::string_view word;
  if (const std::size_t quote = text.find('"'); quote != std::string_view::npos) {
    word = text.substr(quote + 1);
    word = word.substr(0, word.find('"'));
  } else {
    std::size_t pos = 0;
    while (pos < text.size()) {
      while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
      std::size_t end = pos;
      while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
      const std::string_view candidate = text.substr(pos, end - pos);
      if (!candidate.empty() && is_digit(candidate.front()) &&
          candidate.find('.') != std::string_view::npos) {
        word = candidate;
        break;
      }
      pos = end;
    }
    if (word.empty()) return std::nullopt;
  }
  const std::size_t dot = word.find('.');
  const auto first = parse_unsigned(word.substr(0, dot));
  if (!first || *first > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  if (*first != 1) return static_cast<std::uint32_t>(*first);
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view rest = word.substr(dot + 1);
  const auto second = parse_unsigned(rest.substr(0, rest.find('.')));
  if (!second || *second > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*second);
}

std::optional<std::uint32_t> java_major_version(const fs::path& executable) {
  platform::SpawnSpec spec;
  spec.program = executable;
  spec.args = {"-version"};
  platform::CaptureLimits limits;
  limits.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(java_probe_timeout);
  limits.max_bytes = 1 << 20;
  auto run = platform::run_and_capture(std::move(spec), limits);
  if (!run) return std::nullopt;
  if (run->timed_out) {
    spdlog::warn("java probe timed out path={}", executable.string());
    return std::nullopt;
  }
  return parse_java_version_output(run->err + "\n" + run->out);
}

bool java_matches_major(const fs::path& executable, std::uint32_t major) {
  const auto found = java_major_version(executable);
  return found && *found == major;
}

fs::path windowless_java(const fs::path& executable) {
  return executable;
}

std::optional<fs::path> find_java_in(const fs::path& folder, std::uint32_t major) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  auto candidate = find_java_executable(folder, 1);
  if (!candidate) return std::nullopt;
  if (!java_matches_major(*candidate, major)) return std::nullopt;
  return windowless_java(*candidate);
}

std::string_view java_arch_name() {
#if defined(__aarch64__)
  return "aarch64";
#else
  return "x64";
#endif
}

std::string java_release_query_url(std::uint32_t major) {
  return fmt::format(
      "{}/v3/assets/latest/{}/hotspot?architecture={}&image_type=jdk&os=linux&vendor=eclipse",
      kJavaRuntimeApi, major, java_arch_name());
}

namespace {

// Two launches that need the same runtime at once (a prepare and a play, two profiles) would
// each clear the other's half-unpacked folder; one install per runtime folder at a time, the
// second then finds the first's result.
std::unique_lock<std::mutex> lock_runtime_folder(const fs::path& runtime) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::mutex* folder_mutex = nullptr;
  {
    std::lock_guard registry(registry_mutex);
    auto& slot = locks[fs::absolute(runtime).lexically_normal().string()];
    if (!slot) slot = std::make_unique<std::mutex>();
    folder_mutex = slot.get();
  }
  return std::unique_lock(*folder_mutex);
}

}  // namespace

Result<fs::path> ensure_java(const fs::path& mc_root, std::uint32_t major, ProgressSink& progress) {
  const fs::path runtime = mc_root / "runtime" / fmt::format("java-{}", major);
  const auto installing = lock_runtime_folder(runtime);
  if (auto found = find_java_in(runtime, major)) return *found;
  if (auto found = find_java_in(mc_root / fmt::format("java-{}", major), major)) return *found;
  if (const char* java_home = std::getenv("JAVA_HOME"); java_home && *java_home) {
    const fs::path java = fs::path(java_home) / "bin" / "java";
    std::error_code ec;
    if (fs::is_regular_file(java, ec) && java_matches_major(java, major)) {
      return windowless_java(java);
    }
  }

  std::error_code ec;
  if (fs::exists(runtime, ec)) {
    fs::remove_all(runtime, ec);
    if (ec) return fail(CoreError::io(ec));
  }
  report(progress, fmt::format("Скачивание Java {}…", major));
  fs::create_directories(runtime, ec);
  if (ec) return fail(CoreError::io(ec));

  report(progress, "Загрузка Adoptium Temurin…");
  http::Client client(download_client_options());
  auto package = latest_java_package(client, major);
  if (!package) {
    return fail(CoreError::message(fmt::format("Не удалось получить контрольную сумму Java {}: {}",
                                               major, package.error().text())));
  }
  // The archive is stopped at the size the service names for it, or at the ceiling of its
  // kind: a body without end must not fill the disk before its digest can refuse it.
  const auto limit = download_limit(package->size, size_ceiling::kJavaArchive);
  if (!limit) {
    return fail(CoreError::message(fmt::format("не удалось скачать Java {}: {}", major,
                                               over_ceiling_text(size_ceiling::kJavaArchive))));
  }
  const fs::path temp = runtime / kDownloadTemp;
  const fs::path archive = runtime / kArchiveName;

  auto writer = FileWriter::create(temp);
  if (!writer) return fail(writer.error());
  Hasher hasher(Hasher::Algorithm::Sha256);
  long status = 0;
  std::optional<std::uint64_t> total;
  std::uint64_t received = 0;
  std::optional<CoreError> write_error;
  bool overrun = false;
  auto on_head = [&](const http::ResponseHead& head) {
    status = head.status;
    if (status < 200 || status > 299) return false;
    if (auto length = head.header("Content-Length")) {
      if (auto value = parse_unsigned(trim(*length)); value && *value > 0) total = value;
    }
    if (total && *total > *limit) {
      overrun = true;
      return false;
    }
    return true;
  };
  auto on_body = [&](std::string_view chunk) {
    if (chunk.size() > *limit - received) {
      overrun = true;
      return false;
    }
    if (auto written = writer->write(chunk); !written) {
      write_error = written.error();
      return false;
    }
    hasher.update(chunk);
    received += chunk.size();
    if (total) {
      ProgressEvent event = ProgressEvent::with_percent(
          "java", fmt::format("Java {} / {} МБ", received / 1'000'000, *total / 1'000'000),
          static_cast<std::uint32_t>(std::min<std::uint64_t>(received * 100 / *total, 100)));
      event.done = received;
      event.total = *total;
      progress.call(std::move(event));
    }
    return true;
  };
  http::Request request;
  request.url = package->link;
  // The bytes go to disk, not to memory, and are checked against the digest afterwards. Their
  // limit is kept by the receiver above, which can tell why it stopped them; the HTTP module's
  // own, a little higher (more than libcurl hands over in one piece), still bounds what it
  // reads and drops by itself (a redirect's body).
  request.max_body_bytes = *limit + 1024 * 1024;
  auto head = client.stream(request, on_body, on_head);
  auto cleanup_temp = [&] {
    (void)writer->close();
    std::error_code ignored;
    fs::remove(temp, ignored);
  };
  if (write_error) {
    cleanup_temp();
    return fail(*write_error);
  }
  if (status != 0 && (status < 200 || status > 299)) {
    cleanup_temp();
    return fail(CoreError::message("Adoptium HTTP " + http::status_text(status)));
  }
  if (overrun) {
    cleanup_temp();
    if (package->size) {
      return fail(CoreError::message(
          fmt::format("Архив Java {} больше объявленного размера ({} байт) — загрузка остановлена",
                      major, *package->size)));
    }
    return fail(CoreError::message(fmt::format("не удалось скачать Java {}: {}", major,
                                               over_ceiling_text(size_ceiling::kJavaArchive))));
  }
  if (!head) {
    cleanup_temp();
    return fail(CoreError::network(head.error().text()));
  }
  if (auto closed = writer->close(); !closed) {
    cleanup_temp();
    return fail(closed.error());
  }
  const std::string got = hasher.finish_hex();

  report(progress, "Распаковка Java…");
  fs::rename(temp, archive, ec);
  if (ec) return fail(CoreError::io(ec));

  // Nothing from the archive is unpacked before it is known to be the published package.
  if (got != package->checksum) {
    fs::remove(archive, ec);
    spdlog::error("java archive checksum mismatch major={} expected={} got={}", major,
                  package->checksum, got);
    return fail(CoreError::message(
        fmt::format("Контрольная сумма Java {} не совпала: ожидалась {}, получена {}", major,
                    package->checksum, got)));
  }

  auto extracted = extract_archive(archive, runtime);
  {
    std::error_code ignored;
    fs::remove(archive, ignored);
  }
  if (!extracted) return fail(extracted.error());

  if (auto found = find_java_in(runtime, major)) return *found;
  return fail(CoreError::message(
      fmt::format("Java {} не найдена или имеет неверную версию после установки", major)));
}

}  // namespace veldoran::core::mc
