#include "launcher/social_services.h"

#include <spdlog/spdlog.h>

#include "core/common/fs_util.h"
#include "launcher/embedded_assets.h"
#include "launcher/setup.h"
#include "launcher/steam_toast.h"
#include "launcher/window_focus.h"

namespace veldoran::launcher {
namespace {

class WindowSurface final : public core::ToastSurface {
 public:
  explicit WindowSurface(std::shared_ptr<platform::ToastWindow> window)
      : window_(std::move(window)) {}
  bool ensure_started() override { return window_->start(); }
  bool ready() const override { return window_->ready(); }
  bool available() const override { return window_->available(); }
  void show_next() override { window_->show_next(); }

 private:
  std::shared_ptr<platform::ToastWindow> window_;
};

// The toast's sound as a file the sound service can open; empty when it cannot be written.
std::filesystem::path toast_sound_file(const std::filesystem::path& data_dir) {
  auto sound = load_embedded_asset("/steam-toast/notification.wav");
  if (!sound) return {};
  const auto path = data_dir / "notification.wav";
  if (auto written = core::write_file_atomic(path, sound->bytes); !written) {
    spdlog::debug("toast sound not written error={}", written.error().display());
    return {};
  }
  return path;
}

}  // namespace

core::FriendsAlertTargets friends_alert_targets(AppState& state, platform::Shell& shell) {
  core::FriendsAlertTargets targets;
  targets.store_unread = [cell = state.dm_unread](std::uint32_t n) { cell->set(n); };
  targets.update_badge = [&state](std::uint32_t n) { update_tray_badge(state, n); };
  targets.notifications_enabled = [cell = state.notifications_enabled] { return cell->get(); };
  targets.dm_context = [cell = state.dm_notify_context] { return cell->get(); };
  targets.dispatch = [notifier = state.notifier](const nlohmann::json& n) {
    (void)notifier->dispatch(n);
  };
  targets.emit_alert =
      [&shell, gate = std::make_shared<core::PageSyncGate>()](const nlohmann::json& alert) {
        if (gate->pass(alert)) shell.emit("friends-bg-alert", alert);
      };
  return targets;
}

std::shared_ptr<core::ToastSurface> toast_surface_of(
    std::shared_ptr<platform::ToastWindow> window) {
  return std::make_shared<WindowSurface>(std::move(window));
}

SocialServices::SocialServices(AppState& state, platform::Shell& shell, Options options)
    : state_(state), shell_(shell), options_(options) {}

SocialServices::~SocialServices() {
  stop();
}

void SocialServices::start_toasts() {
  state_.notifier->set_inapp_emitter(
      [&shell = shell_](const nlohmann::json& payload) { shell.emit("inapp-toast", payload); });
  if (!options_.toast_window || toast_) return;
  platform::ToastWindow::Hooks hooks;
  hooks.next = [notifier = state_.notifier]() -> std::optional<platform::ToastContent> {
    auto record = notifier->queue().pop();
    if (!record) return std::nullopt;
    return platform::ToastContent{record->name, record->line2, record->line3, record->kind};
  };
  hooks.on_click = [&shell = shell_](const platform::ToastContent& shown) {
    focus_main_window(shell);
    auto [event, payload] = toast_click_event(shown.kind, shown.name);
    shell.emit(event, payload);
  };
  hooks.sound_file = toast_sound_file(state_.layout.data_dir);
  toast_ = platform::make_toast_window(std::move(hooks));
  state_.notifier->set_surface(toast_surface_of(toast_));
  if (!toast_->start()) spdlog::warn("native-toast: window not started");
}

void SocialServices::start_threads() {
  core::FriendsPoller::Options poll;
  poll.settings_path = state_.layout.settings_path;
  poll.interval = options_.poll_interval;
  poll.sink = [targets = friends_alert_targets(state_, shell_)](core::FriendsAlert alert) {
    core::handle_friends_alert(targets, std::move(alert));
  };
  auto poller = std::make_shared<core::FriendsPoller>(std::move(poll));
  start_background_loop(state_, "veldoran-friends-bg", "friends-bg: spawn failed",
                        [poller](std::stop_token stop) { poller->run(stop); });
  auto pinger = std::make_shared<core::LauncherActivePinger>(
      core::LauncherActivePinger::Options{state_.layout.settings_path, options_.active_interval});
  start_background_loop(state_, "veldoran-launcher-active", "launcher-active: spawn failed",
                        [pinger](std::stop_token stop) { pinger->run(stop); });
}

void SocialServices::stop() {
  state_.notifier->queue().clear();
  if (toast_) toast_->stop();
}

}  // namespace veldoran::launcher
