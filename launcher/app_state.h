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
  // Registered by the set-up hook once the tray icon exists; empty before and without a tray.
  std::shared_ptr<Guarded<std::shared_ptr<core::TrayBadge>>> tray_badge;
  // The steam-style toast the dormant "steam-toast" window would show: {kind, username}.
  std::shared_ptr<Guarded<std::optional<nlohmann::json>>> steam_toast;
  // The toast window, friends poller and activity pinger, started by the set-up hook. Last, so
  // that its threads end before the cells they use go.
  std::shared_ptr<SocialServices> social_services;
};

// Repaints the tray badge for `count` when a badge is registered.
void update_tray_badge(const AppState& state, std::uint32_t count);

}  // namespace veldoran::launcher
