// OBS Studio found on the computer and started for media mode. The search looks at the
// player's remembered program (`obsPath`), then the usual Linux places in a fixed order: the
// distribution package, Flatpak (system and user), Snap, Steam libraries, then every folder of
// PATH. The program is started by argv through the process runner, never through a shell.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/picked_path.h"

namespace veldoran::core::media {

// Where the search looks: `root` stands for "/" (tests give a fake tree), `home` for the
// player's home folder, `path_env` for the PATH variable.
struct ObsPlaces {
  std::filesystem::path root = "/";
  std::filesystem::path home;
  std::string path_env;
};

// The places of this process: "/", $HOME and $PATH.
ObsPlaces current_obs_places();

// Every candidate, in order, before any is checked (duplicates kept): /usr/bin/obs,
// /usr/local/bin/obs, the Flatpak exports of com.obsproject.Studio (system, then user), the
// Snap command, then for each Steam library (the Steam roots, then the libraries their
// "steamapps/libraryfolders.vdf" lists) "steamapps/common/OBS Studio/bin/64bit/obs", then
// "obs" in each PATH folder.
std::vector<std::filesystem::path> obs_candidates(const ObsPlaces& places);

// The first candidate that is a regular file (links followed, as packages install them)
// that may be run.
std::optional<std::filesystem::path> find_obs(const ObsPlaces& places);

// Starts the program with no arguments in its own folder, without waiting for it; the error
// is the system's text.
using ObsStarter = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;
ObsStarter default_obs_starter();

// {ok: true, path} | {ok: false, error, path} when the start failed | {ok: false, error} when
// nothing was found. A remembered `obsPath` that names no program any more is cleared in the
// settings first; what the search finds is never stored.
nlohmann::json launch_obs(const std::filesystem::path& settings_path, const ObsPlaces& places,
                          const ObsStarter& start);

// The program the player chose in the file dialog, remembered as `obsPath`: {ok: true, path}
// once the settings hold it; {ok: false, cancelled: true} for a closed dialog; {ok: false,
// error} for a choice that is not a program the player may run (a regular file, links
// followed, with the right to run it) or a settings write that failed.
nlohmann::json store_obs_choice(const std::filesystem::path& settings_path,
                                const platform::PathChoice& picked);

}  // namespace veldoran::core::media
