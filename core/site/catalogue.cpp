/*
 * Fetches the launcher's server catalogue from the site and shapes it into the JSON the servers
 * screen shows. `fetch_launcher_data_core` loads the settings, builds three clients and tries each
 * candidate base in turn. `ask_base` sends the manifest, public-config and server-status requests
 * in parallel, and the first base that answers is saved as the API base. `build_launcher_data`
 * merges each server with its status, version override, modpack spec and connect host, and lays
 * the site's modpacks over the local extras; the result goes to the servers cache. When the
 * settings are unreadable or every base fails, `offline_launcher_data` serves the cached list or a
 * bare skeleton.
 */
#include "core/site/catalogue.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <future>
#include <memory>
#include <system_error>

#include <spdlog/spdlog.h>

#include "core/common/fs_util.h"
#include "core/common/json_util.h"
#include "core/common/maker_site.h"
#include "core/common/utilities.h"
#include "core/common/version.h"
#include "core/net/http.h"
#include "core/net/plain_errors.h"
#include "core/settings/settings.h"
#include "core/site/api_client.h"
#include "core/site/local_extras.h"

namespace veldoran::core {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kManifestPath = "/api/launcher/manifest";
constexpr std::string_view kConfigPath = "/api/config/public";
constexpr std::string_view kStatusPath = "/api/servers/status";
// The reason given when the manifest answers outside 200–299, and the starting failure text in
// case no base gets an answer.
constexpr std::string_view kManifestUnavailable = "manifest unavailable";
// Server ids that are left out of the list, whatever the site sends.
constexpr std::array<std::string_view, 2> kNeverListed = {"SkyBlock", "Techno-Magic"};
// Ids that can borrow a shared version override. The comparison is exact and case-sensitive, which
// is why both spellings of "Tessark" appear.
constexpr std::array<std::string_view, 4> kVanillaFamily = {"Ванилла", "GRIEF", "Tessark",
                                                            "tessark"};
constexpr std::array<std::string_view, 3> kVanillaOverrideOrder = {"Tessark", "Ванилла", "GRIEF"};
// Checked in this order; the first member that is present alone decides `connectHost`.
constexpr std::array<std::string_view, 4> kHostMembers = {"connectHost", "host", "rconHost", "ip"};
// A site modpack is listed only when at least one of these members is a non-empty array.
constexpr std::array<std::string_view, 5> kModLists = {"clientMods", "mods", "files", "bundledMods",
                                                       "slugs"};

// Exact, case-sensitive comparison against every entry of the list.
template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& list) {
  for (auto item : list) {
    if (item == text) return true;
  }
  return false;
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Absent, non-string and whitespace-only values all give nothing; any text returned is trimmed.
std::optional<std::string> nonblank_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string text(trim_space(value->get_ref<const std::string&>()));
  if (text.empty()) return std::nullopt;
  return text;
}

// Accepts JSON integers of 0 or more and finite floats with no fraction: 3 and 3.0 pass, while -1,
// 2.5 and strings fail.
bool is_whole_non_negative(const Json& value) {
  if (value.is_number_unsigned()) return true;
  if (value.is_number_integer()) return value.get<std::int64_t>() >= 0;
  if (value.is_number_float()) {
    const double d = value.get<double>();
    return std::isfinite(d) && d >= 0 && std::floor(d) == d;
  }
  return false;
}

// The status entry of a server: matched by its `id`, or by `serverId` when it has no `id`.
const Json* status_entry_for(const Json& status, const std::string& id) {
  if (!status.is_array()) return nullptr;
  for (const auto& entry : status) {
    // `serverId` is tried only when `id` is absent. An entry whose `id` is not a string never
    // matches, even if its `serverId` would. The first matching entry wins.
    const Json* key = member(entry, "id");
    if (key == nullptr) key = member(entry, "serverId");
    if (key != nullptr && key->is_string() && key->get_ref<const std::string&>() == id) {
      return &entry;
    }
  }
  return nullptr;
}

