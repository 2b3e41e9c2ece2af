// Data files shipped beside the program that stand in for the maker's API when it has nothing
// better ("bundled-modpacks/*.json" and "servers-manifest.json"), the built-in list of
// Minecraft versions, and the names under which the maker's servers are shown.
//
// Nothing is cached: every call reads the files again, so files added beside the program take
// effect on the next call. Missing, unreadable or non-JSON files are skipped silently.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace veldoran::core {

// The folders searched, in order: the running program's folder and its "resources"
// subfolder (none when the program's path is unknown).
std::vector<std::filesystem::path> local_extras_places();

// {modpacks: {id → modpack file}, versionOverrides: …}. Modpacks come from the first place
// whose "bundled-modpacks" holds at least one "*.json" file; the overrides from the first
// "servers-manifest.json" that parses and has `versionOverrides`, else the built-in table.
nlohmann::json load_local_extras(const std::vector<std::filesystem::path>& places);
nlohmann::json load_local_extras();

// The eight {id, type: "release"} versions offered when the site lists none, newest first.
nlohmann::json fallback_mc_versions();

// The name a server is shown under (its list entry, the game's presence): the family name of
// the maker's servers, else the entry's `name` or `id`, else `fallback`; at most 64 characters.
// `entry` may be null.
std::string server_display_name(const nlohmann::json& entry, std::string_view fallback);

}  // namespace veldoran::core
