// The friends list, friend requests and direct messages live on the maker's site; the
// launcher only relays them. Every friends request goes through `friends_site_request`: the
// page's commands below (by `friends_api_request`) and the background poller.
//
// Every operation loads "settings.json" afresh (API base and session cookie; the background
// poller passes the record it read for its pass), builds its own client (the poller lends its
// own, kept between its requests) and answers with the site's JSON exactly as received. A refusal
// becomes the site's own `error` text (or "Ошибка друзей") followed by " (HTTP <status>)".
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "core/net/http.h"
#include "core/net/sleeper.h"
#include "core/settings/settings.h"

namespace veldoran::core {

inline constexpr std::string_view kFriendsErrorText = "Ошибка друзей";
inline constexpr std::string_view kBadRequestIdText = "Некорректный идентификатор заявки";

// A GET goes out up to three times (`send_with_retry`); POST and DELETE once. A body that is
// empty, broken off or not JSON reads as {} on success. `client`: a background loop's own
// client (see `open_site_call`); without it the request builds a new one. The settings are read
// for the site (`load_settings_for_site`): a file that cannot be read is that read's error.
Result<nlohmann::json> friends_api_request(const std::filesystem::path& settings_path,
                                           std::string_view method, std::string path,
                                           std::optional<nlohmann::json> body = std::nullopt,
                                           const Sleeper& sleep = real_sleeper(),
                                           std::shared_ptr<http::Client> client = nullptr);

// `friends_api_request` over a record the caller has read.
Result<nlohmann::json> friends_site_request(const Settings& settings, std::string_view method,
                                            std::string path,
                                            std::optional<nlohmann::json> body = std::nullopt,
                                            const Sleeper& sleep = real_sleeper(),
                                            std::shared_ptr<http::Client> client = nullptr);

// The site's refusal text for `status`: its top-level `error` when that is a JSON string,
// else "Ошибка друзей", then " (HTTP <status>)".
std::string friends_status_text(const nlohmann::json& body, long status);

// The request id as the site expects it: integers as decimal digits, other numbers as a JSON
// writer prints them, strings trimmed, anything else "".
std::string request_id_to_string(const nlohmann::json& value);

// The page's friends commands, one request each.
Result<nlohmann::json> fetch_friends(const std::filesystem::path& settings_path);
Result<nlohmann::json> search_friends(const std::filesystem::path& settings_path,
                                      std::string_view query);
Result<nlohmann::json> friends_request(const std::filesystem::path& settings_path,
                                       const std::string& username);
// An id that converts to "" fails with "Некорректный идентификатор заявки" before any request.
Result<nlohmann::json> friends_accept(const std::filesystem::path& settings_path,
                                      const nlohmann::json& request_id);
Result<nlohmann::json> friends_decline(const std::filesystem::path& settings_path,
                                       const nlohmann::json& request_id);
Result<nlohmann::json> friends_remove(const std::filesystem::path& settings_path,
                                      std::string_view username);
Result<nlohmann::json> fetch_friend_messages(const std::filesystem::path& settings_path);
Result<nlohmann::json> fetch_friend_thread(const std::filesystem::path& settings_path,
                                           std::string_view username);
Result<nlohmann::json> mark_friend_thread_read(const std::filesystem::path& settings_path,
                                               std::string_view username);
Result<nlohmann::json> mark_friend_messages_delivered(const std::filesystem::path& settings_path);
// Payload {username, typing}: a non-string name is the empty name, a non-boolean `typing` true.
Result<nlohmann::json> send_friend_typing(const std::filesystem::path& settings_path,
                                          const nlohmann::json& payload);
// Payload {username | to, body | message}: the recipient is `username` when present (a
// non-string gives the empty name, without falling back to `to`); the message value is passed
// on as it is, "" when neither key is present.
Result<nlohmann::json> send_friend_message(const std::filesystem::path& settings_path,
                                           const nlohmann::json& payload);

}  // namespace veldoran::core
