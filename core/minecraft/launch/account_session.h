// The account session of the servers that check players against the maker's own
// authentication service: a game session asked from the maker's API for the launch nickname,
// and the authlib-injector Java agent that points the game at that service.
//
// The agent is code that runs inside the game with the player's token, so a file is used only
// when its SHA-256 is in the accepted list, wherever it came from (an address of the maker's
// site, the artifact index, or a file already on disk).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/common/sinks.h"
#include "core/settings/settings.h"

namespace veldoran::core::mc {

// The token and player id of one game session. The token is a secret: never logged.
struct GameSession {
  std::string access_token;
  std::string uuid;
};

// POST /api/launcher/yggdrasil/session {"launchUsername": nickname}, one try, the nickname
// trimmed of Unicode white space (a blank one asks nothing). Any refusal of the site, and an
// answer without a token or player id, is the session message.
Result<GameSession> request_game_session(const Settings& settings, std::string_view nickname);

// The authlib-injector artifact index (no trailing "/").
inline constexpr std::string_view kAuthlibArtifactIndex = "https://authlib-injector.yushi.moe";

// The accepted agent digests (lower-case hexadecimal SHA-256): the launcher's own list, plus
// those of the development setting VELDORAN_AGENT_SHA256 (entries separated by ";" or ",").
std::vector<std::string> accepted_agent_digests();
bool is_accepted_agent_digest(std::string_view sha256_hex);

// mcRoot/.veldoran/authlib-injector.jar
std::filesystem::path authlib_agent_path(const std::filesystem::path& mc_root);

// The fixed candidate addresses, in the order they are tried.
std::vector<std::string> authlib_candidate_urls();

// The agent file, reused when it is large enough and accepted, else downloaded from the first
// candidate that serves an accepted body.
Result<std::filesystem::path> ensure_authlib_injector(const std::filesystem::path& mc_root,
                                                      ProgressSink& progress);

// "-javaagent:{agent}={apiUrl without trailing "/"}/api/yggdrasil"
std::string authlib_agent_argument(const std::filesystem::path& agent, std::string_view api_url);

}  // namespace veldoran::core::mc