void apply_status(Json& server, const Json& entry) {
  const Json* players = member(entry, "players");
  // An explicit `online` value is copied whatever its type. Otherwise it is inferred from
  // `players`: a count of 0 gives true, and a missing or fractional count gives false.
  if (const Json* online = member(entry, "online")) {
    server["online"] = *online;
  } else {
    server["online"] = players != nullptr && is_whole_non_negative(*players);
  }
  server["players"] = players != nullptr ? *players : Json(0);
  const Json* max = member(entry, "max");
  server["max"] = max != nullptr ? *max : Json(0);
  // Marks that a status entry was found for this server; servers without an entry never get this
  // member.
  server["statusKnown"] = true;
  if (const Json* message = member(entry, "message")) server["statusMessage"] = *message;
  if (const Json* version = member(entry, "version")) server["statusVersion"] = *version;
}

std::optional<std::string> version_override(const Json& overrides, const std::string& id) {
  if (!overrides.is_object()) return std::nullopt;
  // The server's own non-blank entry wins. A member of the vanilla family without one borrows the
  // first non-blank entry in `kVanillaOverrideOrder`.
  if (auto own = nonblank_text(member(overrides, id))) return own;
  if (!one_of(id, kVanillaFamily)) return std::nullopt;
  for (auto name : kVanillaOverrideOrder) {
    if (auto shared = nonblank_text(member(overrides, name))) return shared;
  }
  return std::nullopt;
}

// The value at "/modpacks/" + name, the name inserted as it stands (a "/" in it descends).
const Json* modpack_at(const Json& source, const std::string& name) {
  try {
    // The name "a/b" looks up `modpacks`, then `a`, then `b`. A name that makes an invalid
    // pointer, or a path through a non-object, throws, and the throw is caught as nothing found.
    const Json::json_pointer pointer("/modpacks/" + name);
    if (!source.contains(pointer)) return nullptr;
    return &source.at(pointer);
  } catch (const std::exception&) {
    return nullptr;
  }
}

void apply_modpack_spec(Json& server, const Json& manifest, const Json& extras) {
  // A `modpackSpec` already sent by the site is kept. Otherwise `modpack` is preferred to
  // `modpackId`, and the manifest to the local extras.
  if (server.contains("modpackSpec")) return;
  const Json* name = member(server, "modpack");
  if (name == nullptr) name = member(server, "modpackId");
  // A present but non-string `modpack` ends the search without trying `modpackId`.
  if (name == nullptr || !name->is_string()) return;
  const std::string& text = name->get_ref<const std::string&>();
  const Json* spec = modpack_at(manifest, text);
  if (spec == nullptr) spec = modpack_at(extras, text);
  if (spec != nullptr) server["modpackSpec"] = *spec;
}

void apply_connect_host(Json& server) {
  for (auto key : kHostMembers) {
    const Json* value = member(server, key);
    // The first member present ends the loop. `{"host": " a.b ", "ip": "c"}` gives `connectHost`
    // "a.b". A blank or non-string first member leaves `connectHost` as it was.
    if (value == nullptr) continue;
    std::string text =
        value->is_string() ? std::string(trim_space(value->get_ref<const std::string&>())) : "";
    if (!text.empty()) server["connectHost"] = std::move(text);
    return;
  }
}

Json merged_servers(const CatalogueAnswers& answers, const Json& extras) {
  Json list = Json::array();
  const Json* servers = member(answers.config, "servers");
  if (servers == nullptr || !servers->is_array()) return list;
  const Json* overrides = member(answers.manifest, "versionOverrides");
  // The manifest's overrides replace those of the local extras as a whole; they are not merged key
  // by key.
  if (overrides == nullptr) overrides = member(extras, "versionOverrides");
  const Json no_overrides = Json::object();
  if (overrides == nullptr) overrides = &no_overrides;

  for (const auto& element : *servers) {
    const Json* hidden = member(element, "hiddenInLauncher");
    // Only a boolean `true` hides a server; a string or a number does not.
    if (hidden != nullptr && hidden->is_boolean() && hidden->get<bool>()) continue;
    const Json* id_value = member(element, "id");
    if (id_value == nullptr || !id_value->is_string()) continue;
    const std::string id = id_value->get<std::string>();
    if (one_of(id, kNeverListed)) continue;

    Json server = element;
    if (const Json* entry = status_entry_for(answers.status, id)) apply_status(server, *entry);
    if (auto version = version_override(*overrides, id)) {
      server["version"] = *version;
      server["mcVersion"] = *version;
    }
    apply_modpack_spec(server, answers.manifest, extras);
    apply_connect_host(server);
    // Every server that reaches the list is locked to its version and account.
    server["lockVersion"] = true;
    server["lockAccount"] = true;
    list.push_back(std::move(server));
  }
  return list;
}

