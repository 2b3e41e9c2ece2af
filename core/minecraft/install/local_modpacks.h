// The launcher's local copies of the modpack definitions: JSON files in a "bundled-modpacks" folder
// beside the program (or in its "resources" subfolder), the fallback when the site cannot
// give a pack.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace veldoran::core::mc {

// The places searched, in order: the program's folder, then its "resources" subfolder.
std::vector<std::filesystem::path> local_data_places();

// {"modpacks": {id: definition}} from the first place whose "bundled-modpacks" folder holds at
// least one ".json" file. A file's id is its "id" text, else its name without ".json"; files are
// read in name order, a later one replacing an earlier one of the same id; files that cannot
// be read or parsed are skipped. Never fails: no file gives an empty "modpacks" object.
nlohmann::json bundled_servers_manifest(const std::vector<std::filesystem::path>& places);
nlohmann::json bundled_servers_manifest();

}  // namespace veldoran::core::mc
