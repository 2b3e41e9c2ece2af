#include "core/minecraft/install/mods_sync.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/common/fs_util.h"
#include "core/common/json_util.h"
#include "core/common/safe_path.h"
#include "core/common/text_util.h"
#include "core/common/version.h"
#include "core/minecraft/install/client_hosts.h"
#include "core/minecraft/install/download_leftovers.h"
#include "core/minecraft/install/modpack_definition.h"
#include "core/minecraft/progress_report.h"
#include "core/net/download.h"
#include "core/net/file_writer.h"
#include "core/net/verified_files.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kPresentMinBytes = 1024;
constexpr std::size_t kParallelDownloads = 4;
constexpr std::string_view kVerifiedRecordName = ".veldoran-mods-verified.json";

std::optional<std::string> text_at(const nlohmann::json& entry, std::string_view key) {
  if (!entry.is_object()) return std::nullopt;
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The download name: the first present key among filename, fileName, path and name decides,
// even when it holds no text.
std::string download_name(const nlohmann::json& entry) {
  if (entry.is_object()) {
    for (std::string_view key : {"filename", "fileName", "path", "name"}) {
      auto it = entry.find(key);
      if (it == entry.end()) continue;
      return it->is_string() ? it->get<std::string>() : std::string("mod.jar");
    }
  }
  return "mod.jar";
}

// Where an entry's file goes; nothing for a name that could leave the profile folder or
// name one of the launcher's hidden records.
std::optional<fs::path> target_for(const fs::path& profile_dir, const std::string& name) {
  if (name.find_first_of("/\\") != std::string::npos) {
    auto joined = join_plain_inside(profile_dir, name);
    if (!joined) return std::nullopt;
    return *joined;
  }
  if (!is_plain_file_name(name)) return std::nullopt;
  return profile_dir / "mods" / name;
}

// Length alone: a warm start costs one metadata read per mod. A link is never taken for the
// file: it is downloaded again, and the rename replaces the link itself.
bool quick_check(const fs::path& target, std::optional<std::uint64_t> size) {
  std::error_code ec;
  const auto status = fs::symlink_status(target, ec);
  if (ec || !fs::is_regular_file(status)) return false;
  const auto length = fs::file_size(target, ec);
  if (ec || length < kPresentMinBytes) return false;
  return !size || length == *size;
}

void save_record(const VerifiedFiles& verified) {
  if (auto saved = verified.save(); !saved) {
    spdlog::debug("verified mods record not written: error={}", saved.error().text());
  }
}

DownloadTask task_for(const nlohmann::json& entry, std::string name, fs::path target) {
  DownloadTask task;
  task.file_name = std::move(name);
  task.path = std::move(target);
  task.url =
      text_at(entry, "url").or_else([&] { return text_at(entry, "downloadUrl"); }).value_or("");
  task.sha512 = text_at(entry, "sha512");
  task.sha256 = text_at(entry, "sha256");
  if (!task.sha256 && entry.contains("hashes")) task.sha256 = text_at(entry["hashes"], "sha256");
  if (auto it = entry.find("size"); it != entry.end()) task.size = json_whole_number(*it);
  task.ceiling = size_ceiling::kMod;
  return task;
}

// One expectation of two entries for the same file: the one given, or both when they agree.
template <typename T>
bool merge_expected(std::optional<T>& into, const std::optional<T>& other) {
  if (!other) return true;
  if (!into) {
    into = other;
    return true;
  }
  return *into == *other;
}

std::optional<std::string> normalized_digest(const std::optional<std::string>& digest) {
  if (!digest) return std::nullopt;
  return normalize_hex(*digest);
}

bool names_digest(const DownloadTask& task) {
  return task.sha512 || task.sha256;
}

// Two entries that name one file become one download, checked against every digest and size
// either gives: two downloads of one file would race, and the file that landed last could be
// checked against neither entry's digest yet be recorded as checked. The address is that of
// the first entry naming a digest (the file the digest describes), else the first one given.
// Entries that disagree on a digest or a size describe two files under one name: refused.
Result<void> merge_duplicate(DownloadTask& into, DownloadTask other) {
  const bool take_address =
      !other.url.empty() && (into.url.empty() || (!names_digest(into) && names_digest(other)));
  into.sha512 = normalized_digest(into.sha512);
  into.sha256 = normalized_digest(into.sha256);
  if (!merge_expected(into.sha512, normalized_digest(other.sha512)) ||
      !merge_expected(into.sha256, normalized_digest(other.sha256)) ||
      !merge_expected(into.size, other.size)) {
    return fail(CoreError::message(
        fmt::format("Мод {} указан в сборке дважды с разными файлами", into.file_name)));
  }
  if (take_address) into.url = std::move(other.url);
  return {};
}

Result<http::Client> mods_download_client() {
  try {
    http::ClientOptions options;
    options.total_timeout = std::chrono::seconds(300);
    options.connect_timeout = std::chrono::seconds(20);
    options.user_agent =
        fmt::format("Veldoran-Launcher/{}/mods ({})", kLauncherVersion, kMakerContact);
    return http::Client(std::move(options));
  } catch (const std::exception& e) {
    return fail(CoreError::network(e.what()));
  }
}

// Runs the queue on up to four threads. The HTTP client is not thread-safe, so each thread
// builds its own with the same options. This thread reports the downloads in the order they
// finish, holding no lock while it does. The first failure stops new downloads; one already
// in flight ends its own file (checked before it is moved into place either way).
Result<void> run_downloads(const std::vector<DownloadTask>& queue, std::size_t present,
                           std::size_t total, ProgressSink& progress) {
  std::mutex mutex;
  std::condition_variable finished_cv;
  std::size_t next = 0;
  bool stop = false;
  std::deque<Result<void>> finished;

  auto download = [](std::optional<http::Client>& client, const DownloadTask& task) {
    try {
      if (!client) {
        auto built = mods_download_client();
        if (!built) return Result<void>(fail(built.error()));
        client.emplace(std::move(*built));
      }
      return download_file_task(*client, task);
    } catch (const std::exception& e) {
      return Result<void>(fail(CoreError::message(fmt::format("задача мода: {}", e.what()))));
    } catch (...) {
      return Result<void>(fail(CoreError::message("задача мода: unknown fault")));
    }
  };
  auto worker = [&] {
    std::optional<http::Client> client;
    while (true) {
      const DownloadTask* task = nullptr;
      {
        std::lock_guard lock(mutex);
        if (stop || next >= queue.size()) return;
        task = &queue[next++];
      }
      Result<void> result = download(client, *task);
      std::lock_guard lock(mutex);
      finished.push_back(std::move(result));
      finished_cv.notify_one();
    }
  };

  std::optional<CoreError> first_error;
  {
    std::vector<std::jthread> threads;
    const std::size_t count = std::min(kParallelDownloads, queue.size());
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back(worker);
    for (std::size_t done = 0; done < queue.size();) {
      Result<void> result;
      {
        std::unique_lock lock(mutex);
        finished_cv.wait(lock, [&] { return !finished.empty(); });
        result = std::move(finished.front());
        finished.pop_front();
        if (!result) stop = true;
      }
      if (!result) {
        first_error = result.error();
        break;
      }
      ++done;
      const std::size_t have = present + done;
      report_progress_percent(progress, "mods", fmt::format("Моды {}/{}", have, total),
                              static_cast<std::uint32_t>(have * 100 / total));
    }
  }
  if (first_error) return fail(*first_error);
  return {};
}

// The folder's entries by name, sorted (listings come in no fixed order).
std::vector<fs::directory_entry> folder_entries(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  std::ranges::sort(entries, {}, [](const fs::directory_entry& e) { return e.path(); });
  return entries;
}

// Only a regular file directly in the folder is removed; a link (to a file or elsewhere) and
// a folder stay as they are.
void remove_regular_file(const fs::directory_entry& entry) {
  std::error_code ec;
  if (!entry.is_symlink(ec) && entry.is_regular_file(ec)) fs::remove(entry.path(), ec);
}

std::string strip_disabled(std::string name) {
  while (name.ends_with(".disabled"))
    name.resize(name.size() - std::string_view(".disabled").size());
  return name;
}

void remove_unlisted(const fs::path& mods, const std::set<std::string>& wanted) {
  if (wanted.empty()) return;
  for (const auto& entry : folder_entries(mods)) {
    const std::string name = utf8_lossy(entry.path().filename().string());
    if (name == kModsLockName) continue;
    if (!name.ends_with(".jar") && !name.ends_with(".jar.disabled")) continue;
    if (wanted.contains(strip_disabled(name)) || wanted.contains(name)) continue;
    remove_regular_file(entry);
  }
}

void remove_excluded(const fs::path& mods) {
  for (const auto& entry : folder_entries(mods)) {
    if (is_excluded_mod(entry.path().filename().string())) remove_regular_file(entry);
  }
}

Result<void> sync_explicit(const fs::path& profile_dir, const nlohmann::json& client_mods,
                           ProgressSink& progress) {
  if (auto downloaded = download_mods_parallel(profile_dir, client_mods, progress); !downloaded) {
    return downloaded;
  }
  std::set<std::string> wanted;
  for (const auto& entry : client_mods) {
    auto name = text_at(entry, "filename");
    if (!name && !(entry.is_object() && entry.contains("filename"))) {
      name = text_at(entry, "fileName");
    }
    if (name) wanted.insert(*name);
  }
  const fs::path mods = profile_dir / "mods";
  remove_unlisted(mods, wanted);
  remove_excluded(mods);
  auto lock = to_pretty_json(client_mods);
  if (!lock) return fail(lock.error());
  if (auto written = write_file_atomic(mods / kModsLockName, *lock); !written) {
    spdlog::debug("mods lock not written: error={}", written.error().text());
  }
  return {};
}

Result<void> sync_modrinth(const fs::path& profile_dir, const nlohmann::json& modrinth,
                           ProgressSink& progress) {
  const std::string project = text_at(modrinth, "project").value_or("");
  const std::string version = text_at(modrinth, "version").value_or("");
  if (project.empty()) return {};
  report_progress(progress, "mods", "Modrinth…");
  std::optional<http::Client> client;
  try {
    http::ClientOptions options;
    options.total_timeout = std::chrono::seconds(120);
    options.user_agent = "Veldoran-Launcher/1.5";
    client.emplace(std::move(options));
  } catch (const std::exception& e) {
    return fail(CoreError::network(e.what()));
  }
  // Ids go into the path encoded, so that a definition's text never changes which resource is
  // asked.
  const std::string url =
      version.empty()
          ? fmt::format("{}/v2/project/{}/version", kModrinthApiUrl, http::form_encode(project))
          : fmt::format("{}/v2/version/{}", kModrinthApiUrl, http::form_encode(version));
  auto response = client->send({.method = "GET", .url = url});
  if (!response) return fail(network_error_from(response.error()));
  if (response->status >= 400 && response->status <= 599) {
    return fail(CoreError::network(
        download_error_text(fmt::format("HTTP status {} for url ({})", response->status, url))));
  }
  auto answer = parse_json(response->body);
  if (!answer) {
    return fail(CoreError::network(download_error_text(
        fmt::format("error decoding response body: {}", answer.error().text()))));
  }
  const nlohmann::json* files = nullptr;
  if (answer->is_array()) {
    if (!answer->empty() && (*answer)[0].is_object() && (*answer)[0].contains("files")) {
      files = &(*answer)[0]["files"];
    }
  } else if (answer->is_object() && answer->contains("files")) {
    files = &(*answer)["files"];
  }
  nlohmann::json entries = nlohmann::json::array();
  if (files && files->is_array()) {
    for (const auto& file : *files) {
      auto member = [&](std::string_view key) {
        return file.is_object() && file.contains(key) ? file[std::string(key)] : nlohmann::json();
      };
      nlohmann::json hashes = member("hashes");
      nlohmann::json filename = member("filename");
      // The catalogue names files for the mods folder: a name that is not a plain file name
      // (a folder part, "..", a hidden name) never becomes a path.
      if (filename.is_string() && !is_plain_file_name(filename.get<std::string>())) {
        spdlog::warn("mod skipped: unsafe file name name={}", filename.get<std::string>());
        continue;
      }
      entries.push_back(
          {{"url", member("url")},
           {"filename", std::move(filename)},
           {"size", member("size")},
           {"sha512", hashes.is_object() && hashes.contains("sha512") ? hashes["sha512"]
                                                                      : nlohmann::json()}});
    }
  }
  return download_mods_parallel(profile_dir, entries, progress);
}

}  // namespace

