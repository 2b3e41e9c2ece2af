/*
 * Turns each poller alert into its effects in a fixed order. A "sync" with a valid unread count
 * updates the stored count and the badge. An alert that maps to a notification is dispatched when
 * notifications are on, unless it is a message from the focused peer. Every alert is then emitted
 * to the page. `PageSyncGate` separately decides which alerts reach the page, dropping repeated
 * syncs under a lock.
 */
#include "core/social/friends_alerts.h"

#include "core/site/api_client.h"
#include "core/social/notification_dispatch.h"

namespace veldoran::core {
namespace {

using nlohmann::json;

// Accepts only non-negative integers. Larger values are cut to 32 bits, so 4294967301 becomes 5;
// negatives, floats and text give nothing.
std::optional<std::uint32_t> count_of(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint32_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

// A static empty object lets an alert without a payload still be read through a reference that
// outlives the call.
const json& payload_of(const json& alert) {
  static const json empty = json::object();
  const json* payload = json_member(alert, "payload");
  return payload ? *payload : empty;
}

}  // namespace

std::string dm_alert_sender(const FriendsAlert& alert) {
  const json& payload = payload_of(alert);
  const json* sender = json_member(payload, "from");
  if (!sender) sender = json_member(payload, "username");
  return sender && sender->is_string() ? sender->get<std::string>() : std::string("Друг");
}

std::optional<json> notification_for_alert(const FriendsAlert& alert) {
  const std::string type = json_text(alert, "type").value_or("");
  const json& payload = payload_of(alert);
  if (type == "dm") {
    return json{{"kind", "dm"},
                {"username", dm_alert_sender(alert)},
                {"preview", json_text(alert, "preview").value_or("Новое сообщение")}};
  }
  if (type == "friend_request") {
    return json{{"kind", "friend-request"},
                {"username", json_text(payload, "username").value_or("")},
                {"body", "Хочет добавить вас в друзья"}};
  }
  if (type == "friend_playing") {
    return json{{"kind", "friend-playing"},
                {"username", json_text(payload, "username").value_or("Друг")},
                {"serverName", json_text(payload, "serverName").value_or("сервере")}};
  }
  return std::nullopt;
}

void handle_friends_alert(const FriendsAlertTargets& targets, FriendsAlert alert) {
  const std::string type = json_text(alert, "type").value_or("");
  if (type == "sync") {
    if (auto unread = count_of(json_member(alert, "unread"))) {
      if (targets.store_unread) targets.store_unread(*unread);
      if (targets.update_badge) targets.update_badge(*unread);
    }
  }
  const bool enabled = targets.notifications_enabled && targets.notifications_enabled();
  if (enabled) {
    if (auto notification = notification_for_alert(alert)) {
      bool held_back = false;
      // The sender is compared without regard to ASCII case, so a message from "Ann" is held back
      // while "ann" is the focused conversation.
      if (type == "dm" && targets.dm_context) {
        const auto context = targets.dm_context();
        held_back = context && equal_ignoring_ascii_case(*context, dm_alert_sender(alert));
      }
      if (!held_back && targets.dispatch) targets.dispatch(*notification);
    }
  }
  // Runs even when the toast was held back or notifications are off.
  if (targets.emit_alert) targets.emit_alert(alert);
}

PageSyncGate::PageSyncGate(MonotonicNow now) : now_(std::move(now)) {}

bool PageSyncGate::pass(const FriendsAlert& alert) {
  if (json_text(alert, "type").value_or("") != "sync") return true;
  const auto at = now_();
  std::lock_guard lock(mutex_);
  // The whole alert must equal the last one that passed. last_at_ moves only when an alert passes,
  // so with identical counts a sync at 30 s is dropped and one at 61 s passes, however many were
  // dropped in between.
  if (last_ && *last_ == alert && at - last_at_ < kRepeatAfter) return false;
  last_ = alert;
  last_at_ = at;
  return true;
}

DmNotifyContext dm_notify_context_of(const json& opts) {
  const json* focused = json_member(opts, "chatFocused");
  DmNotifyContext context;
  context.focused = focused && focused->is_boolean() && focused->get<bool>();
  // An unfocused page reports no peer, whatever names it sent.
  if (!context.focused) return context;
  const json* name = json_member(opts, "username");
  if (!name) name = json_member(opts, "peer");
  if (name && name->is_string() && !name->get_ref<const std::string&>().empty()) {
    context.peer = name->get<std::string>();
  }
  return context;
}

std::uint32_t badge_count_of(const json& opts) {
  for (const char* key : {"dmUnread", "count", "dm"}) {
    // The first key present decides: {"dmUnread": "3", "count": 5} gives 0, not 5.
    if (const json* value = json_member(opts, key)) return count_of(value).value_or(0);
  }
  return 0;
}

}  // namespace veldoran::core
