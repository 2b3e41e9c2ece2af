/*
 * Runs the launcher's self-update while holding the install root. apply_launcher_update loads the
 * site settings, takes the root without waiting, then claims and creates "updates". Stage 1
 * refreshes the updater program and never fails the update. Stage 2 tries to install the new build
 * inside the launcher. Only when stage 2 fails does stage 3 write a job file and start the updater
 * detached to finish. Stage 2 claims every name it makes in the root's record before writing it,
 * and prunes old builds only after the link and "current.json" name the new one. The caller always
 * gets a JSON object back: up to date, handoff, or a give-up error.
 */
#include "core/update/launcher_update.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/archive/archive_extract.h"
#include "core/common/fs_util.h"
#include "core/common/json_util.h"
#include "core/common/version.h"
#include "core/net/download.h"
#include "core/net/http.h"
#include "core/site/api_client.h"
#include "core/update/install_record.h"
#include "core/update/install_root.h"
#include "core/update/launcher_update_check.h"
#include "core/update/root_check.h"
#include "platform/child_process.h"
#include "platform/program_files.h"

namespace veldoran::core {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The update runs on the launcher's main thread, which must never wait for another program of
// ours that holds the install root: it tries the root once and answers at once when it is busy.
constexpr std::chrono::milliseconds kUpdateRootWait{0};

// Sent as the User-Agent of every request and download made here, carrying the launcher's own
// version.
std::string user_agent() {
  return "Veldoran-Launcher-Rust/" + std::string(kLauncherVersion);
}

std::string site_base(const Settings& settings) {
  // Trailing slashes are dropped because the callers append paths that start with "/"; a base
  // ending in "//" loses both slashes.
  std::string base = settings.api_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  // The error_code overload turns any status error into "not a file" instead of a throw.
  return fs::is_regular_file(path, ec);
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  // remove_all also removes folders with their contents; a missing path and any error are ignored.
  fs::remove_all(path, ignored);
}

// Copies over `target` through a temporary sibling, so a reader never sees half a program.
void copy_over(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  // If the copy or the rename fails, the target stays as it was and the partial temporary is
  // removed.
  const fs::path temporary = temporary_sibling(target);
  fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(temporary, target, ec);
  if (ec) remove_quietly(temporary);
}

Result<void> start_detached(const fs::path& program, std::vector<std::string> args,
                            const fs::path& working_dir) {
  // The child is spawned without output capture and in a new session; a spawn error becomes an io
  // error.
  platform::SpawnSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.working_dir = working_dir;
  spec.capture_output = false;
  spec.new_session = true;
  auto started = platform::spawn_child(spec);
  if (!started) return fail(CoreError::io(started.error()));
  return {};
}

// The updater refreshed from the site: kept only when it came from the site's own origin and
// is a program of this platform.
Result<void> updater_check(const fs::path& part_file) {
  // Used as the download's check, so a part file that is not a native program is refused before it
  // is kept as the fresh updater.
  if (!platform::is_native_program(part_file)) {
    return fail(CoreError::message("загруженный Update не является программой этой системы"));
  }
  return {};
}

// Stage 1. Never fails the update.
void refresh_updater(const LauncherUpdateEnv& env, const Settings& settings, const fs::path& fresh,
                     const std::optional<fs::path>& beside) {
  std::error_code ec;
  // Without the parent folder nothing can be placed at fresh, so stage 1 ends silently.
  fs::create_directories(fresh.parent_path(), ec);
  if (ec) return;
  // Seeds fresh from the installed updater, else from the one beside the running program, using
  // the first one that is a regular file and not fresh itself. That way a usable copy exists even
  // if the download below fails.
  for (const auto& seed : {std::optional<fs::path>(updater_exe_path(env.install_root)), beside}) {
    if (seed && is_file(*seed) && *seed != fresh) {
      copy_over(*seed, fresh);
      break;
    }
  }
  const std::string base = site_base(settings);
  auto fetch = [&](const std::string& url) -> Result<void> {
    // The updater runs unchecked once started: only the site's own https origin may supply it.
    if (!cookie_allowed_for(settings.api_url, url)) {
      return fail(CoreError::message("адрес Update не принадлежит сайту: " + url));
    }
    // The cookie flag is true only because the origin check above has passed. updater_check judges
    // the part file before it replaces fresh.
    auto fetched = download_update_file(url, fresh, settings.session_cookie, true, env.download,
                                        updater_check);
    if (fetched) {
      std::error_code ignored;
      // Makes the downloaded updater executable; a failure to set the mode is ignored.
      fs::permissions(fresh, static_cast<fs::perms>(0755), fs::perm_options::replace, ignored);
    }
    return fetched;
  };
  // The API path is tried only when the first path fails. If both fail, the errors are logged
  // together and the seeded copy is left in place.
  auto first = fetch(base + "/launcher/updater-beta/download");
  if (first) return;
  auto second = fetch(base + "/api/launcher/updater-beta/download");
  if (second) return;
  spdlog::warn("fresh Update download skipped: {}; fallback: {}", first.error().display(),
               second.error().display());
}

Result<json> fetch_update_meta(const Settings& settings) {
  http::ClientOptions options;
  options.total_timeout = std::chrono::seconds(60);
  options.user_agent = user_agent();
  http::Client client(options);
  http::Request request;
  request.url = site_base(settings) + std::string(kLauncherUpdatePath);
  // The session cookie is attached only when the version URL passes cookie_allowed_for against the
  // configured api_url.
  if (!settings.session_cookie.empty() && cookie_allowed_for(settings.api_url, request.url)) {
    request = request_header_cookie(std::move(request), settings.session_cookie);
  }
  auto answer = client.send(request);
  if (!answer) return fail(answer.error());
  if (!is_success(*answer)) {
    return fail(CoreError::network("HTTP " + http::status_text(answer->status)));
  }
  // A body that is not JSON becomes a message error instead of a throw.
  auto body = json::parse(answer->body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) {
    return fail(CoreError::message("json: ответ сайта об обновлении не является JSON"));
  }
  return body;
}

// The program inside the unpacked package: at the top, else the first found in a sorted walk.
std::optional<fs::path> find_program(const fs::path& folder) {
  // A program at the top of the folder wins. Otherwise the smallest path among regular files with
  // the program's name is chosen, so listing order does not matter. Folders that deny permission
  // are skipped, and an iteration error ends the walk with what was found so far.
  const fs::path top = program_in(folder);
  if (is_file(top)) return top;
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator
           it(folder, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->path().filename() == kProgramFileName && it->is_regular_file(type_ec)) {
      found.push_back(it->path());
    }
  }
  if (found.empty()) return std::nullopt;
  return *std::min_element(found.begin(), found.end());
}