bool names_a_mod(const Json& modpack) {
  for (auto key : kModLists) {
    const Json* list = member(modpack, key);
    if (list != nullptr && list->is_array() && !list->empty()) return true;
  }
  return false;
}

Json merged_modpacks(const Json& manifest, const Json& extras) {
  const Json* local = member(extras, "modpacks");
  // The local modpacks form the base and all stay listed, even those that name no mod. Site
  // modpacks that name no mod are left out.
  Json modpacks = local != nullptr && local->is_object() ? *local : Json::object();
  const Json* remote = member(manifest, "modpacks");
  if (remote == nullptr || !remote->is_object()) return modpacks;
  for (const auto& [id, value] : remote->items()) {
    if (!names_a_mod(value)) continue;
    Json spec = modpacks.contains(id) ? modpacks[id] : Json::object();
    if (!spec.is_object() || !value.is_object()) continue;
    // Field by field, site values overwrite local values that have the same key.
    for (const auto& [key, field] : value.items()) spec[key] = field;
    const Json* own_id = member(value, "id");
    // `id` becomes the site's own string `id`, or else the modpack's key in the map.
    spec["id"] = own_id != nullptr && own_id->is_string() ? *own_id : Json(id);
    modpacks[id] = std::move(spec);
  }
  return modpacks;
}

// "https://veldoran.net/" and " https://veldoran.net " are one base.
std::vector<std::string> candidate_bases(const Settings& settings) {
  std::vector<std::string> bases;
  // The settings' base comes first, then the default site, so a base saved after an earlier
  // success is tried first. An empty setting leaves only the default.
  for (std::string_view raw : {std::string_view(settings.api_url), kDefaultSiteUrl}) {
    std::string_view text = trim_space(raw);
    while (text.ends_with('/')) text.remove_suffix(1);
    if (text.empty()) continue;
    if (std::find(bases.begin(), bases.end(), text) != bases.end()) continue;
    bases.emplace_back(text);
  }
  return bases;
}

// Uses the time-outs from `env` instead of the fixed ones in `build_http_client`.
Result<std::shared_ptr<http::Client>> build_catalogue_client(const CatalogueEnv& env) {
  try {
    http::ClientOptions options;
    options.total_timeout = env.total_timeout;
    options.connect_timeout = env.connect_timeout;
    options.user_agent = std::string(kUserAgent);
    return std::make_shared<http::Client>(std::move(options));
  } catch (const std::exception& e) {
    return fail(CoreError::network(std::string("builder error: ") + e.what()));
  }
}

// A body as the catalogue reads it: an answer outside 200–299, a broken-off body or a text
// that is not JSON gives `fallback`.
Json body_or(const Result<ApiResponse>& answer, Json fallback) {
  if (!answer || !is_success(*answer) || answer->body_error) return fallback;
  // `read_catalogue_json` also rejects a body above the size limit, which then gives `fallback` as
  // well.
  auto parsed = read_catalogue_json(answer->body);
  return parsed ? std::move(*parsed) : fallback;
}

// On success `answers` is set; otherwise `failure` holds the reason to log and show.
struct BaseOutcome {
  std::optional<CatalogueAnswers> answers;
  std::string failure;
};

