// The servers catalogue: one `LauncherData` object holding everything the servers screen shows
// and the launch needs about the network's servers, built from three answers of the maker's
// API (launcher manifest, public configuration, servers' status) merged with the local extras
// (core/site/local_extras.h), and the compact offline cache of the last good one.
//
// A fetch never fails because the site is down: with no API base answering it answers the
// cached object marked offline and stale, or a minimal offline object. It fails only when its
// HTTP client cannot be built.
//
// Live answers and the cache file go through one reader with one size limit: a cache file is
// outside input as much as the site's answer it was made from.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "core/net/sleeper.h"

namespace veldoran::core {

inline constexpr std::string_view kServersCacheFile = "servers-cache.json";
// A catalogue is a few dozen servers; a text above this is refused, live or cached.
inline constexpr std::size_t kCatalogueTextLimit = 4 * 1024 * 1024;

// The catalogue's reading of a JSON text: nothing when it is larger than
// `kCatalogueTextLimit`, nests too deep or is not JSON.
std::optional<nlohmann::json> read_catalogue_json(std::string_view text);

std::filesystem::path servers_cache_path(const std::filesystem::path& data_dir);
// The parsed cache, or nothing when the file is missing, unreadable, too large or not JSON.
std::optional<nlohmann::json> read_servers_cache(const std::filesystem::path& data_dir);

// The three answers of one API base, already read (manifest and configuration as objects or
// anything else, status as parsed or an empty array).
struct CatalogueAnswers {
  std::string api_url;
  nlohmann::json manifest = nlohmann::json::object();
  nlohmann::json config = nlohmann::json::object();
  nlohmann::json status = nlohmann::json::array();
};

// The merge of one base's answers with the local extras into `LauncherData` (offline false).
nlohmann::json build_launcher_data(const CatalogueAnswers& answers,
                                   const nlohmann::json& local_extras);

// The answer when no base answered: the cache marked offline and stale, else the minimal
// offline object; `reason` becomes `offlineReason`.
nlohmann::json offline_launcher_data(const std::filesystem::path& data_dir,
                                     const nlohmann::json& local_extras, std::string_view reason);

struct CatalogueEnv {
  // The local extras object; `load_local_extras()` when empty.
  std::optional<nlohmann::json> local_extras;
  Sleeper sleep = real_sleeper();
  // Each attempt's bounds; a base that never answers is given up after two attempts.
  std::chrono::milliseconds total_timeout{12'000};
  std::chrono::milliseconds connect_timeout{5'000};
};

// Tries the settings' API base, then the default one; the first whose manifest and
// configuration answer is stored as the settings' `apiUrl`, and its `LauncherData` replaces
// the cache. When none answers, the offline answer's reason is the last base's failure as the
// servers screen shows it: a common network cause in plain words (core/net/plain_errors.h),
// the technical text only in the log. A settings file that cannot be read
// (`load_settings_for_site`) sends nothing: the offline answer's reason is then the read's error.
// Error: "сеть: …" when the HTTP client cannot be built.
Result<nlohmann::json> fetch_launcher_data_core(const std::filesystem::path& settings_path,
                                                const std::filesystem::path& data_dir,
                                                const CatalogueEnv& env = {});

// The cache for an instant first paint, marked `stale` and `fromCache`, or null when there is
// no cache with servers. Sends nothing, writes nothing.
nlohmann::json cached_launcher_data(const std::filesystem::path& data_dir,
                                    const nlohmann::json& local_extras);

}  // namespace veldoran::core
