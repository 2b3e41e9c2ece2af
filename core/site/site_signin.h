// Sign-in through the site's own web page: the launcher asks the site for a one-time code,
// opens the site's confirmation page in the browser, polls every 2 s until the player allows
// the launcher in (or the code expires, or 600 s pass), then exchanges the approval for a
// session cookie, which it stores in the settings.
//
// One call does all of it and holds the calling pool thread while it waits; nothing is stored
// before the final exchange succeeds.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/common/error.h"

namespace veldoran::core {

inline constexpr std::string_view kSigninStartRefusedText = "Не удалось начать вход";
inline constexpr std::string_view kSigninNoCodeText = "Нет кода авторизации";
inline constexpr std::string_view kSigninExpiredText =
    "Код истёк. Нажмите «Войти через сайт» снова.";
inline constexpr std::string_view kSigninDeadlineText = "Не дождались подтверждения на сайте";
inline constexpr std::string_view kSigninCompleteRefusedText = "Ошибка завершения входа";
// Followed by the browser's failure: there is nobody to confirm the code, so no wait either.
inline constexpr std::string_view kSigninNoBrowserText = "Не удалось открыть браузер: ";

inline constexpr std::chrono::milliseconds kSigninPollPeriod{2'000};
inline constexpr std::chrono::seconds kSigninDeadline{600};

// What the sign-in needs of the world besides the site: the browser, a monotonic clock and a
// sleep. Tests replace the clock and the sleep so that the whole wait runs in milliseconds.
struct SiteSigninEnv {
  // Hands an http(s) address to the system's browser: nothing when it was handed over, else the
  // reason it could not be (a text for the player).
  std::function<std::optional<std::string>(const std::string& url)> open_browser;
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: a real blocking sleep
};

// The confirmation page the launcher builds when the site names none: the base URL without
// its trailing "/", "/launcher/auth?code=" and the form-encoded code.
std::string signin_page_url(std::string_view api_url, std::string_view code);

// {"ok": true, "username"} when signed in, {"ok": false, "error"} for the refusals, expiry and
// the deadline, and at once when the browser could not be opened (`kSigninNoBrowserText` and
// the reason); a transport failure of the start or complete step, a start answer that is not
// JSON, or a failed save is an error. The save is the player's (`update_settings_by_player`):
// "settingsNotice" is added when an unreadable settings file was set aside.
Result<nlohmann::json> login_via_site(const std::filesystem::path& settings_path,
                                      const SiteSigninEnv& env);

}  // namespace veldoran::core
