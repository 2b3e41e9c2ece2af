// The small questions the servers screen asks the maker's API besides the full catalogue: the
// Minecraft versions for the player's own game, a quick status refresh, the closed-beta gate,
// and the player's skin head and privilege on one server.
//
// Each loads the settings, builds its own client and asks the site's base URL with the
// launcher's headers and the session cookie. Errors carry the API client's texts.
#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "core/net/sleeper.h"

namespace veldoran::core {

// The manifest's `versions` member unchanged, else the fallback list; never fails.
nlohmann::json fetch_mc_versions(const std::filesystem::path& settings_path);

// The status answer parsed (up to 3 attempts); an empty array for an answer outside 200–299.
Result<nlohmann::json> fetch_servers_status(const std::filesystem::path& settings_path,
                                            const Sleeper& sleep = real_sleeper());

// The beta state as the site sends it; {enabled: false, hasAccess: true} for an answer outside
// 200–299.
Result<nlohmann::json> check_mmorpg_beta(const std::filesystem::path& settings_path);

// The site's answer whatever its status, an empty object when it is not JSON.
Result<nlohmann::json> fetch_server_skin(const std::filesystem::path& settings_path,
                                         std::string_view server_id);
Result<nlohmann::json> fetch_server_privilege(const std::filesystem::path& settings_path,
                                              std::string_view server_id);

}  // namespace veldoran::core
