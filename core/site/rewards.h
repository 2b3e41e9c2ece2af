// The rewards programme of the maker's site: the daily reward with its streak and the quests.
// The launcher models none of it; each operation passes one request of the page to the site's
// "/api/retention" endpoints and hands the site's answer back in the shared answer vocabulary
// ({ok, data}, {ok: false, error}, {ok: false, needAuth: true}).
//
// Each operation loads the settings and answers {ok: false, needAuth: true} without a request
// while no session is stored. Answer bodies are read leniently, so a body that is not JSON
// counts as an empty object and the fixed failure text of the operation applies. No operation
// writes the settings.
//
// Results: the answer object for the page, or a `CoreError` whose display text rejects the
// page's call ("сеть: …" when the client cannot be built or the request fails in transport;
// `fetch_retention` answers its transport failures instead of rejecting).
#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "core/net/sleeper.h"

namespace veldoran::core {

inline constexpr std::string_view kRetentionUnauthorizedText = "Не авторизован";
inline constexpr std::string_view kRetentionLoadFailedText = "Не удалось загрузить награды";
inline constexpr std::string_view kRetentionClaimFailedText = "Ошибка получения награды";
inline constexpr std::string_view kRetentionDiscordFailedText = "Ошибка проверки Discord";
inline constexpr std::string_view kRetentionServerFailedText = "Не проверено";
inline constexpr std::string_view kRetentionCodeFailedText = "Ошибка генерации кода";
// The server a play check asks about when the page names none.
inline constexpr std::string_view kRetentionDefaultServer = "Ванилла";

// GET "/api/retention" with three tries. 401/403 answer {ok: false, needAuth: true, error};
// a transport failure after the last try answers {ok: false, error} with the failure as the
// player reads it (`plain_error`, core/net/plain_errors.h: a common cause in plain words, else
// "сеть: …"), and logs its technical text.
Result<nlohmann::json> fetch_retention(const std::filesystem::path& settings_path,
                                       const Sleeper& sleep = real_sleeper());
// POST "/api/retention/daily" with an empty object.
Result<nlohmann::json> claim_daily_reward(const std::filesystem::path& settings_path);
// POST "/api/retention/claim-link" with `payload` ({questId}) unchanged; a refusal also
// carries the site's body as `data`.
Result<nlohmann::json> retention_claim_link(const std::filesystem::path& settings_path,
                                            const nlohmann::json& payload);
// POST "/api/retention/check-discord" with an empty object. A body whose `needAuth` is true
// answers {ok: false, needAuth: true, authUrl, error} whatever the status.
Result<nlohmann::json> retention_check_discord(const std::filesystem::path& settings_path);
// POST "/api/retention/check-server" with `payload` completed by `retention_server_payload`;
// a refusal also carries the site's body as `data`.
Result<nlohmann::json> retention_check_server(const std::filesystem::path& settings_path,
                                              nlohmann::json payload);
// POST "/api/retention/telegram-code" with an empty object.
Result<nlohmann::json> retention_telegram_code(const std::filesystem::path& settings_path);

// An object whose `serverId` is missing, not a JSON text or empty gets the default server;
// anything else is returned unchanged.
nlohmann::json retention_server_payload(nlohmann::json payload);

}  // namespace veldoran::core