BaseOutcome ask_base(const std::string& base, const Settings& settings,
                     const std::array<std::shared_ptr<http::Client>, 3>& clients,
                     const Sleeper& sleep) {
  // A copy with `api_url` replaced, so the URLs and the cookie's origin check follow this
  // candidate base.
  auto copy = std::make_shared<Settings>(settings);
  copy->api_url = base;
  auto request = [&](std::size_t i, std::string_view path) {
    ApiRequest r;
    r.client = clients[i];
    r.settings = copy;
    r.path = std::string(path);
    r.attempts = 2;
    // `r` is captured by value and `sleep` by reference; all three futures are waited on below
    // before `sleep` can go out of scope. The catch turns exceptions into network errors instead
    // of having `get()` rethrow them.
    return std::async(std::launch::async, [r, &sleep]() -> Result<ApiResponse> {
      try {
        return send_with_retry(r, sleep);
      } catch (const std::exception& e) {
        return fail(CoreError::network(e.what()));
      }
    });
  };
  auto manifest_future = request(0, kManifestPath);
  auto config_future = request(1, kConfigPath);
  auto status_future = request(2, kStatusPath);
  auto manifest = manifest_future.get();
  auto config = config_future.get();
  auto status = status_future.get();

  // A transport failure of the manifest or config request rejects the base. Among the status
  // codes, only the manifest's can reject it: a config outside 2xx gives {}, and a status request
  // that fails in any way gives [].
  if (!manifest) return {std::nullopt, manifest.error().display()};
  if (!config) return {std::nullopt, config.error().display()};
  if (!is_success(*manifest)) return {std::nullopt, std::string(kManifestUnavailable)};
  CatalogueAnswers answers;
  answers.api_url = base;
  answers.manifest = body_or(manifest, Json::object());
  answers.config = body_or(config, Json::object());
  answers.status = body_or(status, Json::array());
  return {std::move(answers), {}};
}

void write_cache(const fs::path& data_dir, const Json& data) {
  try {
    // The `replace` handler keeps invalid UTF-8 from throwing. Write errors are logged but never
    // returned, so the fetched data is still used.
    const std::string text = data.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (auto written = write_file_atomic(servers_cache_path(data_dir), text); !written) {
      spdlog::warn("servers cache not written error={}", written.error().text());
    }
  } catch (const std::exception& e) {
    spdlog::warn("servers cache not written error={}", e.what());
  }
}

}  // namespace

