/*
 * Builds and sends the launcher's requests to the site and reads the answers. `api_url_for` joins
 * the base URL and the path, and it moves http URLs on the maker's hosts to https.
 * `send_request_once` adds the fixed headers and attaches the session cookie only where
 * `cookie_allowed_for` permits, then streams the answer into an `ApiResponse`. `send_with_retry`
 * repeats that single try with waits that grow each time. `SiteCall`, prepared by
 * `open_site_call`, holds the settings and client that a command's requests share. The remaining
 * helpers pull the session cookie out of `Set-Cookie` headers and read answer bodies as JSON,
 * leniently or strictly.
 */
#include "core/site/api_client.h"

#include <array>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/common/json_util.h"
#include "core/common/maker_site.h"
#include "core/common/utilities.h"
#include "core/common/version.h"
#include "core/net/download.h"

namespace veldoran::core {

namespace {

// The trailing '=' is part of the match, so a cookie whose name only begins with the same letters,
// such as one named "veldoran.sidx", is not taken.
constexpr std::string_view kCookieName = "veldoran.sid=";
// Unit of the linear back-off: after try k, `send_with_retry` waits k times this, so 350 ms, then
// 700 ms.
constexpr auto kRetryStep = std::chrono::milliseconds(350);

// Lowers ASCII letters only, without reference to the C locale; every other byte, including UTF-8
// bytes, passes through unchanged.
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case-insensitive for ASCII only; texts of different lengths are never equal.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// "https://host:port" → "host"; "http://[::1]:8080" → "[::1]".
std::string_view host_of_origin(std::string_view origin) {
  auto sep = origin.find("://");
  std::string_view host = sep == std::string_view::npos ? origin : origin.substr(sep + 3);
  // The last ':' counts as a port separator only when no ']' follows it. For "[::1]:8080" the last
  // colon is at index 5 and no ']' follows, so the port is cut. For "[::1]" a ']' follows the last
  // colon, so the address stays whole.
  const auto colon = host.rfind(':');
  if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
    host = host.substr(0, colon);
  }
  return host;
}

// Only the bare domain and the two listed subdomains match; any other subdomain keeps its scheme
// as it is.
bool is_maker_host(std::string_view host) {
  const std::string domain(kMakerDomain);
  return iequals(host, domain) || iequals(host, "www." + domain) || iequals(host, "tg." + domain);
}

// Accepts the IPv6 loopback both with and without brackets. Only "localhost" is compared without
// regard to case.
bool is_loopback_host(std::string_view host) {
  return iequals(host, "localhost") || host == "127.0.0.1" || host == "[::1]" || host == "::1";
}

// The site is only ever spoken to over TLS; plain http stays for a local development site.
std::string upgrade_maker_http(std::string url) {
  if (!istarts_with(url, "http://")) return url;
  auto origin = http::origin_of(url);
  if (origin && is_maker_host(host_of_origin(*origin))) url = "https://" + url.substr(7);
  return url;
}

// Allows tab and the printable ASCII range 32–126. A single control byte, or any byte above 126,
// rejects the whole header value.
bool is_set_cookie_value_clean(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

// nlohmann's messages carry a "[json.exception.parse_error.101] " tag that says nothing to a
// player.
std::string describe_parse_error(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

}  // namespace

// Every call builds a new client. An exception thrown while it is built comes back as a network
// error and is not rethrown.
Result<std::shared_ptr<http::Client>> build_http_client() {
  try {
    http::ClientOptions options;
    options.total_timeout = std::chrono::seconds(60);
    options.connect_timeout = std::chrono::seconds(15);
    options.user_agent = std::string(kUserAgent);
    return std::make_shared<http::Client>(std::move(options));
  } catch (const std::exception& e) {
    return fail(CoreError::network(std::string("builder error: ") + e.what()));
  }
}

// The build error is dropped here without being logged; only the null pointer tells the caller
// that the build failed.
std::shared_ptr<http::Client> kept_http_client() {
  auto built = build_http_client();
  return built ? std::move(*built) : nullptr;
}

std::string api_url_for(std::string_view api_url, std::string_view path) {
  if (path.starts_with("http")) return upgrade_maker_http(std::string(path));
  while (api_url.ends_with('/')) api_url.remove_suffix(1);
  return upgrade_maker_http(std::string(api_url) + std::string(path));
}

bool cookie_allowed_for(std::string_view api_url, std::string_view url) {
  // The site's origin is derived through `api_url_for`, so it gets the same https upgrade as the
  // target URL. Without that, an http base on a maker host could never equal its upgraded target,
  // and the cookie would never be sent.
  auto site = http::origin_of(api_url_for(api_url, ""));
  auto target = http::origin_of(url);
  if (!site || !target || *site != *target) return false;
  // Loopback hosts may receive the cookie over plain http. Any other http target, or any origin
  // that differs from the site's, is refused.
  return target->starts_with("https://") || is_loopback_host(host_of_origin(*target));
}

Result<ApiResponse> send_request_once(const ApiRequest& request) {
  // A request without a client or without settings fails as a builder error instead of
  // dereferencing a null pointer.
  if (!request.client || !request.settings) {
    return fail(CoreError::network("builder error: request without client or settings"));
  }
  const Settings& settings = *request.settings;
  http::Request out;
  out.method = request.method;
  out.url = api_url_for(settings.api_url, request.path);
  // `no-store` and `no-cache` ask every cache along the way not to answer from a stored copy, so
  // each command sees the site's current state.
  out.headers.push_back({"Accept", "application/json"});
  out.headers.push_back({"Cache-Control", "no-store"});
  out.headers.push_back({"Pragma", "no-cache"});
  out = request_header_launcher(std::move(out), kLauncherHeader);
  const std::string& cookie = settings.session_cookie;
  // The cookie is attached only when it is non-empty, is a valid header value and its target
  // passes the origin check; otherwise the request goes out without a session.
  if (!cookie.empty() && http::is_valid_header_value(cookie) &&
      cookie_allowed_for(settings.api_url, out.url)) {
    out = request_header_cookie(std::move(out), cookie);
  }
  // The form files are copied whether or not a JSON body is also set.
  out.form = request.form;
  if (request.body) {
    out.headers.push_back({"Content-Type", "application/json"});
    // Compact output with non-ASCII characters kept as they are; the `replace` handler substitutes
    // invalid UTF-8 instead of throwing.
    out.body = request.body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  ApiResponse response;
  // Set by the head callback. It tells a failure that came after the status and headers from one
  // that came before them.
  bool head_seen = false;
  auto head = request.client->stream(
      out,
      [&](std::string_view chunk) {
        // The body is accumulated whole in memory; returning true keeps the stream running.
        response.body.append(chunk);
        return true;
      },
      [&](const http::ResponseHead& h) {
        response.status = h.status;
        response.headers = h.headers;
        response.url = h.url;
        head_seen = true;
        return true;
      });
  if (!head) {
    // No head means a transport failure. After the head, the status and headers are kept, and the
    // break is recorded in `body_error`.
    if (!head_seen) return fail(head.error());
    response.body_error = head.error().text();
    return response;
  }
  // On success, the head returned by `stream` replaces whatever the callback stored.
  response.status = head->status;
  response.headers = std::move(head->headers);
  response.url = std::move(head->url);
  return response;
}

Result<ApiResponse> send_with_retry(const ApiRequest& request, const Sleeper& sleep) {
  const std::uint32_t tries = request.attempts == 0 ? 1 : request.attempts;
  std::optional<CoreError> last_failure;
  for (std::uint32_t k = 1; k <= tries; ++k) {
    ApiRequest attempt = request;
    auto answer = send_request_once(attempt);
    if (!answer) {
      spdlog::warn("retrying request (transport) path={} error={} attempt={}", request.path,
                   answer.error().text(), k);
      last_failure = answer.error();
    } else {
      const long status = answer->status;
      const bool retryable = status == 429 || (status >= 500 && status <= 599);
      // A non-retryable status returns at once. The final try returns even a 429 or 5xx answer, so
      // the caller sees the real status rather than an error.
      if (!retryable || k == tries) return answer;
      spdlog::warn("retrying request path={} status={} attempt={}", request.path, status, k);
    }
    // With three tries the waits are 350 ms and 700 ms. A null sleeper retries at once.
    if (sleep) sleep(kRetryStep * k);
  }
  // Reached only when the final try failed in transport, so `last_failure` holds the error of that
  // try.
  return fail(last_failure.value_or(CoreError::network("request was not sent")));
}

Result<ApiResponse> get_with_retry(std::shared_ptr<http::Client> client,
                                   std::shared_ptr<const Settings> settings, std::string path,
                                   const Sleeper& sleep) {
  ApiRequest request;
  request.method = "GET";
  request.client = std::move(client);
  request.settings = std::move(settings);
  request.path = std::move(path);
  request.attempts = 3;
  return send_with_retry(request, sleep);
}

std::optional<std::string> session_cookie_from_response(const std::vector<http::Header>& headers) {
  for (const auto& header : headers) {
    if (!iequals(header.name, "Set-Cookie")) continue;
    std::string_view value = header.value;
    if (!is_set_cookie_value_clean(value)) continue;
    // The name is searched for anywhere in the value. For "veldoran.sid=abc; Path=/; HttpOnly",
    // the text is cut at the first ';' and gives "veldoran.sid=abc".
    auto at = value.find(kCookieName);
    if (at == std::string_view::npos) continue;
    value.remove_prefix(at);
    value = value.substr(0, value.find(';'));
    // An empty value ("veldoran.sid=;") still returns the bare name rather than nothing.
    return normalize_session_cookie(trim_space(value));
  }
  return std::nullopt;
}

std::string normalize_session_cookie(std::string_view text) {
  text = trim_space(text);
  if (text.empty()) return {};
  // Example: " abc ; Path=/" becomes "abc", which is returned as "veldoran.sid=abc". The prefix
  // check is case-sensitive.
  text = trim_space(text.substr(0, text.find(';')));
  if (text.starts_with(kCookieName)) return std::string(text);
  return std::string(kCookieName) + std::string(text);
}

http::Request request_header_launcher(http::Request request, std::string_view value) {
  request.headers.push_back({"X-Veldoran-Launcher", std::string(value)});
  return request;
}

http::Request request_header_cookie(http::Request request, std::string_view value) {
  // The sensitive flag is what lets the HTTP module drop this header when a redirect leaves the
  // origin.
  request.headers.push_back({"Cookie", std::string(value), /*sensitive=*/true});
  return request;
}

nlohmann::json read_lenient(const ApiResponse& response) {
  // `unfit_json_text` screens the body before parsing. A valid JSON array or scalar is returned as
  // it is, not as an object.
  if (response.body_error || unfit_json_text(response.body)) return nlohmann::json::object();
  // With exceptions disabled, a parse failure gives a discarded value instead of throwing.
  auto body = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) return nlohmann::json::object();
  return body;
}

Result<nlohmann::json> read_strict(const ApiResponse& response) {
  if (response.body_error) {
    return fail(CoreError::network(mc::download_error_text(*response.body_error)));
  }
  if (auto unfit = unfit_json_text(response.body)) {
    return fail(
        CoreError::network(mc::download_error_text("error decoding response body: " + *unfit)));
  }
  try {
    // `parse` throws a parse error on bad JSON, and the catch below turns that into the
    // download-style wording.
    return nlohmann::json::parse(response.body);
  } catch (const std::exception& e) {
    return fail(CoreError::network(
        mc::download_error_text("error decoding response body: " + describe_parse_error(e))));
  }
}

bool is_success(const http::Response& response) {
  return response.status >= 200 && response.status <= 299;
}

nlohmann::json need_auth_response() {
  return {{"ok", false}, {"needAuth", true}};
}

// The returned pointer points into `body`; it stays valid only while `body` lives and is not
// modified.
const nlohmann::json* json_member(const nlohmann::json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

std::optional<std::string> json_text(const nlohmann::json& body, std::string_view key) {
  const auto* member = json_member(body, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

nlohmann::json site_error_text(const nlohmann::json& body, std::string_view fallback) {
  if (auto text = json_text(body, "error")) return *text;
  return std::string(fallback);
}

nlohmann::json site_error_value(const nlohmann::json& body, std::string_view fallback) {
  if (const auto* member = json_member(body, "error")) return *member;
  return std::string(fallback);
}

Result<ApiResponse> SiteCall::send(std::string method, std::string path,
                                   std::optional<nlohmann::json> body) const {
  ApiRequest request;
  request.method = std::move(method);
  request.path = std::move(path);
  request.body = std::move(body);
  // Only the `shared_ptr`s are copied; every request of the call reads the same `Settings` object.
  // No form files are sent, and a single try is made without retry.
  request.client = client;
  request.settings = settings;
  return send_request_once(request);
}

std::string loggable_error_text(const CoreError& error) {
  // A query runs from its "?" to the ")" or the white space that ends the address.
  std::string out;
  bool in_query = false;
  for (char c : error.text()) {
    if (c == '?') in_query = true;
    if (in_query && (c == ')' || c == ' ' || c == '\t' || c == '\n')) in_query = false;
    if (!in_query) out.push_back(c);
  }
  return out;
}

void log_unanswered(std::string_view what, const SiteCall& call, const CoreError& error) {
  // When no origin can be taken from the base, the log shows "?" as the host.
  const auto origin = http::origin_of(api_url_for(call.settings ? call.settings->api_url : "", ""));
  spdlog::warn("{} request failed host={} error={}", what,
               origin ? host_of_origin(*origin) : std::string_view("?"),
               loggable_error_text(error));
}

Result<SiteCall> open_site_call(Settings settings, std::shared_ptr<http::Client> client) {
  if (!client) {
    auto built = build_http_client();
    if (!built) return fail(built.error());
    client = std::move(*built);
  }
  // The settings are moved into a shared const copy, so every request of this call sees the same
  // values.
  return SiteCall{std::make_shared<const Settings>(std::move(settings)), std::move(client)};
}

Result<SiteCall> open_site_call(const std::filesystem::path& settings_path, LastingRefusal lasting,
                                std::shared_ptr<http::Client> client) {
  auto settings = load_settings_for_site(settings_path, lasting);
  if (!settings) return fail(settings.error());
  return open_site_call(std::move(*settings), std::move(client));
}

}  // namespace veldoran::core
