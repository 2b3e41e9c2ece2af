// The crash report the player sends from the crash dialog: what the page sends, laid over the
// last crash the launcher recorded itself, with the crash text found on disk (the newest crash
// report, else the newest "latest.log", else the launcher's log tail), posted once to the site.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "core/settings/layout.h"
#include "core/settings/settings.h"

namespace veldoran::core {

// Only "latest.log" is cut to its last bytes; crash reports and log tails go whole.
inline constexpr std::size_t kMaxLatestLogBytes = 200'000;

// The JSON body posted to the site, built from `opts` over `last_crash` with the settings'
// `username` and `mcRoot`.
nlohmann::json crash_report_payload(const LauncherLayout& layout, const Settings& settings,
                                    const nlohmann::json& opts,
                                    const std::optional<nlohmann::ordered_json>& last_crash);

// Builds the payload and posts it once. Answers {ok: true, id} for a 2xx status, else
// {ok: false, error, status}; fails when the request cannot be made, and with the read's error,
// sending nothing, when the settings cannot be read (`load_settings_for_site`).
Result<nlohmann::json> build_crash_report(const LauncherLayout& layout, const nlohmann::json& opts,
                                          const std::optional<nlohmann::ordered_json>& last_crash);

}  // namespace veldoran::core