void copy_companions(const fs::path& unpacked, const fs::path& version_dir) {
  std::error_code ec;
  // Copies only the regular files at the top of the unpacked folder, other than the program, which
  // copy_program_to has already placed. Subfolders are not copied, and each copy's error is
  // ignored.
  for (const auto& entry : fs::directory_iterator(unpacked, ec)) {
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec) || entry.path().filename() == kProgramFileName) continue;
    std::error_code ignored;
    fs::copy_file(entry.path(), version_dir / entry.path().filename(),
                  fs::copy_options::overwrite_existing, ignored);
  }
}

// The package's size as the site's version answer gives it: a whole number, else nothing.
std::optional<std::uint64_t> announced_size(const json& meta) {
  // A negative, fractional or non-numeric size counts as not announced.
  const auto size = meta.find("size");
  if (size == meta.end() || !size->is_number_unsigned()) return std::nullopt;
  return size->get<std::uint64_t>();
}

// Keeps the last of the older builds in path order. Only the builds the record names count: a
// folder (or a link, or a file) merely named like one ("app-2") is the player's.
void prune_older_builds(const fs::path& root, const std::string& keep_name) {
  // Example: with app-1.0.0, app-1.1.0 and app-1.2.0 recorded and present, and app-1.3.0 kept,
  // app-1.2.0 stays and the other two are removed. Order is by path, so app-1.10.0 sorts before
  // app-1.9.0.
  std::vector<fs::path> builds;
  for (const auto& name : update::read_install_record(root).names) {
    if (name.starts_with(kAppFolderPrefix) && name != kAppCurrentName && name != keep_name &&
        update::entry_present(root / name)) {
      builds.push_back(root / name);
    }
  }
  std::sort(builds.begin(), builds.end());
  // With fewer than two older builds nothing is removed.
  if (builds.size() < 2) return;
  builds.pop_back();
  for (const auto& path : builds) {
    remove_quietly(path);
    // A name leaves the record only once its entry is really gone, so a build that could not be
    // removed stays claimed.
    if (!update::entry_present(path))
      (void)update::remove_entries(root, {path.filename().string()});
  }
}

