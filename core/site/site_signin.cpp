#include "core/site/site_signin.h"

#include <memory>
#include <optional>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/net/http.h"
#include "core/settings/settings.h"
#include "core/settings/settings_view.h"
#include "core/site/api_client.h"

namespace veldoran::core {

namespace {

nlohmann::json refused(nlohmann::json error) {
  return nlohmann::json{{"ok", false}, {"error", std::move(error)}};
}

}  // namespace

std::string signin_page_url(std::string_view api_url, std::string_view code) {
  return api_url_for(api_url, "/launcher/auth?code=" + http::form_encode(code));
}

Result<nlohmann::json> login_via_site(const std::filesystem::path& settings_path,
                                      const SiteSigninEnv& env) {
  auto sleep = env.sleep ? env.sleep : [](std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
  };
  auto now = env.now ? env.now : [] { return std::chrono::steady_clock::now(); };

  // The save at the end sets aside a file this account may never read and starts the record
  // anew: the sign-in goes to the site that new record names.
  auto opened = open_site_call(settings_path, LastingRefusal::StartsAnew);
  if (!opened) return fail(opened.error());
  const SiteCall& site = *opened;

  auto start = site.send("POST", "/api/launcher/auth/start", nlohmann::json::object());
  if (!start) {
    log_unanswered("site sign-in", site, start.error());
    return fail(start.error());
  }
  if (!is_success(*start)) {
    spdlog::info("site sign-in start refused status={}", start->status);
    return refused(site_error_value(read_lenient(*start), kSigninStartRefusedText));
  }
  auto start_body = read_strict(*start);
  if (!start_body) return fail(start_body.error());

  const std::string code = json_text(*start_body, "code").value_or("");
  if (code.empty()) return refused(std::string(kSigninNoCodeText));

  // The site's page is opened only when it is a web address; anything else (a file, a
  // custom scheme) would hand the site a way to start programs on this machine.
  std::string page = signin_page_url(site.settings->api_url, code);
  if (auto named = json_text(*start_body, "authUrl")) {
    if (http::is_http_url(*named)) {
      page = *named;
    } else {
      spdlog::warn("site sign-in page is not a web address; opening the launcher's own");
    }
  }
  if (env.open_browser) {
    if (auto failed = env.open_browser(page)) {
      return nlohmann::json{{"ok", false}, {"error", std::string(kSigninNoBrowserText) + *failed}};
    }
  }

  const auto deadline = now() + kSigninDeadline;
  const std::string poll_path = "/api/launcher/auth/poll?code=" + http::form_encode(code);
  nlohmann::json exchange = nullptr;
  for (;;) {
    if (now() >= deadline) {
      spdlog::info("site sign-in gave up waiting for approval");
      return refused(std::string(kSigninDeadlineText));
    }
    sleep(kSigninPollPeriod);
    auto poll = site.send("GET", poll_path);
    if (!poll) {
      spdlog::debug("site sign-in poll failed error={}", loggable_error_text(poll.error()));
      continue;
    }
    const nlohmann::json body = read_lenient(*poll);
    const std::string status = json_text(body, "status").value_or("");
    if (status == "invalid" || status == "expired") {
      return refused(std::string(kSigninExpiredText));
    }
    if (status == "approved") {
      if (const auto* value = json_member(body, "exchange")) exchange = *value;
      break;
    }
  }

  auto complete = site.send("POST", "/api/launcher/auth/complete",
                            nlohmann::json{{"code", code}, {"exchange", exchange}});
  if (!complete) {
    log_unanswered("site sign-in", site, complete.error());
    return fail(complete.error());
  }
  const std::optional<std::string> cookie = session_cookie_from_response(complete->headers);
  const nlohmann::json body = read_lenient(*complete);
  if (!is_success(*complete)) {
    spdlog::info("site sign-in completion refused status={}", complete->status);
    return refused(site_error_value(body, kSigninCompleteRefusedText));
  }

  const std::optional<std::string> username = json_text(body, "username");
  auto saved = update_settings_by_player(settings_path, [&](Settings& s) {
    if (cookie) s.session_cookie = *cookie;
    if (username) s.username = *username;
    return true;
  });
  if (!saved) return fail(saved.error());
  spdlog::info("site sign-in finished username={} session={}", saved->settings.username,
               cookie ? "new" : "kept");
  return with_set_aside_notice({{"ok", true}, {"username", saved->settings.username}}, *saved);
}

}  // namespace veldoran::core
