#include "core/social/notification_dispatch.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/common/utilities.h"
#include "core/site/api_client.h"

namespace veldoran::core {
namespace {

using nlohmann::json;

constexpr auto kDuplicateWindow = std::chrono::seconds(3);
constexpr auto kBatchGap = std::chrono::milliseconds(1400);

// `primary` when the notification has it as text, else `secondary`, else nothing.
std::optional<std::string> text_of(const json& notification, std::string_view primary,
                                   std::string_view secondary = {}) {
  if (auto first = json_text(notification, primary)) return first;
  if (!secondary.empty()) return json_text(notification, secondary);
  return std::nullopt;
}

// The server named by a "name на server" text.
std::string server_from_text(const std::string& text) {
  constexpr std::string_view separator = " на ";
  const auto at = text.find(separator);
  if (at == std::string::npos) return "сервере";
  const auto start = at + separator.size();
  const auto next = text.find(separator, start);
  return std::string(trim_ascii(std::string_view(text).substr(
      start, next == std::string::npos ? std::string::npos : next - start)));
}

}  // namespace

std::string lower_case(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return low(x) == low(y);
         });
}

std::string percent_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

json build_toast_payload(const json& notification) {
  const std::string kind_in = json_text(notification, "kind").value_or("dm");
  const std::string name = text_of(notification, "username", "from").value_or("Друг");
  const std::string text(trim_ascii(text_of(notification, "preview", "body").value_or("")));
  const std::string title = json_text(notification, "title").value_or("");

  const std::string request_probe = lower_case(text + " " + title);
  const bool is_request = kind_in == "friend-request" ||
                          request_probe.find("добавить") != std::string::npos ||
                          request_probe.find("заявк") != std::string::npos;
  const bool is_playing = !is_request && (kind_in == "friend-playing" ||
                                          lower_case(text).find("играет") != std::string::npos);

  json payload;
  payload["username"] = name;
  if (is_request) {
    payload["kind"] = "friend-request";
    payload["line2"] = "";
    payload["line3"] = "хочет добавить вас в друзья";
  } else if (is_playing) {
    payload["kind"] = "friend-playing";
    auto server = json_text(notification, "serverName");
    payload["line2"] = server ? *server : server_from_text(text);
    payload["line3"] = "играет в";
  } else {
    payload["kind"] = "dm";
    payload["line2"] = text.empty() ? std::string("Новое сообщение") : text;
    payload["line3"] = "написал вам";
  }
  payload["line3Muted"] = !is_request && !is_playing;
  payload["accent"] = is_request ? "#7dd3fc" : "#c9a254";
  payload["accent2"] = is_request ? "#bae6fd" : "#e8c878";
  payload["avatarUrl"] = std::string(kAvatarService) + "/avatar/" + percent_encode(name) + "/64";
  const json* actions = json_member(notification, "actions");
  payload["actions"] = actions ? *actions : json::array();
  return payload;
}

ToastRecord toast_record_of(const json& payload) {
  return {json_text(payload, "username").value_or(""), json_text(payload, "line2").value_or(""),
          json_text(payload, "line3").value_or(""), json_text(payload, "kind").value_or("dm")};
}

void ToastQueue::push(ToastRecord record) {
  std::lock_guard lock(mutex_);
  while (records_.size() >= kToastQueueLimit) records_.pop_front();
  records_.push_back(std::move(record));
}

std::optional<ToastRecord> ToastQueue::pop() {
  std::lock_guard lock(mutex_);
  if (records_.empty()) return std::nullopt;
  ToastRecord record = std::move(records_.front());
  records_.pop_front();
  return record;
}

void ToastQueue::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

std::vector<ToastRecord> ToastQueue::snapshot() const {
  std::lock_guard lock(mutex_);
  return {records_.begin(), records_.end()};
}

NotificationDispatcher::NotificationDispatcher(Hooks hooks) : hooks_(std::move(hooks)) {}

void NotificationDispatcher::set_surface(std::shared_ptr<ToastSurface> surface) {
  std::lock_guard lock(surface_mutex_);
  surface_ = std::move(surface);
}

void NotificationDispatcher::set_inapp_emitter(std::function<void(const json&)> emit) {
  std::lock_guard lock(surface_mutex_);
  emit_inapp_ = std::move(emit);
}

bool NotificationDispatcher::is_duplicate(std::string key) {
  const auto now = hooks_.now();
  std::lock_guard lock(guard_mutex_);
  if (last_key_ == key && now - last_key_at_ < kDuplicateWindow) return true;
  last_key_ = std::move(key);
  last_key_at_ = now;
  return false;
}

json NotificationDispatcher::dispatch(const json& notification) {
  if (!hooks_.notifications_enabled || !hooks_.notifications_enabled()) {
    return json{{"ok", false}, {"skipped", true}};
  }
  const std::string kind = json_text(notification, "kind").value_or("dm");
  const std::string name = text_of(notification, "username", "from").value_or("");
  if ((kind == "dm" || kind.empty()) && !name.empty() && hooks_.dm_context) {
    const auto context = hooks_.dm_context();
    if (context && equal_ignoring_ascii_case(*context, name)) {
      return json{{"ok", false}, {"suppressed", true}};
    }
  }
  const json payload = build_toast_payload(notification);
  const json native{{"ok", true}, {"mode", "native-win32"}};

  std::shared_ptr<ToastSurface> surface;
  std::function<void(const json&)> emit_inapp;
  {
    std::lock_guard lock(surface_mutex_);
    surface = surface_;
    emit_inapp = emit_inapp_;
  }
  if (surface && surface->ensure_started()) {
    ToastRecord record = toast_record_of(payload);
    if (is_duplicate(record.kind + "|" + lower_case(record.name) + "|" + record.line3)) {
      return native;
    }
    queue_.push(std::move(record));
    // The window, once it exists, pulls the queue; while it is still being created the record
    // waits for its first show. Nobody waits here: the caller may be the main loop itself.
    if (surface->ready()) {
      surface->show_next();
      return native;
    }
    if (surface->available()) return native;
  }
  if (hooks_.quitting && hooks_.quitting()) return native;
  if (emit_inapp) emit_inapp(payload);
  return json{{"ok", true}, {"mode", "inapp-fallback"}};
}

void show_notification_batch(NotificationDispatcher& dispatcher,
                             const std::vector<json>& notifications, const Sleeper& sleep) {
  const std::size_t count = std::min<std::size_t>(notifications.size(), 3);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) sleep(kBatchGap);
    (void)dispatcher.dispatch(notifications[i]);
  }
}

std::vector<json> sample_notifications() {
  return {
      json{{"username", "Тест"}, {"preview", "Привет! Проверка уведомления"}, {"kind", "dm"}},
      json{{"username", "ТестДруг"},
           {"body", "Хочет добавить вас в друзья"},
           {"kind", "friend-request"}},
      json{{"username", "Steve"}, {"serverName", "Приключения"}, {"kind", "friend-playing"}},
  };
}

}  // namespace veldoran::core