// Records the names before their entries are made; a name the player uses is an error.
Result<void> claim(const LauncherUpdateEnv& env, std::vector<std::string> names) {
  auto claimed = update::claim_entries(env.install_root, names, env.running_program);
  if (!claimed) return fail(claimed.error());
  return {};
}

// Stage 2.
Result<json> install_in_launcher(const LauncherUpdateEnv& env, const Settings& settings,
                                 const fs::path& updates) {
  auto meta = fetch_update_meta(settings);
  if (!meta) return fail(meta.error());
  // A missing or non-text field reads as empty, and all three fields are required.
  const std::string version = json_text(*meta, "version").value_or("");
  const std::string download_url = json_text(*meta, "downloadUrl").value_or("");
  const std::string sha256 = json_text(*meta, "sha256").value_or("");
  if (version.empty() || download_url.empty() || sha256.empty()) {
    return fail(CoreError::message("нет метаданных обновления"));
  }
  // The version is compared before the safety check, so an equal or older version answers upToDate
  // even when its text would be refused.
  if (!version_is_newer(version, kLauncherVersion)) {
    return json{{"ok", true}, {"status", "upToDate"}, {"current", kLauncherVersion}};
  }
  // Past this point the version is used in folder and file names.
  if (!is_safe_version_text(version)) {
    return fail(CoreError::message("недопустимая версия обновления: " + version));
  }

  const fs::path version_dir = app_version_dir(env.install_root, version);
  // Every name this stage makes in the root, before anything is written.
  if (auto claimed = claim(env, {std::string(kUpdatesDirName), version_dir.filename().string(),
                                 std::string(kAppCurrentName), std::string(kCurrentJsonName)});
      !claimed) {
    return fail(claimed.error());
  }
  std::error_code ec;
  fs::create_directories(updates, ec);
  if (ec) return fail(CoreError::io(ec));

  // A package left by an earlier attempt is reused when its SHA-256 still matches. Anything else
  // at that path is removed and downloaded again.
  const fs::path package = updates / ("Veldoran-" + version + ".zip");
  if (!is_file(package) || !verify_sha256(package, sha256)) {
    remove_quietly(package);
    update::DownloadLimits limits = env.download;
    // The download's byte limit comes from size_bound, given the announced size and the configured
    // cap.
    limits.max_bytes = update::size_bound(announced_size(*meta), env.download.max_bytes);
    auto downloaded =
        download_update_file(download_url, package, settings.session_cookie,
                             cookie_allowed_for(settings.api_url, download_url), limits);
    if (!downloaded) return fail(downloaded.error());
    // Verified again, because the hash check above covered only a package that was already
    // present.
    auto verified = verify_sha256(package, sha256);
    if (!verified) return fail(verified.error());
  }

  // The extraction folder is named by process id and cleared first, so leftovers of an earlier run
  // with the same id do not mix in. It is removed only on success.
  const fs::path unpacked = updates / (".extract-" + std::to_string(env.pid));
  remove_quietly(unpacked);
  fs::create_directories(unpacked, ec);
  if (ec) return fail(CoreError::io(ec));
  mc::ExtractOptions extract;
  // Links inside the archive are refused. An io error passes through unchanged; any other
  // extraction error gets the "zip: " prefix.
  extract.allow_links = false;
  auto extracted = mc::extract_archive(package, unpacked, extract);
  if (!extracted) {
    if (extracted.error().kind() == CoreError::Kind::Io) return fail(extracted.error());
    return fail(CoreError::message("zip: " + extracted.error().text()));
  }

  const auto program = find_program(unpacked);
  if (!program) return fail(CoreError::message("В архиве нет Veldoran"));

  // The version folder is rebuilt from empty, so files from an earlier install of the same version
  // are gone.
  remove_quietly(version_dir);
  fs::create_directories(version_dir, ec);
  if (ec) return fail(CoreError::io(ec));
  if (auto copied = copy_program_to(*program, version_dir); !copied) return fail(copied.error());
  copy_companions(unpacked, version_dir);

  // The link is switched only after the program is in place, "current.json" is written only after
  // the switch, and pruning comes last. A failure before the switch leaves the old build active,
  // and old builds are never removed before the new one is recorded.
  if (auto switched = switch_app_current(app_current_path(env.install_root), version_dir);
      !switched) {
    return fail(switched.error());
  }
  if (auto recorded = write_current_json(env.install_root, version); !recorded) {
    return fail(recorded.error());
  }
  prune_older_builds(env.install_root, std::string(kAppFolderPrefix) + version);

  // Starts the new build from its own folder with kAfterUpdateArg.
  if (auto started =
          start_detached(program_in(version_dir), {std::string(kAfterUpdateArg)}, version_dir);
      !started) {
    return fail(CoreError::message("не удалось запустить новую версию: " + started.error().text()));
  }
  remove_quietly(unpacked);
  return json{{"ok", true}, {"status", "handoff"}, {"mode", "in-launcher"}, {"version", version}};
}

