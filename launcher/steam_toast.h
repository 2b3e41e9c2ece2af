// The steam-style toast surface: a "steam-toast" window that nothing opens in this launcher;
// what exists are its page, the two commands that report its clicks and the closers, which
// also clear the current record. Main thread.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "launcher/app_state.h"
#include "platform/shell.h"

namespace veldoran::launcher {

inline constexpr std::string_view kSteamToastLabel = "steam-toast";

// Closes the window if it exists and clears the current record.
void close_steam_toast(AppState& state, platform::Shell& shell);
// Closes the toast, brings the main window forward and opens the conversation of a "dm"
// record with a name ("open-friend-dm" {username}), else the friends tab ("open-friends-tab").
void on_steam_toast_clicked(AppState& state, platform::Shell& shell,
                            const std::optional<nlohmann::json>& record);
// Closes the toast, brings the main window forward and emits "steam-toast-action" {actionId}.
void on_steam_toast_action(AppState& state, platform::Shell& shell, const std::string& action_id);

// Where a click on a toast leads: the event and its payload.
std::pair<std::string, nlohmann::json> toast_click_event(const std::string& kind,
                                                         const std::string& username);

}  // namespace veldoran::launcher
