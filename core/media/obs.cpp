/*
 * Finds an OBS program for media mode and starts it without waiting for it. `obs_candidates`
 * builds an ordered list of paths from `ObsPlaces`: system folders under a root that tests can
 * replace, the user's Flatpak exports, Steam libraries read from their library lists, then the
 * PATH folders. `find_obs` picks the first candidate that is an executable regular file.
 * `launch_obs` tries the remembered `obsPath` before the search, clearing it when it no longer
 * names a program, and hands the program to an `ObsStarter`. `store_obs_choice` checks a dialog
 * pick the same way before writing it.
 */
#include "core/media/obs.h"

#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/common/fs_util.h"
#include "core/common/utilities.h"
#include "core/minecraft/game_dirs.h"
#include "core/settings/settings.h"
#include "platform/child_process.h"

namespace veldoran::core::media {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Size limit for each Steam root's library list; a root whose list does not read is still kept as
// a library itself.
constexpr std::uint64_t kMaxLibraryListBytes = 1024 * 1024;
constexpr const char* kFlatpakId = "com.obsproject.Studio";

// "/usr/bin" under a fake root: the absolute part is appended, not replacing the root.
fs::path under(const fs::path& root, const fs::path& absolute) {
  // Plain `root / absolute` would drop the root, because an absolute right side replaces the left.
  // Here root "/tmp/t" and "/usr/bin/obs" give "/tmp/t/usr/bin/obs", while root "/" gives
  // "/usr/bin/obs".
  return root / absolute.relative_path();
}

bool is_program(const fs::path& path) {
  std::error_code ec;
  // The error_code overload turns a missing or unreadable path into false instead of an exception.
  // X_OK asks whether this process may run the file.
  return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<fs::path> steam_libraries(const ObsPlaces& places) {
  std::vector<fs::path> roots;
  // Without a home folder there are no Steam roots, so the Steam part of the search is empty.
  if (!places.home.empty()) {
    roots.push_back(places.home / ".steam" / "steam");
    roots.push_back(places.home / ".local" / "share" / "Steam");
    roots.push_back(places.home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" /
                    "Steam");
  }
  // Each root is a library itself, listed before the libraries that the roots' lists add;
  // duplicates are not removed.
  std::vector<fs::path> libraries = roots;
  for (const auto& root : roots) {
    const auto text =
        read_regular_file(root / "steamapps" / "libraryfolders.vdf", kMaxLibraryListBytes);
    if (!text) continue;
    for (const auto& library : vdf_path_values(*text)) {
      // A library path is the player's own absolute folder; under a fake root it moves too.
      const fs::path folder(library);
      // A relative entry is kept as written.
      libraries.push_back(folder.is_absolute() ? under(places.root, folder) : folder);
    }
  }
  return libraries;
}

json not_found() {
  return json{{"ok", false},
              {"error", "OBS Studio не найден. Установите OBS и повторите попытку."}};
}

}  // namespace

ObsPlaces current_obs_places() {
  ObsPlaces places;
  // An unset HOME leaves `home` empty, which drops every home-based candidate; `root` stays "/".
  if (const char* home = std::getenv("HOME")) places.home = home;
  if (const char* path = std::getenv("PATH")) places.path_env = path;
  return places;
}

std::vector<fs::path> obs_candidates(const ObsPlaces& places) {
  std::vector<fs::path> out{
      under(places.root, "/usr/bin/obs"),
      under(places.root, "/usr/local/bin/obs"),
      under(places.root, "/var/lib/flatpak/exports/bin") / kFlatpakId,
  };
  if (!places.home.empty())
    out.push_back(places.home / ".local" / "share" / "flatpak" / "exports" / "bin" / kFlatpakId);
  out.push_back(under(places.root, "/snap/bin/obs-studio"));
  for (const auto& library : steam_libraries(places))
    out.push_back(library / "steamapps" / "common" / "OBS Studio" / "bin" / "64bit" / "obs");
  std::string_view rest = places.path_env;
  // Example: PATH "/usr/bin::bin:/opt/x" adds "/usr/bin/obs" and "/opt/x/obs". A trailing colon
  // leaves `rest` empty and ends the loop.
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // An empty or relative PATH entry would mean the launcher's working folder: skipped.
    if (!folder.empty() && folder.front() == '/') out.push_back(fs::path(folder) / "obs");
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
  }
  return out;
}

std::optional<fs::path> find_obs(const ObsPlaces& places) {
  for (const auto& candidate : obs_candidates(places))
    if (is_program(candidate)) return candidate;
  return std::nullopt;
}

ObsStarter default_obs_starter() {
  return [](const fs::path& program) -> std::expected<void, std::string> {
    platform::SpawnSpec spec;
    spec.program = program;
    // Runs the program from its own folder, as the header promises.
    spec.working_dir = program.parent_path();
    spec.capture_output = false;
    auto started = platform::spawn_child(spec);
    if (!started) return std::unexpected(started.error().message());
    // OBS outlives the call; a waiter reaps it whenever it ends.
    std::thread([child = std::move(started->process)]() mutable { child.wait(); }).detach();
    return {};
  };
}

json launch_obs(const fs::path& settings_path, const ObsPlaces& places, const ObsStarter& start) {
  // The untrimmed text is kept for the comparison inside the update, so it matches exactly what
  // was loaded.
  const std::string stored = load_settings(settings_path).obs_path;
  std::optional<fs::path> program;
  const std::string remembered = mc::trim_unicode(stored);
  if (!remembered.empty()) {
    if (is_program(remembered)) {
      program = fs::path(remembered);
    } else {
      // One locked load-modify-save that touches only this setting: saves other commands
      // make meanwhile stay, and so does a program the player has just picked instead.
      (void)update_settings(settings_path, [&stored](Settings& settings) {
        // Compares against the untrimmed loaded value, so only a value that nobody has changed
        // since the load is cleared.
        if (settings.obs_path != stored) return false;
        settings.obs_path.clear();
        return true;
      });
    }
  }
  // Reached when nothing was remembered or the remembered path failed the check; a path the search
  // finds is only used, never saved.
  if (!program) program = find_obs(places);
  if (!program) return not_found();
  // The failure answer keeps `path`, so the page can show which program failed to start.
  if (auto started = start(*program); !started) {
    spdlog::error("failed to launch OBS: {} ({})", started.error(), program->string());
    return json{{"ok", false},
                {"error", "Не удалось запустить OBS: " + started.error()},
                {"path", program->string()}};
  }
  return json{{"ok", true}, {"path", program->string()}};
}

json store_obs_choice(const fs::path& settings_path, const platform::PathChoice& picked) {
  if (auto unpicked = unpicked_answer(picked)) return std::move(*unpicked);
  const std::string path = (*picked)->string();
  // The picked path is checked and stored as given, without trimming.
  if (!is_program(path))
    return json{{"ok", false}, {"error", "Выберите существующий исполняемый файл OBS"}};
  const auto written = update_settings(settings_path, [&](Settings& settings) {
    settings.obs_path = path;
    return true;
  });
  // A failed write is reported with the error's display text, and the path is not returned.
  if (!written)
    return json{{"ok", false},
                {"error", "Не удалось сохранить путь OBS: " + written.error().display()}};
  return json{{"ok", true}, {"path", path}};
}

}  // namespace veldoran::core::media
