// Where every `FriendsAlert` of the background poller ends: the unread counter and the tray
// badge follow "sync" alerts, a new message, friend request or friend in game raises a toast
// (unless notifications are off, or the message comes from the conversation the player is
// looking at), and every alert goes to the page unchanged as "friends-bg-alert" (a "sync"
// only when the page has not heard the same counts lately: see `PageSyncGate`).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/social/friends_poller.h"

namespace veldoran::core {

// The launcher's cells and services the handler touches. Each call copies or compares one
// value; none is made while another is held.
struct FriendsAlertTargets {
  std::function<void(std::uint32_t)> store_unread;
  std::function<void(std::uint32_t)> update_badge;
  std::function<bool()> notifications_enabled;
  std::function<std::optional<std::string>()> dm_context;
  // `NotificationDispatcher::dispatch`; its answer is not looked at.
  std::function<void(const nlohmann::json&)> dispatch;
  std::function<void(const nlohmann::json&)> emit_alert;
};

// The `Notification` an alert raises, before the player's context is considered: nothing for
// "sync" and unknown types.
std::optional<nlohmann::json> notification_for_alert(const FriendsAlert& alert);

void handle_friends_alert(const FriendsAlertTargets& targets, FriendsAlert alert);

// Which alerts the page hears. The poller makes a "sync" every two seconds and each one the
// page hears wakes its process, which for a launcher left open all day is most of what it
// does; the page only shows the counts, so a "sync" goes through when they differ from the
// last one it heard, or a minute after it, for a page that has loaded again since. Every
// other alert goes through.
class PageSyncGate {
 public:
  static constexpr std::chrono::seconds kRepeatAfter{60};

  explicit PageSyncGate(MonotonicNow now = [] { return std::chrono::steady_clock::now(); });
  bool pass(const FriendsAlert& alert);

 private:
  MonotonicNow now_;
  std::mutex mutex_;
  std::optional<nlohmann::json> last_;
  std::chrono::steady_clock::time_point last_at_;
};

// The sender of a "dm" alert: payload `from`, else payload `username`; "Друг" when not text.
std::string dm_alert_sender(const FriendsAlert& alert);

// The conversation the page reports as open and focused: `username` (else `peer`) when
// `chatFocused` is true and the name is a non-empty text.
struct DmNotifyContext {
  bool focused = false;
  std::optional<std::string> peer;
};
DmNotifyContext dm_notify_context_of(const nlohmann::json& opts);

// The count of `sync_tray_badge`: the first present of `dmUnread`, `count`, `dm` when it is a
// non-negative integer (cut to 32 bits), else 0.
std::uint32_t badge_count_of(const nlohmann::json& opts);

}  // namespace veldoran::core
