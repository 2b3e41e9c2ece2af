// The social machinery that runs beside the window: the toast window fed by the notification
// queue, the friends poller with its alert handling, and the activity pings. The set-up hook
// starts the toasts once the event sinks exist and the two loops on the launcher's background
// threads ("veldoran-friends-bg", "veldoran-launcher-active"), which the exit clean-up stops;
// `stop` empties the toast queue and closes the toast window.
#pragma once

#include <chrono>
#include <memory>

#include "core/social/activity_ping.h"
#include "core/social/friends_alerts.h"
#include "core/social/friends_poller.h"
#include "launcher/app_state.h"
#include "platform/shell.h"
#include "platform/toast_window.h"

namespace veldoran::launcher {

// The alert handling bound to the launcher's cells, notifier, tray badge and page events.
core::FriendsAlertTargets friends_alert_targets(AppState& state, platform::Shell& shell);

// The toast window as the notification dispatcher sees it.
std::shared_ptr<core::ToastSurface> toast_surface_of(std::shared_ptr<platform::ToastWindow> window);

class SocialServices {
 public:
  struct Options {
    // Off where no window may appear (tests of the threads alone).
    bool toast_window = true;
    std::chrono::milliseconds poll_interval{2000};
    std::chrono::milliseconds active_interval{45000};
  };

  SocialServices(AppState& state, platform::Shell& shell, Options options);
  ~SocialServices();
  SocialServices(const SocialServices&) = delete;
  SocialServices& operator=(const SocialServices&) = delete;

  // Connects the page fallback and the toast window to the notifier. Main thread.
  void start_toasts();
  // Starts the friends poller and the activity pings on the launcher's background threads; a
  // thread that cannot be made is logged ("friends-bg: spawn failed", "launcher-active: spawn
  // failed") and skipped.
  void start_threads();
  // Empties the toast queue and closes the toast window.
  void stop();

 private:
  AppState& state_;
  platform::Shell& shell_;
  Options options_;
  std::shared_ptr<platform::ToastWindow> toast_;
};

}  // namespace veldoran::launcher
