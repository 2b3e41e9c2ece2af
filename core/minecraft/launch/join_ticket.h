// The one-time join ticket of the vanilla family of servers: asked from the maker's API for the
// launch nickname before the game starts, left in the game folder for the game, and confirmed
// to the API a few seconds later by a background request.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/settings/settings.h"

namespace veldoran::core::mc {

// gameDir/.veldoran-ticket
std::filesystem::path ticket_file_path(const std::filesystem::path& game_dir);

struct JoinTicketOptions {
  // How long the confirmation waits after the ticket arrived.
  std::chrono::milliseconds verify_delay{6'000};
};

// Asks for a ticket for the nickname trimmed of Unicode white space (a blank one launches
// without a ticket); with one, writes it to the ticket file (readable by the user only: it
// lets its holder join as the player) and starts the confirmation in the background. Fails
// only when the site cannot be asked or answers something that is not JSON; a refusal or an
// answer without a ticket launches without one.
Result<void> request_join_ticket(const Settings& settings, std::string_view nickname,
                                 const std::filesystem::path& game_dir,
                                 const std::optional<std::string>& server_id,
                                 const JoinTicketOptions& options = {});

// The background confirmation: waits `delay`, then POST /api/launcher/verify-rcon-login
// {"ticket", "launchUsername"} once; every failure is a log line.
void verify_rcon_login(Settings settings, std::string nickname, std::string ticket,
                       std::chrono::milliseconds delay);

}  // namespace veldoran::core::mc
