// Every desktop notification of the launcher goes through `NotificationDispatcher::dispatch`:
// it decides whether to show anything (notifications off; a message from the conversation the
// player is looking at), turns the loosely shaped `Notification` into a fixed `ToastPayload`,
// and queues it for the launcher's own toast window, or, when that window cannot exist, asks
// the page to draw it (event "inapp-toast").
//
// Answers (`NotifyResult`): {ok: false, skipped: true}, {ok: false, suppressed: true},
// {ok: true, mode: "native-win32"} (queued for the toast window), {ok: true, mode:
// "inapp-fallback"}.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/net/sleeper.h"
#include "core/social/friends_poller.h"

namespace veldoran::core {

// What the toast window shows: name, second and third line, and the kind.
struct ToastRecord {
  std::string name;
  std::string line2;
  std::string line3;
  std::string kind;
  bool operator==(const ToastRecord&) const = default;
};

// The public head-avatar service; the path "/avatar/<name>/64" is appended.
inline constexpr std::string_view kAvatarService = "https://mc-heads.net";
// The queue holds at most this many records; the oldest goes first.
inline constexpr std::size_t kToastQueueLimit = 10;

// Percent encoding that keeps ASCII letters, digits and "-._~".
std::string percent_encode(std::string_view text);
// The normalised toast: username, line2, line3, line3Muted, accent, accent2, avatarUrl,
// actions, kind.
nlohmann::json build_toast_payload(const nlohmann::json& notification);
ToastRecord toast_record_of(const nlohmann::json& payload);

// The records waiting for the toast window. Thread-safe.
class ToastQueue {
 public:
  // Drops the oldest when `kToastQueueLimit` are already waiting.
  void push(ToastRecord record);
  std::optional<ToastRecord> pop();
  void clear();
  std::vector<ToastRecord> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::deque<ToastRecord> records_;
};

// The launcher's own toast window as the dispatcher sees it.
class ToastSurface {
 public:
  virtual ~ToastSurface() = default;
  // Starts the window if it is not started; false when it cannot be.
  virtual bool ensure_started() = 0;
  // The window exists and takes `show_next`.
  virtual bool ready() const = 0;
  // The window is started or being created (not failed).
  virtual bool available() const = 0;
  // Asks the window to show the next queued record when it shows none. Never waits.
  virtual void show_next() = 0;
};

class NotificationDispatcher {
 public:
  struct Hooks {
    std::function<bool()> notifications_enabled;
    // The user name of the conversation that is open and focused in the page.
    std::function<std::optional<std::string>()> dm_context;
    // The launcher has begun to quit: its windows are going, so nothing new is drawn in the
    // page; such toasts are answered as the window's and never appear.
    std::function<bool()> quitting;
    MonotonicNow now = [] { return std::chrono::steady_clock::now(); };
  };

  explicit NotificationDispatcher(Hooks hooks);
  // Until a surface is set (or when it fails to start) toasts go to the page.
  void set_surface(std::shared_ptr<ToastSurface> surface);
  // The page's event "inapp-toast" with the payload; nothing is emitted until it is set.
  void set_inapp_emitter(std::function<void(const nlohmann::json&)> emit);

  nlohmann::json dispatch(const nlohmann::json& notification);
  ToastQueue& queue() { return queue_; }

 private:
  // True when the key was seen less than three seconds ago; otherwise records it.
  bool is_duplicate(std::string key);

  Hooks hooks_;
  ToastQueue queue_;
  std::mutex guard_mutex_;
  std::optional<std::string> last_key_;
  std::chrono::steady_clock::time_point last_key_at_;
  std::mutex surface_mutex_;
  std::shared_ptr<ToastSurface> surface_;
  std::function<void(const nlohmann::json&)> emit_inapp_;
};

// Dispatches up to three notifications in order, waiting 1.4 s before every one but the
// first; the answers are dropped.
void show_notification_batch(NotificationDispatcher& dispatcher,
                             const std::vector<nlohmann::json>& notifications,
                             const Sleeper& sleep = real_sleeper());

// The three sample notifications of the notifications test.
std::vector<nlohmann::json> sample_notifications();

// Lower case over the whole of Unicode (names and messages are often Cyrillic).
std::string lower_case(std::string_view text);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace veldoran::core
