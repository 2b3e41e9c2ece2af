#include "core/site/rewards.h"

#include <functional>
#include <string>

#include "core/common/utilities.h"
#include "core/net/plain_errors.h"
#include "core/settings/settings.h"
#include "core/site/api_client.h"

namespace veldoran::core {

namespace {

using nlohmann::json;

constexpr std::string_view kDiscordLinkPath = "/api/auth/discord/start?mode=quest";

// Runs `send` over a fresh call when a session is stored; without one the page is told to
// sign in and nothing goes out, nor when the settings cannot be read (the read's error).
Result<json> with_session(const std::filesystem::path& settings_path,
                          const std::function<Result<json>(const SiteCall&)>& send) {
  auto settings = load_settings_for_site(settings_path);
  if (!settings) return fail(settings.error());
  if (trim_space(settings->session_cookie).empty()) return need_auth_response();
  auto call = open_site_call(std::move(*settings));
  if (!call) return fail(call.error());
  return send(*call);
}

// A refused answer carries the site's `error` (any JSON type) or the operation's own text.
json site_answer(const ApiResponse& response, std::string_view failure_text, bool data_on_failure) {
  json body = read_lenient(response);
  if (is_success(response)) return {{"ok", true}, {"data", std::move(body)}};
  json answer = {{"ok", false}, {"error", site_error_value(body, failure_text)}};
  if (data_on_failure) answer["data"] = std::move(body);
  return answer;
}

Result<json> post(const std::filesystem::path& settings_path, std::string path, json body,
                  std::string_view failure_text, bool data_on_failure) {
  return with_session(settings_path, [&](const SiteCall& call) -> Result<json> {
    auto response = call.send("POST", path, std::move(body));
    if (!response) return fail(response.error());
    return site_answer(*response, failure_text, data_on_failure);
  });
}

std::string discord_link_url(std::string api_url) {
  while (!api_url.empty() && api_url.back() == '/') api_url.pop_back();
  return api_url + std::string(kDiscordLinkPath);
}

}  // namespace

Result<json> fetch_retention(const std::filesystem::path& settings_path, const Sleeper& sleep) {
  return with_session(settings_path, [&](const SiteCall& call) -> Result<json> {
    auto response = get_with_retry(call.client, call.settings, "/api/retention", sleep);
    if (!response) {
      // The page shows the text: a common network cause in plain words, the technical one logged.
      log_unanswered("retention", call, response.error());
      return json{{"ok", false}, {"error", plain_error(response.error()).display()}};
    }
    if (response->status == 401 || response->status == 403) {
      return json{{"ok", false},
                  {"needAuth", true},
                  {"error", site_error_value(read_lenient(*response), kRetentionUnauthorizedText)}};
    }
    return site_answer(*response, kRetentionLoadFailedText, false);
  });
}

Result<json> claim_daily_reward(const std::filesystem::path& settings_path) {
  return post(settings_path, "/api/retention/daily", json::object(), kRetentionClaimFailedText,
              false);
}

Result<json> retention_claim_link(const std::filesystem::path& settings_path, const json& payload) {
  return post(settings_path, "/api/retention/claim-link", payload, kRetentionClaimFailedText, true);
}

Result<json> retention_check_discord(const std::filesystem::path& settings_path) {
  return with_session(settings_path, [&](const SiteCall& call) -> Result<json> {
    auto response = call.send("POST", "/api/retention/check-discord", json::object());
    if (!response) return fail(response.error());
    const json body = read_lenient(*response);
    if (const auto* need_auth = json_member(body, "needAuth"); need_auth && *need_auth == true) {
      const auto* auth_url = json_member(body, "authUrl");
      const auto* error = json_member(body, "error");
      return json{
          {"ok", false},
          {"needAuth", true},
          {"authUrl", auth_url ? *auth_url : json(discord_link_url(call.settings->api_url))},
          {"error", error ? *error : json(nullptr)}};
    }
    return site_answer(*response, kRetentionDiscordFailedText, false);
  });
}

Result<json> retention_check_server(const std::filesystem::path& settings_path, json payload) {
  return post(settings_path, "/api/retention/check-server",
              retention_server_payload(std::move(payload)), kRetentionServerFailedText, true);
}

Result<json> retention_telegram_code(const std::filesystem::path& settings_path) {
  return post(settings_path, "/api/retention/telegram-code", json::object(),
              kRetentionCodeFailedText, false);
}

json retention_server_payload(json payload) {
  if (!payload.is_object()) return payload;
  auto it = payload.find("serverId");
  if (it == payload.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    payload["serverId"] = std::string(kRetentionDefaultServer);
  }
  return payload;
}

}  // namespace veldoran::core
