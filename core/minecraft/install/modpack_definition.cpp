#include "core/minecraft/install/modpack_definition.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/common/json_util.h"
#include "core/common/text_util.h"
#include "core/common/utilities.h"
#include "core/minecraft/install/local_modpacks.h"
#include "core/net/http.h"
#include "core/site/api_client.h"

namespace veldoran::core::mc {
namespace {

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Whether a member of the definition holds a non-empty array.
bool has_items(const nlohmann::json& value, std::string_view key) {
  auto it = value.find(key);
  return it != value.end() && it->is_array() && !it->empty();
}

std::string remove_suffix_repeatedly(std::string name, std::string_view suffix) {
  while (name.size() >= suffix.size() && name.ends_with(suffix)) {
    name.resize(name.size() - suffix.size());
  }
  return name;
}

bool is_loader_or_version_part(std::string_view part) {
  if (!part.empty() && is_ascii_digit(part.front())) return true;
  if (part.find('+') != std::string_view::npos) return true;
  const std::string lower = ascii_lower(part);
  return lower == "neoforge" || lower == "forge" || lower == "fabric";
}

// The name of a mod entry for the modpack definition's normalisation: "filename", and "fileName"
// only when "filename" is absent.
std::optional<std::string> mod_entry_name(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto it = entry.find("filename");
  if (it == entry.end()) it = entry.find("fileName");
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string filename_text(const nlohmann::json& entry) {
  if (!entry.is_object()) return {};
  auto it = entry.find("filename");
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<nlohmann::json> local_pack(const nlohmann::json& manifest,
                                         const std::array<std::string, 2>& candidates) {
  const auto packs = manifest.is_object() ? manifest.find("modpacks") : manifest.end();
  if (packs == manifest.end() || !packs->is_object()) return std::nullopt;
  // A member lookup, not a pointer walk: an id holding "/" never reaches a nested member.
  for (const auto& candidate : candidates) {
    const auto found = packs->find(candidate);
    if (found == packs->end()) continue;
    nlohmann::json value = *found;
    if (!modpack_spec_has_mods(value)) continue;
    if (value.is_object()) {
      value["modSource"] = "explicit";
      value["id"] = candidate;
    }
    return value;
  }
  return std::nullopt;
}

std::uint64_t cache_breaker() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

std::string server_alias_lookup(std::string_view id) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kAliases = {{
      {"veldoran-adventure", "veldoran-journey"},
      {"rpg-bdo", "rpg-mmorpg"},
      {"rpg-fabric", "rpg-mmorpg"},
      {"Adventure", "veldoran-journey"},
  }};
  const std::string_view trimmed = trim_space(id);
  for (const auto& [alias, canonical] : kAliases) {
    if (trimmed == alias) return std::string(canonical);
  }
  return std::string(trimmed);
}

bool modpack_spec_has_mods(const nlohmann::json& value) {
  if (!value.is_object()) return false;
  return std::ranges::any_of(
      std::array<std::string_view, 5>{"clientMods", "mods", "files", "bundledMods", "slugs"},
      [&](std::string_view key) { return has_items(value, key); });
}

std::string strip_loader_suffix(std::string_view file_name) {
  std::string name = remove_suffix_repeatedly(std::string(file_name), ".jar");
  name = remove_suffix_repeatedly(std::move(name), ".JAR");
  std::vector<std::string_view> parts;
  std::string_view rest = name;
  while (true) {
    const auto dash = rest.find('-');
    parts.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  while (parts.size() > 1 && is_loader_or_version_part(parts.back())) parts.pop_back();
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += '-';
    joined += parts[i];
  }
  return ascii_lower(joined);
}

bool is_excluded_mod(std::string_view file_name) {
  const std::string lower = ascii_lower(file_name);
  return lower.starts_with("lockonmod-") || lower.starts_with("simplecustomearlyloading-");
}

std::optional<nlohmann::json> fetch_modpack_from_site(std::string_view id,
                                                      const Settings& settings) {
  const std::string trimmed(trim_space(id));
  if (trimmed.empty()) return std::nullopt;
  auto client = build_http_client();
  if (!client) return std::nullopt;
  ApiRequest request;
  request.client = *client;
  request.settings = std::make_shared<const Settings>(settings);
  request.path = "/api/launcher/modpacks/" + http::form_encode(trimmed) +
                 "?_=" + std::to_string(cache_breaker());
  auto response = send_request_once(request);
  if (!response) return std::nullopt;
  nlohmann::json body = read_lenient(*response);
  if (response->status == 403) {
    auto apply = json_text(body, "applyUrl");
    return nlohmann::json{{"id", trimmed},
                          {"betaLocked", true},
                          {"betaApplyUrl", apply.value_or("/closed-beta-test")},
                          {"clientMods", nlohmann::json::array()}};
  }
  if (response->status >= 200 && response->status <= 299) return body;
  spdlog::debug("fresh modpack fetch failed: id={} status={}", trimmed, response->status);
  return std::nullopt;
}

nlohmann::json resolve_modpack_spec(const nlohmann::json& base, const nlohmann::json& chosen) {
  nlohmann::json result = base;
  if (result.is_object() && chosen.is_object()) {
    for (const auto& [key, value] : chosen.items()) {
      if (key != "clientMods") result[key] = value;
    }
    result["modSource"] = "explicit";
  }
  const nlohmann::json* source = nullptr;
  if (chosen.is_object() && has_items(chosen, "clientMods")) {
    source = &chosen["clientMods"];
  } else if (base.is_object() && base.contains("clientMods") && base["clientMods"].is_array()) {
    source = &base["clientMods"];
  }
  std::map<std::string, nlohmann::json> by_key;
  if (source) {
    for (const auto& entry : *source) {
      auto name = mod_entry_name(entry);
      if (!name || is_excluded_mod(*name)) continue;
      std::string key = strip_loader_suffix(*name);
      if (key.empty()) continue;
      nlohmann::json copy = entry;
      if (!copy.contains("slug")) copy["slug"] = key;
      if (!copy.contains("projectId")) copy["projectId"] = key;
      by_key.insert_or_assign(std::move(key), std::move(copy));
    }
  }
  std::vector<nlohmann::json> list;
  list.reserve(by_key.size());
  for (auto& [key, entry] : by_key) list.push_back(std::move(entry));
  std::ranges::stable_sort(list, {}, [](const nlohmann::json& e) { return filename_text(e); });
  if (!result.is_object()) return base;
  result["clientMods"] = nlohmann::json(std::move(list));
  result["modSource"] = "explicit";
  return result;
}

std::optional<nlohmann::json> sync_modpack_spec(const Settings& settings,
                                                const std::optional<nlohmann::json>& pack_input) {
  // Without an id nothing is looked up, so the local files are not read either.
  if (!pack_input || !pack_input->is_object() || !pack_input->contains("id")) return std::nullopt;
  return sync_modpack_spec(settings, pack_input, bundled_servers_manifest());
}

std::optional<nlohmann::json> sync_modpack_spec(const Settings& settings,
                                                const std::optional<nlohmann::json>& pack_input,
                                                const nlohmann::json& local_packs) {
  if (!pack_input || !pack_input->is_object()) return std::nullopt;
  const auto id_it = pack_input->find("id");
  if (id_it == pack_input->end() || !id_it->is_string()) return std::nullopt;
  const std::string id = id_it->get<std::string>();
  const std::string alias = server_alias_lookup(id);

  const auto local = local_pack(local_packs, {alias, id});

  auto site = fetch_modpack_from_site(id, settings);
  if ((!site || !modpack_spec_has_mods(*site)) && alias != id) {
    auto second = fetch_modpack_from_site(alias, settings);
    if (second && (modpack_spec_has_mods(*second) || !site)) site = std::move(second);
  }

  if (site && modpack_spec_has_mods(*site)) {
    const auto mods = site->find("clientMods");
    const std::string count = mods != site->end() && mods->is_array() ? std::to_string(mods->size())
                                                                      : std::string("none");
    spdlog::info("modpack synced from site: id={} mods={}", id, count);
    return resolve_modpack_spec(*pack_input, *site);
  }
  if (site && site->is_object() && site->value("betaLocked", nlohmann::json()) == true) {
    return resolve_modpack_spec(*pack_input, *site);
  }
  if (local) {
    spdlog::warn("using bundled modpack (site empty/unavailable): id={}", id);
    return resolve_modpack_spec(*pack_input, *local);
  }
  if (site) return resolve_modpack_spec(*pack_input, *site);
  return pack_input;
}

}  // namespace veldoran::core::mc
