#include "core/site/server_queries.h"

#include <string>

#include "core/net/http.h"
#include "core/settings/settings.h"
#include "core/site/api_client.h"
#include "core/site/local_extras.h"

namespace veldoran::core {

namespace {

// Answered whatever the status; only a transport failure is an error.
Result<nlohmann::json> per_server_query(const std::filesystem::path& settings_path,
                                        std::string_view path, std::string_view server_id) {
  auto call = open_site_call(settings_path);
  if (!call) return fail(call.error());
  auto answer = call->send("GET", std::string(path) + http::form_encode(server_id));
  if (!answer) return fail(answer.error());
  return read_lenient(*answer);
}

}  // namespace

nlohmann::json fetch_mc_versions(const std::filesystem::path& settings_path) {
  auto call = open_site_call(settings_path);
  if (!call) return fallback_mc_versions();
  auto answer = call->send("GET", "/api/launcher/manifest");
  if (!answer || !is_success(*answer)) return fallback_mc_versions();
  auto body = read_strict(*answer);
  if (!body) return fallback_mc_versions();
  const nlohmann::json* versions = json_member(*body, "versions");
  return versions != nullptr ? *versions : fallback_mc_versions();
}

Result<nlohmann::json> fetch_servers_status(const std::filesystem::path& settings_path,
                                            const Sleeper& sleep) {
  auto call = open_site_call(settings_path);
  if (!call) return fail(call.error());
  auto answer = get_with_retry(call->client, call->settings, "/api/servers/status", sleep);
  if (!answer) return fail(answer.error());
  if (!is_success(*answer)) return nlohmann::json::array();
  return read_strict(*answer);
}

Result<nlohmann::json> check_mmorpg_beta(const std::filesystem::path& settings_path) {
  auto call = open_site_call(settings_path);
  if (!call) return fail(call.error());
  auto answer = call->send("GET", "/api/mmorpg/beta/status");
  if (!answer) return fail(answer.error());
  if (!is_success(*answer)) return nlohmann::json{{"enabled", false}, {"hasAccess", true}};
  return read_strict(*answer);
}

Result<nlohmann::json> fetch_server_skin(const std::filesystem::path& settings_path,
                                         std::string_view server_id) {
  return per_server_query(settings_path, "/api/profile/server-skin?serverId=", server_id);
}

Result<nlohmann::json> fetch_server_privilege(const std::filesystem::path& settings_path,
                                              std::string_view server_id) {
  return per_server_query(settings_path, "/api/profile/server-privilege?serverId=", server_id);
}

}  // namespace veldoran::core
