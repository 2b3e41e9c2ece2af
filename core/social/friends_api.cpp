/*
 * Relays the page's friends commands to the site. Each public command builds a path and body and
 * calls `friends_api_request`, which reads the settings and hands on to `friends_site_request`.
 * That function opens a site call, sends GETs with retry and other methods once, reads the body
 * leniently, and turns a non-success status into an error carrying the site's text. Commands on a
 * request id go through `post_request_id`, which checks the id first.
 */
#include "core/social/friends_api.h"

#include <utility>

#include "core/common/utilities.h"
#include "core/net/http.h"
#include "core/settings/settings.h"
#include "core/site/api_client.h"

namespace veldoran::core {
namespace {

// Prefix of every per-conversation path. The form-encoded username follows, then an optional
// action segment such as "/read" or "/typing".
constexpr std::string_view kMessagesPath = "/api/friends/messages/";

const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  return json_member(object, key);
}

Result<nlohmann::json> post_request_id(const std::filesystem::path& settings_path, std::string path,
                                       const nlohmann::json& request_id) {
  std::string id = request_id_to_string(request_id);
  // A missing id, or one that is neither text nor a number, stops here, before the settings are
  // read or any request is made.
  if (id.empty()) return fail(CoreError::message(std::string(kBadRequestIdText)));
  return friends_api_request(settings_path, "POST", std::move(path),
                             nlohmann::json{{"requestId", std::move(id)}});
}

}  // namespace

std::string friends_status_text(const nlohmann::json& body, long status) {
  std::string text(kFriendsErrorText);
  // Only a string `error` replaces the default. {"error":"x"} with 404 gives "x (HTTP 404)", while
  // {"error":5} gives the default text followed by " (HTTP 404)".
  if (auto own = json_text(body, "error")) text = *own;
  return text + " (HTTP " + std::to_string(status) + ")";
}

Result<nlohmann::json> friends_api_request(const std::filesystem::path& settings_path,
                                           std::string_view method, std::string path,
                                           std::optional<nlohmann::json> body, const Sleeper& sleep,
                                           std::shared_ptr<http::Client> client) {
  // A settings file that cannot be read fails the command with that read's error, before any
  // connection is opened.
  auto settings = load_settings_for_site(settings_path);
  if (!settings) return fail(settings.error());
  return friends_site_request(*settings, method, std::move(path), std::move(body), sleep,
                              std::move(client));
}

Result<nlohmann::json> friends_site_request(const Settings& settings, std::string_view method,
                                            std::string path, std::optional<nlohmann::json> body,
                                            const Sleeper& sleep,
                                            std::shared_ptr<http::Client> client) {
  auto call = open_site_call(settings, std::move(client));
  if (!call) return fail(call.error());
  Result<ApiResponse> answer;
  // GET gets up to three attempts through `send_with_retry`, which is handed the sleeper. The
  // request carries the call's client and settings, so a kept client is reused.
  if (method == "GET") {
    ApiRequest request;
    request.body = std::move(body);
    request.client = call->client;
    request.settings = call->settings;
    request.path = std::move(path);
    request.attempts = 3;
    answer = send_with_retry(request, sleep);
  } else {
    // Other methods go out once, and the sleeper plays no part on this path.
    answer = call->send(std::string(method), std::move(path), std::move(body));
  }
  if (!answer) return fail(answer.error());
  // The body is read before the status check so that a refusal can still supply its own `error`
  // text.
  nlohmann::json parsed = read_lenient(*answer);
  if (!is_success(*answer)) {
    return fail(CoreError::message(friends_status_text(parsed, answer->status)));
  }
  return parsed;
}

std::string request_id_to_string(const nlohmann::json& value) {
  // Numbers print as JSON does: 7 gives "7" and 7.5 gives "7.5". A string " 12 " is trimmed to
  // "12". Null, booleans, arrays and objects give "".
  if (value.is_number()) return value.dump();
  if (value.is_string()) return std::string(trim_ascii(value.get_ref<const std::string&>()));
  return {};
}

