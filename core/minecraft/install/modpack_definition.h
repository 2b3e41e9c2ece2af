// The modpack definition: which client mods a server's profile folder must hold, refreshed from the
// maker's site, with the launcher's local copy of the pack as the fallback, and its mod list
// normalised (one entry per mod, excluded mods dropped, sorted by file name).
//
// Also the server alias table, which the media tools share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/settings/settings.h"

namespace veldoran::core::mc {

// The canonical pack id of an old or display id ("rpg-bdo" → "rpg-mmorpg"), else the trimmed
// input.
std::string server_alias_lookup(std::string_view id);

// True when any of "clientMods", "mods", "files", "bundledMods" or "slugs" is a non-empty
// array.
bool modpack_spec_has_mods(const nlohmann::json& value);

// The key of a mod by its file name: loader and version parts dropped, lower-cased
// ("sodium-fabric-0.5.8+mc1.20.1.jar" → "sodium").
std::string strip_loader_suffix(std::string_view file_name);

// Mods that are never installed and are removed from the mods folder ("lockonmod-…",
// "simplecustomearlyloading-…", any case).
bool is_excluded_mod(std::string_view file_name);

// One GET of "/api/launcher/modpacks/{id}" on the site of the settings. A 403 answer becomes a
// locked definition with no mods; any failure other than that is nothing.
std::optional<nlohmann::json> fetch_modpack_from_site(std::string_view id,
                                                      const Settings& settings);

// The base with the chosen definition's members merged in and its mod list normalised.
nlohmann::json resolve_modpack_spec(const nlohmann::json& base, const nlohmann::json& chosen);

// The modpack definition to install for `pack_input` (the launch's modpack value, or {"id": …}):
// the site's when it lists mods or is locked, else the local copy, else the site's empty answer,
// else the input unchanged. Nothing without an input holding a text "id". Blocking; never fails.
std::optional<nlohmann::json> sync_modpack_spec(const Settings& settings,
                                                const std::optional<nlohmann::json>& pack_input);
// The same with the local packs given ({"modpacks": {id: definition}}, as
// `bundled_servers_manifest` answers) instead of read from beside the program.
std::optional<nlohmann::json> sync_modpack_spec(const Settings& settings,
                                                const std::optional<nlohmann::json>& pack_input,
                                                const nlohmann::json& local_packs);

}  // namespace veldoran::core::mc
