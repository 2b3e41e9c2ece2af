// The site fake's friends demo: the data a player with friends sees (see site_fake.h).
#include <chrono>

#include <nlohmann/json.hpp>

#include "tests/fakes/lib/site_fake.h"

namespace veldoran::fakes {

// Instead of a live board, this scripts fixed answers: the friend list, the messages summary and
// the one conversation with Alex. Every time is an offset from the moment of the call, so the ages
// shown stay the same on each run.
void SiteFake::enable_friends_demo() {
  using nlohmann::json;
  // Milliseconds since the epoch; the offsets below subtract from it, e.g. now - 600000 is ten
  // minutes ago and now - 3600000 an hour ago.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Reused as the listed friend and as the conversation's peerOnline, so both show the same
  // status.
  const json alex{{"username", "Alex"}, {"online", true}, {"label", "В сети"}};
  set_friends_answer(json{
      {"friends", json::array({alex, {{"username", "Borya"}, {"launcherLastSeen", now - 600000}}})},
      {"incoming", json::array({{{"id", 5}, {"username", "Vika"}, {"createdAt", now - 3600000}}})},
      {"outgoing",
       json::array()}}.dump());
  // The total of one unread matches the single conversation's own unread count.
  set_messages_answer(json{{"unread", 1},
                           {"conversations", json::array({{{"username", "Alex"},
                                                           {"unread", 1},
                                                           {"lastAt", now - 60000},
                                                           {"lastMessage", "Го на сервер?"}}})}}
                          .dump());
  // Oldest first by id. Of the viewer's own messages, id 2 carries delivered and read times, while
  // id 4 carries only a delivered time.
  const json messages = json::array({
      {{"id", 1},
       {"mine", false},
       {"body", "Привет! Глянь https://example.org/guide)."},
       {"createdAt", now - 600000}},
      {{"id", 2},
       {"mine", true},
       {"body", ":vn_gg:"},
       {"createdAt", now - 500000},
       {"deliveredAt", now - 490000},
       {"readAt", now - 480000}},
      {{"id", 3},
       {"mine", false},
       {"body", "🎮 Alex приглашает тебя на сервер grief в «GRIEF · Classic»"},
       {"createdAt", now - 120000}},
      {{"id", 4},
       {"mine", true},
       {"body", "Уже захожу <b>!</b>"},
       {"createdAt", now - 60000},
       {"deliveredAt", now - 59000}},
  });
  script_always(
      "GET", "/api/friends/messages/Alex",
      {.body = json{{"messages", messages}, {"peerOnline", alex}, {"peerTyping", false}}.dump()});
}

}  // namespace veldoran::fakes