Result<nlohmann::json> fetch_friends(const std::filesystem::path& settings_path) {
  return friends_api_request(settings_path, "GET", "/api/friends");
}

Result<nlohmann::json> search_friends(const std::filesystem::path& settings_path,
                                      std::string_view query) {
  // The query is form-encoded so that spaces and symbols cannot break the query string.
  return friends_api_request(settings_path, "GET",
                             "/api/friends/search?q=" + http::form_encode(query));
}

Result<nlohmann::json> friends_request(const std::filesystem::path& settings_path,
                                       const std::string& username) {
  return friends_api_request(settings_path, "POST", "/api/friends/request",
                             nlohmann::json{{"username", username}});
}

Result<nlohmann::json> friends_accept(const std::filesystem::path& settings_path,
                                      const nlohmann::json& request_id) {
  return post_request_id(settings_path, "/api/friends/accept", request_id);
}

Result<nlohmann::json> friends_decline(const std::filesystem::path& settings_path,
                                       const nlohmann::json& request_id) {
  return post_request_id(settings_path, "/api/friends/decline", request_id);
}

Result<nlohmann::json> friends_remove(const std::filesystem::path& settings_path,
                                      std::string_view username) {
  // The username is form-encoded as a path segment after "/api/friends/".
  return friends_api_request(settings_path, "DELETE",
                             "/api/friends/" + http::form_encode(username));
}

Result<nlohmann::json> fetch_friend_messages(const std::filesystem::path& settings_path) {
  return friends_api_request(settings_path, "GET", "/api/friends/messages");
}

Result<nlohmann::json> fetch_friend_thread(const std::filesystem::path& settings_path,
                                           std::string_view username) {
  return friends_api_request(settings_path, "GET",
                             std::string(kMessagesPath) + http::form_encode(username));
}

Result<nlohmann::json> mark_friend_thread_read(const std::filesystem::path& settings_path,
                                               std::string_view username) {
  return friends_api_request(settings_path, "POST",
                             std::string(kMessagesPath) + http::form_encode(username) + "/read",
                             nlohmann::json::object());
}

Result<nlohmann::json> mark_friend_messages_delivered(const std::filesystem::path& settings_path) {
  return friends_api_request(settings_path, "POST", "/api/friends/messages/deliver",
                             nlohmann::json::object());
}

Result<nlohmann::json> send_friend_typing(const std::filesystem::path& settings_path,
                                          const nlohmann::json& payload) {
  std::string name = json_text(payload, "username").value_or("");
  const auto* typing = member(payload, "typing");
  // A missing or non-boolean `typing` counts as true, so a payload with only a name reports the
  // player as typing.
  const bool flag = typing && typing->is_boolean() ? typing->get<bool>() : true;
  return friends_api_request(settings_path, "POST",
                             std::string(kMessagesPath) + http::form_encode(name) + "/typing",
                             nlohmann::json{{"typing", flag}});
}

Result<nlohmann::json> send_friend_message(const std::filesystem::path& settings_path,
                                           const nlohmann::json& payload) {
  const auto* to = member(payload, "username");
  // `to` is consulted only when `username` is absent. A present but non-string `username` yields
  // the empty name.
  if (!to) to = member(payload, "to");
  const std::string name = to && to->is_string() ? to->get<std::string>() : std::string();
  const auto* message = member(payload, "body");
  if (!message) message = member(payload, "message");
  // The message value is passed on with its JSON type unchanged; only an absent key becomes "".
  nlohmann::json text = message ? *message : nlohmann::json("");
  return friends_api_request(settings_path, "POST",
                             std::string(kMessagesPath) + http::form_encode(name),
                             nlohmann::json{{"body", std::move(text)}});
}

}  // namespace veldoran::core
