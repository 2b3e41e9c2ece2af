// The launcher updating itself: a fresh updater fetched into "updates", the newest build
// installed in-launcher behind "app-current" and started, and when that fails the job handed to
// `Update`, which installs the build once the launcher has ended.
//
// What comes from the site is checked before it touches the disk or runs: the offered version
// must be a safe version text before it names a folder or file, the package's SHA-256 must
// match before anything is unpacked (and is unpacked through the hardened extractor: regular
// files and folders only, inside the work folder), and a freshly downloaded updater is kept only
// when it came from the site's own origin over https (loopback in tests) and is an ELF program;
// otherwise the updater that came with a verified package stays in use. The session cookie goes
// only to the site's own origin.
//
// Every download is bounded as `Update`'s are (the same routine fetches): by the size the
// site's version answer gives for the package, else by a ceiling; by a low-speed limit; and a
// failed download leaves no ".part" file.
//
// The install root is the launcher's usual one: a build may go there whatever else the player
// keeps in it, also through a link (moved to another disk and linked back: the work happens in
// the link's target, the job still names the root as the layout does). Each entry is recorded
// in the root's record before it is made (install_record.h), a name the player already uses is
// never written over, and pruning removes only recorded builds.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "core/settings/settings.h"
#include "core/update/package_download.h"

namespace veldoran::core {

inline constexpr std::string_view kUpdateJobName = "update-job.json";
// The argument a build started after an update receives.
inline constexpr std::string_view kAfterUpdateArg = "--veldoran-after-update";
// An updater smaller than this is not a real one.
inline constexpr std::uintmax_t kMinUpdaterBytes = 1'200'000;
inline constexpr std::string_view kUpdateGiveUpText =
    "Не удалось обновить. Скачайте Setup с сайта: "
    "https://veldoran.net/launcher/setup-beta/download";
// The answer when another program of ours (`Update`, `Uninstall`) holds the install root: the
// update is not waited for on the window's thread, the player tries again.
inline constexpr std::string_view kUpdateRootBusyText =
    "Обновление не началось: папка установки занята другой программой лаунчера. "
    "Попробуйте ещё раз, когда она закончит.";
// The longest one download of the update may take in all.
inline constexpr std::chrono::seconds kUpdateDownloadTotalTime{600};

// Where the update works and who runs it.
struct LauncherUpdateEnv {
  // The launcher's usual install root, as the layout names it.
  std::filesystem::path install_root;
  std::filesystem::path settings_path;
  // The running program file; nothing when the system cannot say.
  std::optional<std::filesystem::path> running_program;
  pid_t pid = 0;
  // The limits of every download; `max_bytes` is the ceiling, which the package's size in the
  // site's version answer replaces when it gives one above 0.
  update::DownloadLimits download{.total_time = kUpdateDownloadTotalTime};
};

// Decides whether a downloaded file may take its place (it is still the ".part" file then).
using DownloadCheck = std::function<Result<void>(const std::filesystem::path& part_file)>;

// GETs `url` into `destination` through its ".part" sibling (the extension replaced by "part"),
// streamed in pieces, renamed over `destination` once whole and accepted by `check`, within
// `limits` (`update::fetch_file`); the ".part" file is removed on every failure. The cookie is
// sent only when `cookie_allowed` says so. A status outside 200..299 is the network error
// "HTTP 404 Not Found"; a body that broke off (cut, beyond `limits.max_bytes`, stalled) is a
// network error too; `check`'s refusal is its own error.
Result<void> download_update_file(std::string_view url, const std::filesystem::path& destination,
                                  std::string_view cookie, bool cookie_allowed,
                                  const update::DownloadLimits& limits,
                                  const DownloadCheck& check = {});

// The ".part" name of a download target: "Update" → "Update.part", "Veldoran-1.5.90.zip" →
// "Veldoran-1.5.90.part".
std::filesystem::path update_part_path(const std::filesystem::path& destination);

// The file's SHA-256 against `expected` (lower-cased, not trimmed). Mismatch: the message
// "SHA-256 не совпал (ожидали <expected>, получили <actual>)".
Result<void> verify_sha256(const std::filesystem::path& file, std::string_view expected);

// The job `Update` reads: `apiBase`, `currentVersion`, `installDir`, `sessionCookie`, `target`
// ("launcher"), in ascending key order, pretty-printed without a final line feed.
Result<std::string> update_job_text(const Settings& settings,
                                    const std::filesystem::path& install_root);

// Writes the job through a temporary file with mode 0600 (it carries the session cookie).
Result<void> write_update_job(const std::filesystem::path& job_path, const Settings& settings,
                              const std::filesystem::path& install_root);

// The four stages. The package's download is bounded by the `size` of the site's version answer
// (a whole number above 0), else by `env.download.max_bytes`; the updater's by the latter. Of the
// older builds only those the record names are pruned, all but the last in path order. Answers
// {ok, status "handoff", mode "in-launcher", version} after the in-launcher install, {ok, status
// "upToDate", current} when nothing is newer, {ok, status "handoff"} after `Update` was started,
// {ok false, error: the give-up text} otherwise; fails only when the install root may take no
// build (`update::take_install_root` for deploying: a protected folder, or "updates",
// "app-current" or "current.json" of the player's there; nothing written), when another program
// of ours holds the root (`kUpdateRootBusyText` at once, nothing written: the root is not waited
// for), when it or its "updates" folder cannot be created, or, with nothing sent or written, when
// the settings cannot be read (`load_settings_for_site`). A name of the player's met later (the
// new build's "app-" + version) fails the in-launcher install, which hands off to `Update`.
Result<nlohmann::json> apply_launcher_update(const LauncherUpdateEnv& env);

}  // namespace veldoran::core
