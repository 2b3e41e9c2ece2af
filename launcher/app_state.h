// The launcher's one piece of managed state, built once by start-up and shared by reference
// with every command body and background thread. Each cell has its own lock, held for one
// read, one assignment or one sink call; no code holds two at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/common/sinks.h"
#include "core/settings/layout.h"
#include "core/social/notification_dispatch.h"
#include "core/social/tray_badge.h"
#include "launcher/background_threads.h"
#include "launcher/tray.h"

namespace veldoran::core::media {
class EarlierMediaMove;
}

namespace veldoran::launcher {

class SocialServices;

// A mutex-guarded value that several owners share.
template <typename T>
class Guarded {
 public:
  explicit Guarded(T value = {}) : value_(std::move(value)) {}
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

struct AppState {
  AppState(core::LauncherLayout layout, bool notifications_enabled);

  const core::LauncherLayout layout;
  std::shared_ptr<core::ProgressSink> progress_sink;
  std::shared_ptr<core::LogLineSink> launch_log_sink;
  std::shared_ptr<core::ClosedSink> launch_closed_sink;
  std::shared_ptr<Guarded<std::optional<std::string>>> dm_notify_context;
  std::shared_ptr<Guarded<bool>> notifications_enabled;
  std::shared_ptr<Guarded<std::uint32_t>> dm_unread;
  // Every desktop notification; reads the two cells above.
  std::shared_ptr<core::NotificationDispatcher> notifier;
  // The unread badge of the tray icon, registered by the set-up hook once the icon exists;
  // empty before that and without a tray. Any thread.
  std::shared_ptr<Guarded<std::shared_ptr<core::TrayBadge>>> tray_badge;
  // The steam-style toast the dormant "steam-toast" window would show: {kind, username}.
  std::shared_ptr<Guarded<std::optional<nlohmann::json>>> steam_toast;
  // The media commands' move of an earlier build's media files into the game's folders.
  std::shared_ptr<core::media::EarlierMediaMove> media_move;
  // The launcher's background threads; the exit clean-up stops and joins them.
  std::shared_ptr<BackgroundThreads> background;
  // The tray icon (main thread only); empty without a tray.
  TrayHolder tray;
  // The toast window and what the friends poller and the activity pings run on, started by
  // the set-up hook.
  std::shared_ptr<SocialServices> social_services;
};

// Repaints the tray badge for `count` when a badge is registered.
void update_tray_badge(const AppState& state, std::uint32_t count);

}  // namespace veldoran::launcher
