// The player's account on the maker's site: session check, log-in, registration, the
// confirmation e-mail, log-out and the profile. The launcher keeps only the site's session
// cookie and the account name in the settings; everything else is asked from the site.
//
// Each operation loads the settings, builds its own HTTP client, sends one request and, when
// it changes the account, saves through `update_settings` so that a change another command
// made while this one waited on the network survives.
//
// Results: the answer object for the page, or a `CoreError` whose display text rejects the
// page's call (validation texts, "сеть: …", "io: …", "json: …").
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
// "savedLoginPending": true}: asked again once the player unlocked, it opens. So does a settings
// file that could not be read for a moment (`load_settings_settled`): the record is not known,
// and the player is not signed out for it.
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
// Tells the site, ignores its answer, and always forgets the stored session.
Result<nlohmann::json> logout(const std::filesystem::path& settings_path);
// The site's profile body unchanged, or {"ok": false}.
Result<nlohmann::json> get_profile(const std::filesystem::path& settings_path);

}  // namespace veldoran::core
