// Whether the maker's site offers a newer launcher build, and the player's choice to decline
// one offered version. The declined version lives only in the settings ("skippedUpdateVersion");
// a check answers "skipped" while the site still offers exactly that version.
#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/common/error.h"

namespace veldoran::core {

// The site's answer about the newest launcher build (`UpdateMeta`).
inline constexpr std::string_view kLauncherUpdatePath = "/api/launcher/rust-beta/version";

// The offer form of a check's answer for the site's `UpdateMeta` body (any JSON value; members
// of the wrong type count as absent): `status` "available" when its version is newer than the
// running one, else "upToDate", with `version`, `current`, `changelog`, `downloadUrl`,
// `sha256` and `remote` (the four members as the site sent them).
nlohmann::json launcher_update_offer(const nlohmann::json& meta);

// One check against the site. Answers the skipped form, the error form ("HTTP 404 Not Found")
// or the offer form; fails (network kind) when the site cannot be reached or the body broke off,
// and with the plain words of an answer that is not the site's (`kForeignAnswerText`, what came
// in the log) when a 2xx body is not JSON or has no version text; with the read's error, sending
// nothing, when the settings cannot be read (`load_settings_for_site`). With a skipped version
// set, a first request looks only at the offered version (its failures make that version absent)
// before the real check.
Result<nlohmann::json> check_launcher_update(const std::filesystem::path& settings_path);

// Stores `data`'s member `version` as the declined version (empty text, which clears the skip,
// when it is missing or not a text). Answers {"ok": true}; fails with the write error.
Result<nlohmann::json> skip_launcher_update(const std::filesystem::path& settings_path,
                                            const nlohmann::json& data);

}  // namespace veldoran::core
