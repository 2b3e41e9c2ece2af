// The friends background poller: while the launcher runs, a thread asks the site every two
// seconds for the player's conversations, friends and friends in game, and turns what it has
// not announced before into `FriendsAlert` objects for a sink. It also tells the site, at most
// once a minute, that unread messages have reached this device.
//
// The thread keeps one HTTP client for as long as it runs: a poll reuses the connection the
// last one left open, instead of a TLS handshake (and a parse of the system's CA bundle) for
// each of its requests. Each poll takes the settings once, for all its requests, and reads
// the file only when it may have changed (`SettingsReader`).
//
// Alerts (JSON objects, keys in ascending order):
//   {type: "dm", unread, preview, payload: {username, from, lastMessage}}
//   {type: "friend_request", incomingCount, payload: {username[, requestId]}}
//   {type: "friend_playing", playing: the site's entry, payload: {username, serverName}}
//   {type: "sync", unread, incomingCount, playingCount}   once per poll, last
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/net/http.h"
#include "core/net/sleeper.h"
#include "core/settings/settings_reader.h"

namespace veldoran::core {

using FriendsAlert = nlohmann::json;
// Called on the poller's thread, once per alert, in the poller's order.
using FriendsAlertSink = std::function<void(FriendsAlert)>;
using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

// What the poll loop remembers between polls. Only an empty session resets what was seen.
struct FriendsPollerState {
  std::set<std::string> seen_dm_keys;
  std::set<std::string> seen_request_keys;
  std::set<std::string> seen_playing_keys;
  bool primed = false;
  std::chrono::steady_clock::time_point last_deliver;
  SettingsReader settings;
};

// Fresh state at `start`: the first delivery notice is not held back.
FriendsPollerState make_friends_poller_state(std::chrono::steady_clock::time_point start);

// The dedupe keys of one site entry.
std::string conversation_key(const nlohmann::json& conversation);
std::string request_key(const nlohmann::json& request);
std::string playing_key(const nlohmann::json& playing);

// One poll: takes the settings (through `state.settings`), asks the site (messages, friends,
// playing; one after another, three tries each), sends the delivery notice when due and hands the
// alerts to `sink`. Signed out: the state is reset and nothing is requested or announced. A
// settings file that cannot be read skips the poll: nothing is requested, and the state stays. The
// requests go through `client` when one is given (the poller's own), else each builds its own.
void friends_bg_cycle(FriendsPollerState& state, const std::filesystem::path& settings_path,
                      const FriendsAlertSink& sink, const MonotonicNow& now,
                      const Sleeper& retry_sleep = real_sleeper(),
                      const std::shared_ptr<http::Client>& client = nullptr);

// The poller thread: "veldoran-friends-bg" in the logs (the kernel keeps 15 bytes of it).
// `start` spawns it, `stop` (and the destructor) asks it to end and joins it; a poll that is
// running finishes first.
class FriendsPoller {
 public:
  struct Options {
    std::filesystem::path settings_path;
    FriendsAlertSink sink;
    std::chrono::milliseconds interval{2000};
    MonotonicNow now = [] { return std::chrono::steady_clock::now(); };
    Sleeper retry_sleep = real_sleeper();
  };

  explicit FriendsPoller(Options options);
  ~FriendsPoller();
  FriendsPoller(const FriendsPoller&) = delete;
  FriendsPoller& operator=(const FriendsPoller&) = delete;

  // False (logged as "friends-bg: spawn failed") when the thread cannot be created.
  bool start();
  void stop();
  bool running() const { return thread_.joinable(); }
  // The poll loop itself, for a thread that someone else owns: polls every `interval` until
  // `stop` asks it to end.
  void run(std::stop_token stop);

 private:
  Options options_;
  std::jthread thread_;
};

}  // namespace veldoran::core
