// The launcher's only road to the maker's site: one request with the launcher's headers and
// the player's session cookie, a retry wrapper, the session cookie read from answers, the
// two ways of reading an answer body, and the answer vocabulary (`ApiResult`) that the
// network commands share.
//
// Nothing lives on between commands: every command reads the settings (`load_settings_for_site`,
// never the defaults of a file that could not be read), builds its own client with
// `build_http_client`, sends its requests and drops the client. Only a background loop keeps one
// client for its whole life, and still takes the settings afresh for each pass.
//
// The session cookie goes only where it belongs: to the scheme and host of the site's base
// URL, never over plain http except to a loopback host (an http URL of the maker's domains is
// upgraded to https), and it is dropped when a redirect leaves that origin.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "core/net/http.h"
#include "core/net/sleeper.h"
#include "core/settings/settings.h"

namespace veldoran::core {

struct ApiRequest {
  std::optional<nlohmann::json> body;
  // A multipart/form-data body instead of the JSON one.
  std::vector<http::FormFile> form;
  std::string method = "GET";
  std::shared_ptr<http::Client> client;
  // Only `api_url` and `session_cookie` are read.
  std::shared_ptr<const Settings> settings;
  // A path on the site beginning with "/" (query included), or a whole URL beginning "http".
  std::string path;
  // Number of tries for `send_with_retry`; 0 counts as 1.
  std::uint32_t attempts = 1;
};

// An answer of the site. When the status and headers arrived but the body broke off, the
// answer still counts (its status decides) and `body_error` holds the HTTP module's text: the
// lenient reading then sees an empty object, the strict one fails with that text.
struct ApiResponse : http::Response {
  std::optional<std::string> body_error;
};

// A client with the site's time-outs (60 s total, 15 s connect) and the launcher's user agent.
Result<std::shared_ptr<http::Client>> build_http_client();

// The client a background loop keeps for its whole life (see `open_site_call`); nothing when it
// cannot be built, and each of the loop's requests then builds its own.
std::shared_ptr<http::Client> kept_http_client();

// The URL a request goes to: a path beginning "http" unchanged, else the base URL without its
// trailing "/" followed by the path; an http URL of the maker's domains becomes https.
std::string api_url_for(std::string_view api_url, std::string_view path);

// True when the session cookie may travel to `url`: same origin as the site's base URL, and
// https unless the host is a loopback one.
bool cookie_allowed_for(std::string_view api_url, std::string_view url);

// One try, whatever the answer's status. A transport failure is a network error carrying the
// HTTP module's description of it.
Result<ApiResponse> send_request_once(const ApiRequest& request);

// One command's road to the site: the settings it loaded and the client built for it.
struct SiteCall {
  std::shared_ptr<const Settings> settings;
  std::shared_ptr<http::Client> client;

  // `send_request_once` of one request over this call's settings and client.
  Result<ApiResponse> send(std::string method, std::string path,
                           std::optional<nlohmann::json> body = std::nullopt) const;
};

// The error's text for the log: the addresses in it without their queries, which may carry a
// code of the player's.
std::string loggable_error_text(const CoreError& error);

// A request of `call` that got no answer, at warn level: "<what> request failed host=<the
// site's host> error=<`loggable_error_text`>". The body and the cookie never reach the log.
void log_unanswered(std::string_view what, const SiteCall& call, const CoreError& error);

// Builds the client for a command that has loaded `settings`. A background loop passes the
// client it keeps for its own requests instead: the connection to the site and the trust store
// parsed for it then serve the loop's next requests too, while the settings (API base and
// session) are still the ones the request loaded.
Result<SiteCall> open_site_call(Settings settings, std::shared_ptr<http::Client> client = nullptr);
// The same over the record read for the site (`load_settings_for_site`): when the settings cannot
// be read, that read's error, and nothing is sent.
Result<SiteCall> open_site_call(const std::filesystem::path& settings_path,
                                LastingRefusal lasting = LastingRefusal::Fails,
                                std::shared_ptr<http::Client> client = nullptr);

// Up to `attempts` tries: retries on a transport failure and on status 429 and 500–599, waiting
// k × 350 ms after try k. Returns the first other answer, the last 429/5xx answer, or the last
// transport failure.
Result<ApiResponse> send_with_retry(const ApiRequest& request,
                                    const Sleeper& sleep = real_sleeper());

// `send_with_retry` of a GET without body with 3 attempts.
Result<ApiResponse> get_with_retry(std::shared_ptr<http::Client> client,
                                   std::shared_ptr<const Settings> settings, std::string path,
                                   const Sleeper& sleep = real_sleeper());

// The session cookie "veldoran.sid=…" from the first `Set-Cookie` header that carries it,
// without attributes; headers holding bytes outside tab and 32–126 are skipped.
std::optional<std::string> session_cookie_from_response(const std::vector<http::Header>& headers);

// "veldoran.sid=" + value from a text that may carry the name, spaces and attributes; an
// empty or blank text gives the empty text.
std::string normalize_session_cookie(std::string_view text);

// For requests built by hand. A value that is not a valid header value makes the request fail
// when it is sent.
http::Request request_header_launcher(http::Request request, std::string_view value);
// The cookie header is marked sensitive: it is dropped by a redirect to another origin.
http::Request request_header_cookie(http::Request request, std::string_view value);

// Lenient reading: an empty or non-JSON body counts as an empty object.
nlohmann::json read_lenient(const ApiResponse& response);
// Strict reading: the body must have arrived whole and be JSON, else a network error in the
// download wording.
Result<nlohmann::json> read_strict(const ApiResponse& response);

bool is_success(const http::Response& response);

// {"ok": false, "needAuth": true}
nlohmann::json need_auth_response();

// The site's own `error` when the body has one that is a JSON text, else `fallback`.
nlohmann::json site_error_text(const nlohmann::json& body, std::string_view fallback);
// The site's own `error` whatever its JSON type (null included), else `fallback`.
nlohmann::json site_error_value(const nlohmann::json& body, std::string_view fallback);
// The member `key` when `body` is an object that has it, else nothing.
const nlohmann::json* json_member(const nlohmann::json& body, std::string_view key);
// The member `key` when it is a JSON text, else nothing.
std::optional<std::string> json_text(const nlohmann::json& body, std::string_view key);

}  // namespace veldoran::core
