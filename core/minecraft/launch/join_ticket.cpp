#include "core/minecraft/launch/join_ticket.h"

#include <thread>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "core/common/fs_util.h"
#include "core/common/utilities.h"
#include "core/site/api_client.h"

namespace veldoran::core::mc {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path ticket_file_path(const fs::path& game_dir) {
  return game_dir / ".veldoran-ticket";
}

Result<void> request_join_ticket(const Settings& settings, std::string_view nickname,
                                 const fs::path& game_dir,
                                 const std::optional<std::string>& server_id,
                                 const JoinTicketOptions& options) {
  std::optional<std::string> ticket;
  const std::string name(trim_space(nickname));
  if (!name.empty()) {
    auto call = open_site_call(settings);
    if (!call) return fail(call.error());
    auto response =
        call->send("POST", "/api/launcher/generate-ticket", json{{"launchUsername", name}});
    if (!response) return fail(response.error());
    if (is_success(*response)) {
      auto body = read_strict(*response);
      if (!body) return fail(body.error());
      if (auto text = json_text(*body, "ticket")) ticket = std::move(*text);
    }
  }
  if (!ticket) {
    spdlog::warn("tessark ticket unavailable — launching without RCON ticket server_id={}",
                 server_id.value_or(""));
    return {};
  }
  auto written = write_file_atomic(ticket_file_path(game_dir), *ticket, {.mode = 0600});
  if (!written) spdlog::debug("ticket file not written: error={}", written.error().display());
  try {
    std::thread(verify_rcon_login, settings, std::string(nickname), std::move(*ticket),
                options.verify_delay)
        .detach();
  } catch (const std::exception& e) {
    spdlog::warn("tessark rcon verify failed error={}", e.what());
  }
  return {};
}

void verify_rcon_login(Settings settings, std::string nickname, std::string ticket,
                       std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  auto call = open_site_call(std::move(settings));
  if (!call) {
    spdlog::warn("tessark rcon verify failed error={}", call.error().display());
    return;
  }
  auto response =
      call->send("POST", "/api/launcher/verify-rcon-login",
                 json{{"ticket", ticket}, {"launchUsername", std::string(trim_space(nickname))}});
  if (!response) spdlog::warn("tessark rcon verify failed error={}", response.error().display());
}

}  // namespace veldoran::core::mc
