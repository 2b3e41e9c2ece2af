// The friends of one player as the site fake keeps them in its demo mode: friends with their
// presence, requests both ways and the conversations, changed by the player's requests the way
// the site changes them. Answers have the site's shapes (status and body):
//
//   friends()                 {friends: [{username, presence…}], incoming: [{id, username,
//                              createdAt}], outgoing: [{id, username, createdAt}]}
//   conversations()           {unread, conversations: [{username, unread, lastAt, lastMessage}]},
//                              the newest first
//   thread(peer)              {messages: [{id, mine, body, createdAt[, deliveredAt][, readAt]}],
//                              peerOnline, peerTyping: false}
//   search(query)             {results: [{username, status ("available", "incoming", "pending"),
//                              requestId?}]}: the site's players that are not friends yet
//   request(viewer, name)     an outgoing request (one from them instead makes friends) → {ok}
//   accept(id)                the incoming request's player becomes a friend → {ok}
//   decline(id)               an incoming or outgoing request goes → {ok}
//   remove(name)              the friend goes; the conversation stays → {ok}
//   send(peer, body)          the player's message ends the conversation → {ok, message}
//   read(peer)                the peer's messages are read: the conversation's unread is 0
//   deliver()                 every message to the player counts as delivered
//
// Refusals are {error} with the site's status (404 unknown, 403 not a friend, 409 already done,
// 400 bad input). Names compare ignoring ASCII letter case. Not thread-safe: the owner
// serialises calls.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace veldoran::fakes {

struct BoardAnswer {
  int status = 200;
  nlohmann::json body;
};

class FriendsBoard {
 public:
  // A server as the site's list of servers names it: its id, name and mode (may be empty).
  struct Server {
    std::string id;
    std::string name;
    std::string mode;
  };

  // The seeded circle, its times before `now_ms`: the friends "Alex" (online) and "Borya" (seen
  // ten minutes ago), requests from "Vika" (id 5) and "Gleb" (id 6), "Dasha" not yet known,
  // and a conversation with Alex: a link, a sticker, read and delivered marks and an unread
  // game invite to `invited` in the sentence the site sends, "🎮 Alex приглашает тебя на сервер
  // <id> в «<name> · <mode>»" («<name>» alone without a mode).
  FriendsBoard(std::int64_t now_ms, const Server& invited);

  nlohmann::json friends() const;
  nlohmann::json conversations() const;
  BoardAnswer thread(const std::string& peer) const;
  nlohmann::json search(const std::string& query) const;

  BoardAnswer request(const std::string& viewer, const std::string& name, std::int64_t now_ms);
  BoardAnswer accept(const std::string& request_id);
  BoardAnswer decline(const std::string& request_id);
  BoardAnswer remove(const std::string& name);
  BoardAnswer send(const std::string& peer, const nlohmann::json& body, std::int64_t now_ms);
  BoardAnswer read(const std::string& peer, std::int64_t now_ms);
  BoardAnswer deliver(std::int64_t now_ms);

 private:
  struct Request {
    std::int64_t id = 0;
    std::string username;
    std::int64_t created_at = 0;
  };
  struct Message {
    std::int64_t id = 0;
    bool mine = false;
    std::string body;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> delivered_at;
    std::optional<std::int64_t> read_at;
  };

  // The site's spelling of `name`, when it is one of its players.
  std::optional<std::string> player(const std::string& name) const;
  bool is_friend(const std::string& name) const;
  static std::optional<Request> take(std::vector<Request>& list, const std::string& id);
  nlohmann::json entry(const std::string& name) const;

  std::map<std::string, nlohmann::json> players_;  // name → presence
  std::vector<std::string> friends_;
  std::vector<Request> incoming_;
  std::vector<Request> outgoing_;
  std::map<std::string, std::vector<Message>> threads_;  // peer → messages, oldest first
  std::int64_t next_request_id_ = 7;
  std::int64_t next_message_id_ = 1;
};

}  // namespace veldoran::fakes
