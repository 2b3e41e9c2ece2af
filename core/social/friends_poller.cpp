/*
 * Polls the site for messages, friend requests and friends in game, and turns what it finds into
 * alerts for a sink. `friends_bg_cycle` is one pass over a `FriendsPollerState` that persists
 * between passes. That state remembers the keys already announced, whether the first pass has run,
 * and when messages were last marked delivered. `FriendsPoller` owns the thread that creates this
 * state, keeps one HTTP client, and calls the cycle after each interval until stopped. The key
 * functions give each item an identity, so the same item is announced once.
 */
#include "core/social/friends_poller.h"

#include <pthread.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/common/utilities.h"
#include "core/settings/settings.h"
#include "core/site/api_client.h"
#include "core/social/friends_api.h"

namespace veldoran::core {
namespace {

using nlohmann::json;

constexpr std::string_view kThreadName = "veldoran-friends-bg";
constexpr std::string_view kNewMessageText = "Новое сообщение";
constexpr std::string_view kServerFallback = "сервере";
// Minimum gap between two "delivered" marks sent to the site.
constexpr auto kDeliverEvery = std::chrono::seconds(60);

std::string text_or_empty(const json& entry, std::string_view key) {
  return json_text(entry, key).value_or("");
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::optional<std::uint64_t> non_negative(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

const json& array_or_empty(const json* value) {
  static const json empty = json::array();
  return value && value->is_array() ? *value : empty;
}

// `unread` may be a boolean or a count. True, or a count above zero, means unread; any other type
// means read.
bool has_unread(const json& conversation) {
  const json* unread = json_member(conversation, "unread");
  if (!unread) return false;
  if (unread->is_boolean()) return unread->get<bool>();
  if (unread->is_number_unsigned()) return unread->get<std::uint64_t>() > 0;
  if (unread->is_number_integer()) return unread->get<std::int64_t>() > 0;
  return false;
}

std::string server_name_of(const json& entry) {
  const json* name = json_member(entry, "serverName");
  if (!name) name = json_member(entry, "server");
  // Falls back to `server` when `serverName` is absent, and to the generic word when the chosen
  // value is not text.
  return name && name->is_string() ? name->get<std::string>() : std::string(kServerFallback);
}

json dm_alert(const json& conversation, std::uint64_t unread) {
  const std::string name = text_or_empty(conversation, "username");
  const std::string preview =
      json_text(conversation, "lastMessage").value_or(std::string(kNewMessageText));
  return json{{"type", "dm"},
              {"unread", unread},
              {"preview", preview},
              {"payload", {{"username", name}, {"from", name}, {"lastMessage", preview}}}};
}

json request_alert(const json& request, std::size_t incoming, bool with_id) {
  json payload{{"username", text_or_empty(request, "username")}};
  if (with_id) {
    const json* id = json_member(request, "id");
    // Only first-pass request alerts carry the id; a request without one gets null.
    payload["requestId"] = id ? *id : json(nullptr);
  }
  return json{{"type", "friend_request"}, {"incomingCount", incoming}, {"payload", payload}};
}

json playing_alert(const json& entry) {
  return json{
      {"type", "friend_playing"},
      {"playing", entry},
      {"payload",
       {{"username", text_or_empty(entry, "username")}, {"serverName", server_name_of(entry)}}}};
}

// A failed request counts as missing: the poll goes on with the empty value.
json answer_or_empty(Result<json> answer) {
  return answer ? std::move(*answer) : json::object();
}

void name_this_thread() {
  // The kernel keeps at most 15 bytes of a thread name.
  const std::string short_name(kThreadName.substr(0, 15));
  pthread_setname_np(pthread_self(), short_name.c_str());
}

}  // namespace

FriendsPollerState make_friends_poller_state(std::chrono::steady_clock::time_point start) {
  FriendsPollerState state;
  const auto epoch = std::chrono::steady_clock::time_point{};
  // Backdates the last mark by one period, so the first pass with unread messages may mark them
  // delivered at once. For example, a start 100 s after the clock's zero gives 40 s, and a pass at
  // 102 s sees 62 s ≥ 60 s. A start under 60 s is clamped to the clock's zero rather than going
  // before it.
  state.last_deliver = start - epoch >= kDeliverEvery ? start - kDeliverEvery : epoch;
  return state;
}

std::string conversation_key(const json& conversation) {
  std::uint64_t at = 0;
  if (const json* last = json_member(conversation, "lastAt")) {
    if (last->is_number_unsigned()) {
      at = last->get<std::uint64_t>();
    } else if (last->is_number_integer()) {
      // A negative time keeps its two's-complement bits, as the site's own key does.
      at = static_cast<std::uint64_t>(last->get<std::int64_t>());
    }
  }
  // Keyed by name and last message time, so "ann" at 42 gives "ann:42", and a newer message in the
  // same conversation makes a new key.
  return text_or_empty(conversation, "username") + ":" + std::to_string(at);
}

std::string request_key(const json& request) {
  const json* stamp = json_member(request, "createdAt");
  if (!stamp) stamp = json_member(request, "id");
  // The stamp is its JSON text, so a string stamp keeps its quotes. With neither field present,
  // the key ends in ":".
  return text_or_empty(request, "username") + ":" + (stamp ? stamp->dump() : std::string());
}

std::string playing_key(const json& playing) {
  const auto started = non_negative(json_member(playing, "startedAt"));
  // A missing or negative start time counts as 0.
  return text_or_empty(playing, "username") + ":" + std::to_string(started.value_or(0));
}

void friends_bg_cycle(FriendsPollerState& state, const std::filesystem::path& settings_path,
                      const FriendsAlertSink& sink, const MonotonicNow& now,
                      const Sleeper& retry_sleep, const std::shared_ptr<http::Client>& client) {
  const auto read = state.settings.load(settings_path);
  if (!read) {
    // No sign-out: what was seen stays, and the next poll reads the file again.
    spdlog::debug("friends-bg: poll skipped error={}", read.error().text());
    return;
  }
  const Settings& settings = *read;
  // When signed out, all memory of announced items is dropped and the state is unprimed, so after
  // the next sign-in everything current is announced again.
  if (trim_ascii(settings.session_cookie).empty()) {
    state.seen_dm_keys.clear();
    state.seen_request_keys.clear();
    state.seen_playing_keys.clear();
    state.primed = false;
    return;
  }
  auto get = [&](std::string path) {
    return friends_site_request(settings, "GET", std::move(path), std::nullopt, retry_sleep,
                                client);
  };
  auto messages_answer = get("/api/friends/messages");
  auto friends_answer = get("/api/friends");
  auto playing_answer = get("/api/friends/playing");
  // The pass is abandoned, with no sync, only when all three requests fail. A single failure reads
  // as {}, so its counts are 0 and its lists are empty for this pass.
  if (!messages_answer && !friends_answer && !playing_answer) return;
  const json messages = answer_or_empty(std::move(messages_answer));
  const json friends = answer_or_empty(std::move(friends_answer));
  const json playing_answer_body = answer_or_empty(std::move(playing_answer));

  const std::uint64_t unread = non_negative(json_member(messages, "unread")).value_or(0);
  const json& conversations = array_or_empty(json_member(messages, "conversations"));
  const json* incoming = json_member(friends, "incoming");
  // The site may name the list either way; `incoming` wins when both are present.
  if (!incoming) incoming = json_member(friends, "incomingRequests");
  const json& requests = array_or_empty(incoming);
  std::set<std::string> friend_names;
  for (const json& entry : array_or_empty(json_member(friends, "friends"))) {
    // Names are lowered in ASCII so that membership ignores case. Players who are not in the
    // friends list are dropped from the playing list.
    if (auto name = json_text(entry, "username")) friend_names.insert(ascii_lower(*name));
  }
  std::vector<json> playing;
  for (const json& entry : array_or_empty(json_member(playing_answer_body, "playing"))) {
    auto name = json_text(entry, "username");
    if (name && friend_names.contains(ascii_lower(*name))) playing.push_back(entry);
  }

  bool any_unread = unread > 0;
  for (const json& c : conversations) any_unread = any_unread || has_unread(c);
  // Marking delivered needs something unread and 60 s since the last success. A failure leaves
  // last_deliver unchanged, so the next pass tries again.
  if (any_unread && now() - state.last_deliver >= kDeliverEvery) {
    auto delivered = friends_site_request(settings, "POST", "/api/friends/messages/deliver",
                                          json::object(), retry_sleep, client);
    if (delivered) {
      state.last_deliver = now();
    } else {
      spdlog::warn("friends-bg: mark_delivered error={}", delivered.error().display());
    }
  }

  const std::size_t incoming_count = requests.size();
  auto announce = [&](std::set<std::string>& seen, std::string key, json alert) {
    // Every key is recorded. An alert goes to the sink only for a key not seen before, or for any
    // item on the first pass since sign-in.
    const bool fresh = seen.insert(std::move(key)).second;
    if (fresh || !state.primed) sink(std::move(alert));
  };
  // A primed pass announces requests before messages and sends request alerts without the id. The
  // first pass puts messages first and includes the request id.
  if (state.primed) {
    for (const json& r : requests) {
      announce(state.seen_request_keys, request_key(r), request_alert(r, incoming_count, false));
    }
    for (const json& c : conversations) {
      if (has_unread(c)) announce(state.seen_dm_keys, conversation_key(c), dm_alert(c, unread));
    }
    for (const json& p : playing) {
      announce(state.seen_playing_keys, playing_key(p), playing_alert(p));
    }
  } else {
    for (const json& c : conversations) {
      if (has_unread(c)) announce(state.seen_dm_keys, conversation_key(c), dm_alert(c, unread));
    }
    for (const json& r : requests) {
      announce(state.seen_request_keys, request_key(r), request_alert(r, incoming_count, true));
    }
    for (const json& p : playing) {
      announce(state.seen_playing_keys, playing_key(p), playing_alert(p));
    }
    state.primed = true;
  }
  // The sync closes every pass that got this far, even when nothing new was announced.
  sink(json{{"type", "sync"},
            {"unread", unread},
            {"incomingCount", incoming_count},
            {"playingCount", playing.size()}});
}

FriendsPoller::FriendsPoller(Options options) : options_(std::move(options)) {}

FriendsPoller::~FriendsPoller() {
  stop();
}

bool FriendsPoller::start() {
  if (thread_.joinable()) return true;
  try {
    thread_ = std::jthread([this](std::stop_token stop) {
      name_this_thread();
      run(std::move(stop));
    });
  } catch (const std::system_error& e) {
    spdlog::error("friends-bg: spawn failed error={}", e.what());
    return false;
  }
  return true;
}

void FriendsPoller::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void FriendsPoller::run(std::stop_token stop) {
  spdlog::debug("{} started", kThreadName);
  FriendsPollerState state = make_friends_poller_state(options_.now());
  const std::shared_ptr<http::Client> client = kept_http_client();
  // The first cycle runs only after one interval. The loop ends once the wait reports a stop
  // request.
  while (!wait_unless_stopped(stop, options_.interval)) {
    // A throw inside a cycle is logged and the next interval proceeds, so one bad answer does not
    // end the thread.
    try {
      friends_bg_cycle(state, options_.settings_path, options_.sink, options_.now,
                       options_.retry_sleep, client);
    } catch (const std::exception& e) {
      spdlog::error("{} poll failed error={}", kThreadName, e.what());
    }
  }
  spdlog::debug("{} ended", kThreadName);
}

}  // namespace veldoran::core
