// The player's account on the maker's site: session check, log-in, registration, the
// confirmation e-mail, log-out and the profile. The launcher keeps only the site's session
// cookie and the account name in the settings; everything else is asked from the site.
//
// Each operation reads the settings for the site (`load_settings_for_site`), builds its own HTTP
// client, sends one request and, when it changes the account, saves through `update_settings`
// (a sign-in or sign-out, the player's own, through `update_settings_by_player`) so that a
// change another command made while this one waited on the network survives.
//
// Results: the answer object for the page, or a `CoreError` whose display text rejects the
// page's call (validation texts, "Настройки не прочитаны: …", "сеть: …", "io: …", "json: …").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/common/error.h"

namespace veldoran::core {

inline constexpr std::string_view kBadUsernameText = "Ник: 3–16 символов, латиница, цифры, _";
inline constexpr std::string_view kBadPasswordText = "Пароль: от 6 до 128 символов";
inline constexpr std::string_view kBadEmailText = "Некорректный email";
inline constexpr std::string_view kLoginRefusedText = "Неверный логин или пароль";
inline constexpr std::string_view kRegisterRefusedText = "Регистрация не удалась";
inline constexpr std::string_view kResendRefusedText = "Не удалось отправить письмо";
// How a sign-out that could not be made rejects, followed by the cause.
inline constexpr std::string_view kLogoutFailedText = "Выход не выполнен: ";

struct Credentials {
  std::string username;  // trimmed
  std::string password;  // unchanged
};

// Name: 3–16 ASCII letters, digits or "_" after trimming; password: 6–128 bytes, not trimmed.
Result<Credentials> validate_credentials(std::string_view username, std::string_view password);

// Trimmed and lower-cased (full Unicode); must hold "@" and be shorter than 255 bytes.
Result<std::string> normalize_email(std::string_view email);

// The site's check answer unchanged, or {"authenticated": false}; a non-2xx answer clears the
// stored session. A saved login that cannot be opened yet because the keyring is still being
// asked for its key (an unlock prompt waiting for the player) answers {"authenticated": false,
// "savedLoginPending": true}: asked again once the player unlocked, it opens. A settings file
// that cannot be read (`load_settings_for_site`) answers the same with "settingsError", what the
// form tells the player: which file, why, and what to do. The record is not known, and the
// player is not signed out for it.
Result<nlohmann::json> check_auth(const std::filesystem::path& settings_path);
// `data`: {username, password}. A sign-in is the player's save (`update_settings_by_player`):
// the answer carries "settingsNotice" when an unreadable settings file was set aside; so does
// `register_account`'s.
Result<nlohmann::json> login(const std::filesystem::path& settings_path,
                             const nlohmann::json& data);
// `data`: {username, password, email}.
Result<nlohmann::json> register_account(const std::filesystem::path& settings_path,
                                        const nlohmann::json& data);
// `data`: {username}.
Result<nlohmann::json> resend_verification(const std::filesystem::path& settings_path,
                                           const nlohmann::json& data);
// The player's sign-out, a save of theirs (`update_settings_by_player`): the stored session is
// forgotten first, then the site is told with the cookie read before (its answer changes
// nothing). {"success": true} once the file holds no session; a record that cannot be read or a
// save refused rejects with `kLogoutFailedText` and the cause, and the file keeps the session.
Result<nlohmann::json> logout(const std::filesystem::path& settings_path);
// The site's profile body unchanged; {"ok": false, "sessionRefused": true} when the site answered
// 401 or 403 to the session it was sent, {"ok": false} for any other refusal and, with nothing
// sent, for a record without a session. A record that cannot be read and a transport failure are
// errors.
Result<nlohmann::json> get_profile(const std::filesystem::path& settings_path);

}  // namespace veldoran::core
