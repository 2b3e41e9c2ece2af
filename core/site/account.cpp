#include "core/site/account.h"

#include <memory>
#include <optional>

#include <fmt/format.h>
#include <glib.h>
#include <spdlog/spdlog.h>

#include "core/common/utilities.h"
#include "core/settings/settings.h"
#include "core/settings/settings_view.h"
#include "core/site/api_client.h"
#include "platform/protect.h"

namespace veldoran::core {

namespace {

// Any six bytes: the confirmation e-mail needs only the name rule.
constexpr std::string_view kPlaceholderPassword = "xxxxxx";

bool is_account_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 16) return false;
  for (char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string text_member(const nlohmann::json& data, std::string_view key) {
  return json_text(data, key).value_or("");
}

// Ends the session on the site too, with the cookie it was read with; the answer changes nothing
// here, where the session is forgotten already.
void tell_site_of_logout(Settings settings) {
  auto call = open_site_call(std::move(settings));
  auto answer =
      call ? call->send("POST", "/api/logout", nlohmann::json::object()) : fail(call.error());
  if (!answer) {
    spdlog::info("logout request failed; the session is forgotten here all the same error={}",
                 loggable_error_text(answer.error()));
  }
}

// What the login form shows while the settings cannot be read: the file, the cause, and where to
// look. Whether the launcher still asks by itself is the page's to say: it stops asking.
std::string settings_error_text(const CoreError& error) {
  return error.display() + ". Проверьте права на этот файл и диск.";
}

}  // namespace

Result<Credentials> validate_credentials(std::string_view username, std::string_view password) {
  std::string name(trim_space(username));
  if (!is_account_name(name)) return fail(CoreError::message(std::string(kBadUsernameText)));
  if (password.size() < 6 || password.size() > 128) {
    return fail(CoreError::message(std::string(kBadPasswordText)));
  }
  return Credentials{std::move(name), std::string(password)};
}

Result<std::string> normalize_email(std::string_view email) {
  const std::string trimmed(trim_space(email));
  if (!g_utf8_validate(trimmed.data(), static_cast<gssize>(trimmed.size()), nullptr)) {
    return fail(CoreError::message(std::string(kBadEmailText)));
  }
  gchar* lowered = g_utf8_strdown(trimmed.data(), static_cast<gssize>(trimmed.size()));
  std::string result = lowered != nullptr ? lowered : "";
  g_free(lowered);
  if (result.find('@') == std::string::npos || result.size() >= 255) {
    return fail(CoreError::message(std::string(kBadEmailText)));
  }
  return result;
}

Result<nlohmann::json> check_auth(const std::filesystem::path& settings_path) {
  const nlohmann::json signed_out = {{"authenticated", false}};
  // Asked before the settings are read: a try that ends between the two would otherwise leave a
  // login that did not open with no try to wait for.
  const bool key_awaited = platform::protection_key_awaited();
  auto read = load_settings_for_site(settings_path);
  // A file that cannot be read holds a record nobody knows: not a sign-out. The page asks again,
  // as for a saved login that waits for the keyring, and tells the player why and what to do.
  if (!read) {
    return nlohmann::json{{"authenticated", false},
                          {"savedLoginPending", true},
                          {"settingsError", settings_error_text(read.error())}};
  }
  Settings settings = std::move(*read);
  if (settings.session_cookie.empty()) {
    // A saved login sealed under the keyring's key while the keyring is still being asked for it
    // (its unlock prompt up): the page asks again, and the player who unlocks is signed in.
    if (!settings.session_cookie.unopened_text().empty() && key_awaited) {
      return nlohmann::json{{"authenticated", false}, {"savedLoginPending", true}};
    }
    return signed_out;
  }
  const std::string sent_cookie = settings.session_cookie;

  auto call = open_site_call(std::move(settings));
  if (!call) return fail(call.error());
  auto answer = call->send("GET", "/api/auth/check");
  if (!answer) return fail(answer.error());
  if (is_success(*answer)) return read_strict(*answer);

  spdlog::info("session check refused status={}", answer->status);
  // A session stored by a log-in that finished during this check is not the one refused.
  auto saved = update_settings(settings_path, [&](Settings& s) {
    if (s.session_cookie != sent_cookie) return false;
    s.session_cookie.clear();
    return true;
  });
  if (!saved) return fail(saved.error());
  return signed_out;
}

Result<nlohmann::json> login(const std::filesystem::path& settings_path,
                             const nlohmann::json& data) {
  auto credentials =
      validate_credentials(text_member(data, "username"), text_member(data, "password"));
  if (!credentials) return fail(credentials.error());
  const std::string& name = credentials->username;

  // The save below sets aside a file this account may never read and starts the record anew:
  // the sign-in goes to the site that new record names.
  auto call = open_site_call(settings_path, LastingRefusal::StartsAnew);
  if (!call) return fail(call.error());
  auto answer = call->send("POST", "/api/login",
                           nlohmann::json{{"username", name}, {"password", credentials->password}});
  if (!answer) {
    log_unanswered("sign-in", *call, answer.error());
    return fail(answer.error());
  }
  std::optional<std::string> cookie = session_cookie_from_response(answer->headers);
  const nlohmann::json body = read_lenient(*answer);

  if (!is_success(*answer)) {
    spdlog::info("login refused status={}", answer->status);
    return nlohmann::json{{"ok", false}, {"error", site_error_text(body, kLoginRefusedText)}};
  }
  if (!cookie) {
    if (auto from_body = json_text(body, "sessionCookie")) {
      cookie = normalize_session_cookie(*from_body);
    }
  }
  auto saved = update_settings_by_player(settings_path, [&](Settings& s) {
    if (cookie && !cookie->empty()) s.session_cookie = *cookie;
    s.username = name;
    return true;
  });
  if (!saved) return fail(saved.error());
  spdlog::info("login accepted username={} session={}", name, cookie ? "new" : "kept");

  const auto* user = json_member(body, "user");
  return with_set_aside_notice({{"ok", true},
                                {"authenticated", true},
                                {"username", name},
                                {"user", user ? *user : nlohmann::json{{"username", name}}}},
                               *saved);
}

Result<nlohmann::json> register_account(const std::filesystem::path& settings_path,
                                        const nlohmann::json& data) {
  auto credentials =
      validate_credentials(text_member(data, "username"), text_member(data, "password"));
  if (!credentials) return fail(credentials.error());
  auto email = normalize_email(text_member(data, "email"));
  if (!email) return fail(email.error());
  const std::string& name = credentials->username;

  // As a sign-in's: a file this account may never read is set aside by the save.
  auto call = open_site_call(settings_path, LastingRefusal::StartsAnew);
  if (!call) return fail(call.error());
  auto answer = call->send(
      "POST", "/api/register",
      nlohmann::json{{"username", name}, {"password", credentials->password}, {"email", *email}});
  if (!answer) {
    log_unanswered("registration", *call, answer.error());
    return fail(answer.error());
  }
  const std::optional<std::string> cookie = session_cookie_from_response(answer->headers);
  const nlohmann::json body = read_lenient(*answer);

  if (!is_success(*answer)) {
    spdlog::info("registration refused status={}", answer->status);
    return nlohmann::json{{"ok", false}, {"error", site_error_text(body, kRegisterRefusedText)}};
  }
  auto saved = update_settings_by_player(settings_path, [&](Settings& s) {
    if (cookie) s.session_cookie = *cookie;
    s.username = name;
    return true;
  });
  if (!saved) return fail(saved.error());
  spdlog::info("registration accepted username={}", name);

  const auto* user = json_member(body, "user");
  return with_set_aside_notice(
      {{"ok", true}, {"username", name}, {"user", user ? *user : nlohmann::json(nullptr)}}, *saved);
}

Result<nlohmann::json> resend_verification(const std::filesystem::path& settings_path,
                                           const nlohmann::json& data) {
  auto credentials = validate_credentials(text_member(data, "username"), kPlaceholderPassword);
  if (!credentials) return fail(credentials.error());

  auto call = open_site_call(settings_path);
  if (!call) return fail(call.error());
  auto answer = call->send("POST", "/api/resend-verification",
                           nlohmann::json{{"username", credentials->username}});
  if (!answer) return fail(answer.error());
  nlohmann::json body = read_lenient(*answer);
  if (is_success(*answer)) return body;
  return nlohmann::json{{"ok", false}, {"error", site_error_value(body, kResendRefusedText)}};
}

Result<nlohmann::json> logout(const std::filesystem::path& settings_path) {
  const auto not_done = [&](const CoreError& error) {
    // A write the system refused names the file, so that the player knows what to look at.
    const std::string cause =
        error.kind() == CoreError::Kind::Io
            ? fmt::format("не удалось записать {} ({})", settings_path.string(), error.text())
            : error.display();
    return fail(CoreError::message(std::string(kLogoutFailedText) + cause));
  };
  auto settings = load_settings_for_site(settings_path);
  if (!settings) return not_done(settings.error());
  // Forgotten here first: the site is told only of a sign-out that holds, and a sign-out that
  // could not be written is told to the player rather than shown as done.
  auto saved = update_settings_by_player(settings_path, [](Settings& s) {
    if (s.session_cookie.empty() && s.session_cookie.unopened_text().empty()) return false;
    s.session_cookie.clear();
    return true;
  });
  if (!saved) return not_done(saved.error());
  if (!settings->session_cookie.empty()) tell_site_of_logout(std::move(*settings));
  return with_set_aside_notice({{"success", true}}, *saved);
}

Result<nlohmann::json> get_profile(const std::filesystem::path& settings_path) {
  auto settings = load_settings_for_site(settings_path);
  if (!settings) return fail(settings.error());
  // Nothing to ask without a session (also one the keyring has not opened yet).
  if (settings->session_cookie.empty()) return nlohmann::json{{"ok", false}};
  auto call = open_site_call(std::move(*settings));
  if (!call) return fail(call.error());
  auto answer = call->send("GET", "/api/profile");
  if (!answer) return fail(answer.error());
  if (is_success(*answer)) return read_strict(*answer);
  // Only the site's refusal of the session it was sent signs the player out.
  if (answer->status == 401 || answer->status == 403) {
    return nlohmann::json{{"ok", false}, {"sessionRefused", true}};
  }
  return nlohmann::json{{"ok", false}};
}

}  // namespace veldoran::core