json give_up() {
  return json{{"ok", false}, {"error", kUpdateGiveUpText}};
}

// Stage 3.
// The job names `named_root`, the root as the layout names it (a link stays a link).
json hand_off(const LauncherUpdateEnv& env, const Settings& settings, const fs::path& named_root,
              const fs::path& updates, const fs::path& fresh,
              const std::optional<fs::path>& beside) {
  // Picks the updater: fresh, else the installed one, else the one beside the running program. The
  // choice must be a regular file of at least kMinUpdaterBytes and a native program; otherwise the
  // update gives up.
  fs::path updater = fresh;
  if (!is_file(fresh)) {
    if (is_file(updater_exe_path(env.install_root))) {
      updater = updater_exe_path(env.install_root);
    } else if (beside && is_file(*beside)) {
      updater = *beside;
    }
  }
  std::error_code ec;
  const auto size = fs::file_size(updater, ec);
  if (!is_file(updater) || ec || size < kMinUpdaterBytes || !platform::is_native_program(updater)) {
    return give_up();
  }

  fs::create_directories(updates, ec);
  if (ec) {
    spdlog::warn("Update spawn error: {}", CoreError::io(ec).display());
    return give_up();
  }
  const fs::path job = updates / kUpdateJobName;
  // The job is written with mode 0600 and names the root as given, not as resolved.
  if (auto written = write_update_job(job, settings, named_root); !written) {
    spdlog::warn("Update spawn error: {}", written.error().display());
    return give_up();
  }
  // The updater gets the job path, this process's id to wait for, the site base and the current
  // version, and runs in the install root.
  auto started =
      start_detached(updater,
                     {"--update-job=" + job.string(), "--wait-pid=" + std::to_string(env.pid),
                      "--api=" + settings.api_url, "--current=" + std::string(kLauncherVersion)},
                     env.install_root);
  if (!started) {
    // The spawn error is logged as a JSON object before giving up.
    spdlog::warn("Update spawn failed: {}",
                 json{{"ok", false}, {"error", started.error().text()}}.dump());
    return give_up();
  }
  return json{{"ok", true}, {"status", "handoff"}};
}

}  // namespace

fs::path update_part_path(const fs::path& destination) {
  return update::download_part_path(destination);
}

Result<void> download_update_file(std::string_view url, const fs::path& destination,
                                  std::string_view cookie, bool cookie_allowed,
                                  const update::DownloadLimits& limits,
                                  const DownloadCheck& check) {
  // The cookie is cleared unless cookie_allowed is true.
  update::FileFetch fetch{.url = std::string(url),
                          .destination = destination,
                          .user_agent = user_agent(),
                          .cookie = cookie_allowed ? std::string(cookie) : std::string(),
                          .limits = limits};
  // The check's refusal is told as the check put it, not as a failed download.
  std::optional<CoreError> refused;
  if (check) {
    // The wrapper turns a refusal into an io-kind download error and keeps the original error in
    // refused, which lives until fetch_file returns.
    fetch.check = [&](const fs::path& part) -> update::DownloadResult<void> {
      auto accepted = check(part);
      if (accepted) return {};
      refused = accepted.error();
      return std::unexpected(
          update::DownloadError{update::DownloadError::Kind::Io, accepted.error().text()});
    };
  }
  auto fetched = update::fetch_file(fetch);
  if (fetched) return {};
  // Error mapping: a check refusal keeps the check's own error; an HTTP status becomes a network
  // error with the status text; a network failure or a body that broke off is a network error;
  // anything else is io.
  if (refused) return fail(*refused);
  const update::DownloadError& error = fetched.error();
  if (error.status != 0) return fail(CoreError::network("HTTP " + http::status_text(error.status)));
  if (error.kind == update::DownloadError::Kind::Network || error.body_broke_off) {
    return fail(CoreError::network(error.text));
  }
  return fail(CoreError::io(error.text));
}