std::optional<Json> read_catalogue_json(std::string_view text) {
  // The size limit is checked before parsing, so an oversized text is never parsed.
  if (text.size() > kCatalogueTextLimit) return std::nullopt;
  auto parsed = parse_json(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

fs::path servers_cache_path(const fs::path& data_dir) {
  return data_dir / kServersCacheFile;
}

std::optional<Json> read_servers_cache(const fs::path& data_dir) {
  const fs::path path = servers_cache_path(data_dir);
  std::error_code ec;
  // A missing file sets `ec` and gives nothing; the size is checked before the file is read.
  const auto size = fs::file_size(path, ec);
  if (ec || size > kCatalogueTextLimit) return std::nullopt;
  auto text = read_file(path);
  if (!text) return std::nullopt;
  return read_catalogue_json(*text);
}

Json build_launcher_data(const CatalogueAnswers& answers, const Json& local_extras) {
  const Json* site_name = member(answers.config, "siteName");
  const Json* custom_game = member(local_extras, "customGame");
  const Json* friend_game = member(local_extras, "friendGame");
  Json data = Json::object();
  // "Veldoran" is used when the site sends no name; `offline` is false for freshly fetched data.
  data["siteName"] = site_name != nullptr ? *site_name : Json("Veldoran");
  data["modpacks"] = merged_modpacks(answers.manifest, local_extras);
  data["apiUrl"] = answers.api_url;
  data["customGame"] = custom_game != nullptr ? *custom_game : Json(nullptr);
  data["friendGame"] = friend_game != nullptr ? *friend_game : Json(nullptr);
  data["servers"] = merged_servers(answers, local_extras);
  data["status"] = answers.status;
  data["offline"] = false;
  return data;
}

Json offline_launcher_data(const fs::path& data_dir, const Json& local_extras,
                           std::string_view reason) {
  if (auto cache = read_servers_cache(data_dir)) {
    const Json* servers = member(*cache, "servers");
    // A cache is used only when its `servers` array is non-empty; it keeps its old content, marked
    // offline and stale, with the reason.
    if (servers != nullptr && servers->is_array() && !servers->empty()) {
      (*cache)["offline"] = true;
      (*cache)["stale"] = true;
      (*cache)["offlineReason"] = reason;
      return std::move(*cache);
    }
  }
  // Without a usable cache, the result is an empty skeleton that keeps the local modpacks.
  const Json* modpacks = member(local_extras, "modpacks");
  return {
      {"siteName", "Veldoran"},   {"modpacks", modpacks != nullptr ? *modpacks : Json::object()},
      {"servers", Json::array()}, {"status", Json::array()},
      {"offline", true},          {"offlineReason", reason}};
}

Result<Json> fetch_launcher_data_core(const fs::path& settings_path, const fs::path& data_dir,
                                      const CatalogueEnv& env) {
  // Local extras supplied by `env` take the place of loading them.
  const Json extras = env.local_extras ? *env.local_extras : load_local_extras();
  // Nothing goes to the defaults' site without the player's session: the servers screen shows
  // what it kept from the last fetch, and why there is nothing newer.
  auto read = load_settings_for_site(settings_path);
  // Unreadable settings mean no request is sent at all: the player sees the cache and the reason.
  if (!read) return offline_launcher_data(data_dir, extras, read.error().display());
  const Settings& settings = *read;
  std::array<std::shared_ptr<http::Client>, 3> clients;
  for (auto& client : clients) {
    auto built = build_catalogue_client(env);
    // A client that fails to build is the only failure returned as an error; every site failure
    // ends in offline data.
    if (!built) return fail(built.error());
    client = std::move(*built);
  }

  std::string last_failure(kManifestUnavailable);
  for (const auto& base : candidate_bases(settings)) {
    BaseOutcome outcome = ask_base(base, settings, clients, env.sleep);
    if (!outcome.answers) {
      spdlog::warn("catalogue base gave up base={} reason={}", base, outcome.failure);
      last_failure = std::move(outcome.failure);
      continue;
    }
    // Saves the base that answered, so the next fetch tries it first. A failure to save is only
    // logged.
    auto saved = update_settings(settings_path, [&](Settings& s) {
      s.api_url = base;
      return true;
    });
    if (!saved) spdlog::warn("catalogue base not saved error={}", saved.error().text());
    Json data = build_launcher_data(*outcome.answers, extras);
    write_cache(data_dir, data);
    spdlog::info("catalogue fetched base={} servers={}", base, data["servers"].size());
    return data;
  }
  spdlog::warn("catalogue offline reason={}", last_failure);
  // The servers screen shows the reason: a common network cause in plain words.
  return offline_launcher_data(data_dir, extras, plain_cause(last_failure).value_or(last_failure));
}

Json cached_launcher_data(const fs::path& data_dir, const Json& local_extras) {
  auto cache = read_servers_cache(data_dir);
  // Gives JSON null, not an error, when there is no cache or its `servers` is missing or empty.
  if (!cache) return nullptr;
  const Json* servers = member(*cache, "servers");
  if (servers == nullptr || !servers->is_array() || servers->empty()) return nullptr;
  (*cache)["stale"] = true;
  (*cache)["fromCache"] = true;
  // Fills `customGame` and `friendGame` from the local extras only when the cache lacks them; the
  // `offline` flag stays as it was cached.
  for (const char* key : {"customGame", "friendGame"}) {
    if (cache->contains(key)) continue;
    const Json* local = member(local_extras, key);
    (*cache)[key] = local != nullptr ? *local : Json(nullptr);
  }
  return std::move(*cache);
}

}  // namespace veldoran::core
