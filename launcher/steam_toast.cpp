#include "launcher/steam_toast.h"

#include "launcher/window_focus.h"

namespace veldoran::launcher {

std::pair<std::string, nlohmann::json> toast_click_event(const std::string& kind,
                                                         const std::string& username) {
  if (kind == "dm" && !username.empty()) {
    return {"open-friend-dm", nlohmann::json{{"username", username}}};
  }
  return {"open-friends-tab", nlohmann::json::object()};
}

void close_steam_toast(AppState& state, platform::Shell& shell) {
  // No such window is ever opened here; the shell's refusal for an unknown label is expected.
  (void)shell.hide_window(kSteamToastLabel);
  state.steam_toast->set(std::nullopt);
}

void on_steam_toast_clicked(AppState& state, platform::Shell& shell,
                            const std::optional<nlohmann::json>& record) {
  close_steam_toast(state, shell);
  focus_main_window(shell);
  std::string kind;
  std::string username;
  if (record && record->is_object()) {
    kind = record->value("kind", std::string());
    username = record->value("username", std::string());
  }
  auto [event, payload] = toast_click_event(kind, username);
  shell.emit(event, payload);
}

void on_steam_toast_action(AppState& state, platform::Shell& shell, const std::string& action_id) {
  close_steam_toast(state, shell);
  focus_main_window(shell);
  shell.emit("steam-toast-action", nlohmann::json{{"actionId", action_id}});
}

}  // namespace veldoran::launcher