Result<void> verify_sha256(const fs::path& file, std::string_view expected) {
  auto actual = mc::file_digest_hex(file, mc::Digest::Sha256);
  if (!actual) return fail(actual.error());
  // The expected hex is lowercased, so an uppercase digest from the site still matches; the
  // computed digest is compared as returned.
  std::string wanted(expected);
  std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (wanted == *actual) return {};
  return fail(
      CoreError::message("SHA-256 не совпал (ожидали " + wanted + ", получили " + *actual + ")"));
}

Result<std::string> update_job_text(const Settings& settings, const fs::path& install_root) {
  const json job{{"apiBase", settings.api_url},
                 {"currentVersion", kLauncherVersion},
                 {"installDir", install_root.string()},
                 {"sessionCookie", std::string(settings.session_cookie)},
                 {"target", "launcher"}};
  return to_pretty_json(job);
}

Result<void> write_update_job(const fs::path& job_path, const Settings& settings,
                              const fs::path& install_root) {
  auto text = update_job_text(settings, install_root);
  if (!text) return fail(text.error());
  AtomicWriteOptions options;
  // Owner-only mode, because the job text carries the session cookie.
  options.mode = 0600;
  return write_file_atomic(job_path, *text, options);
}

Result<json> apply_launcher_update(const LauncherUpdateEnv& given) {
  // Read once, before the root is held, for every stage: each sends the session, and the job
  // handed to `Update` carries it on.
  auto settings = load_settings_for_site(given.settings_path);
  if (!settings) return fail(settings.error());
  // The same recognition as every deployment of `Update`, before anything is written; the root
  // is the launcher's usual one, taken also through a link, and worked in where it really lies.
  const update::RootRules rules{update::user_protected_folders(), given.install_root,
                                given.running_program};
  // Held until the hand-off: `Update` waits for it before it installs.
  auto held = update::hold_install_root(given.install_root, update::RootUse::Deploy, rules,
                                        kUpdateRootWait, update::launcher_entry_names());
  if (!held) {
    // The shared busy text is mapped to the launcher's own busy message; other hold errors pass
    // through.
    if (held.error().text() == update::kRootBusyText) {
      return fail(CoreError::message(std::string(kUpdateRootBusyText)));
    }
    return fail(held.error());
  }
  if (auto note = held->lock.unlocked_note()) spdlog::warn("update: {}", *note);
  LauncherUpdateEnv env = given;
  // From here on, stages work in the root as resolved by the hold; only hand_off's job names
  // given.install_root.
  env.install_root = held->root;
  // "updates" is claimed in the record before ensure_updates_dir creates it.
  if (auto claimed = claim(env, {std::string(kUpdatesDirName)}); !claimed) {
    return fail(claimed.error());
  }
  if (auto made = ensure_updates_dir(env.install_root); !made) return fail(made.error());
  const fs::path updates = env.install_root / kUpdatesDirName;
  const fs::path fresh = updates / updater_exe_path(env.install_root).filename();
  std::optional<fs::path> beside;
  // beside exists only when the running program's path is known and has a parent folder.
  if (env.running_program && env.running_program->has_parent_path()) {
    beside = env.running_program->parent_path() / updater_exe_path(env.install_root).filename();
  }

  refresh_updater(env, *settings, fresh, beside);
  auto installed = install_in_launcher(env, *settings, updates);
  // Stage 2's own answer is returned on success. Any failure is logged, and stage 3 is tried with
  // the same settings and paths.
  if (installed) return *installed;
  spdlog::warn("in-launcher update error: {}", installed.error().display());
  return hand_off(env, *settings, given.install_root, updates, fresh, beside);
}

}  // namespace veldoran::core