Result<void> download_mods_parallel(const fs::path& profile_dir, const nlohmann::json& entries,
                                    ProgressSink& progress) {
  std::error_code ec;
  fs::create_directories(profile_dir / "mods", ec);
  if (ec) return fail(CoreError::io(ec));
  if (!entries.is_array()) return {};

  std::size_t total = 0;
  for (const auto& entry : entries) {
    if (!is_excluded_mod(download_name(entry))) ++total;
  }

  // One task per target file, in the order the entries first name it.
  std::vector<DownloadTask> tasks;
  std::map<fs::path, std::size_t> task_of_target;
  for (const auto& entry : entries) {
    std::string name = download_name(entry);
    if (is_excluded_mod(name)) continue;
    auto target = target_for(profile_dir, name);
    if (!target) {
      spdlog::warn("mod skipped: unsafe file name name={}", name);
      continue;
    }
    DownloadTask task = task_for(entry, std::move(name), std::move(*target));
    auto [at, added] = task_of_target.try_emplace(task.path.lexically_normal(), tasks.size());
    if (added) {
      tasks.push_back(std::move(task));
      continue;
    }
    if (auto merged = merge_duplicate(tasks[at->second], std::move(task)); !merged) return merged;
    // Counted once, so that the count reaches its total.
    --total;
  }
  total = std::max<std::size_t>(total, 1);

  // What killed downloads of earlier runs left, a dropped mod's too, goes before anything new.
  std::vector<fs::path> targets;
  for (const auto& task : tasks) targets.push_back(task.path);
  sweep_download_leftovers(mods_download_folders(profile_dir, targets));

  VerifiedFiles verified(profile_dir / "mods" / kVerifiedRecordName, profile_dir);
  std::size_t present = 0;
  std::vector<DownloadTask> queue;
  for (auto& task : tasks) {
    // Length first, as a warm start should cost one metadata read; the digest only for a file
    // that changed since it was last checked, so a tampered jar is replaced.
    if (quick_check(task.path, task.size) &&
        verified.matches(task.path, task.sha512, task.sha256)) {
      ++present;
      continue;
    }
    if (task.url.empty()) continue;
    fs::create_directories(task.path.parent_path(), ec);
    if (ec) return fail(CoreError::io(ec));
    queue.push_back(std::move(task));
  }
  save_record(verified);

  if (queue.empty()) {
    report_progress_percent(progress, "mods", fmt::format("Моды готовы ({}/{})", present, total),
                            100);
    return {};
  }
  report_progress(progress, "mods", fmt::format("Докачка модов: {} из {}…", queue.size(), total));
  if (auto probe = mods_download_client(); !probe) return fail(probe.error());
  auto ran = run_downloads(queue, present, total, progress);
  if (!ran) return ran;
  // The engine checked every file before it moved it into place.
  for (const auto& task : queue) verified.remember(task.path, task.sha512, task.sha256);
  save_record(verified);
  return {};
}

Result<void> sync_mods(const fs::path& profile_dir, const nlohmann::json& spec,
                       ProgressSink& progress) {
  std::error_code ec;
  fs::create_directories(profile_dir / "mods", ec);
  if (ec) return fail(CoreError::io(ec));
  if (!spec.is_object()) return {};

  if (auto it = spec.find("clientMods"); it != spec.end() && it->is_array() && !it->empty()) {
    return sync_explicit(profile_dir, *it, progress);
  }
  for (std::string_view key : {"files", "mods", "downloads", "bundledMods"}) {
    auto it = spec.find(key);
    if (it == spec.end()) continue;
    if (it->is_array() && !it->empty()) return download_mods_parallel(profile_dir, *it, progress);
    break;
  }
  if (auto it = spec.find("modrinth"); it != spec.end()) {
    return sync_modrinth(profile_dir, *it, progress);
  }
  return {};
}

}  // namespace veldoran::core::mc
