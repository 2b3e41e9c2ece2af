/*
 * Keeps one player's friends, requests and conversations in memory and turns each call into a
 * status and a JSON body the way the site answers. The constructor seeds players, friends, two
 * incoming requests and a thread with Alex. Lookups go through `player` to get the stored spelling
 * of a name, so case-different input still reaches the same map keys. Mutating calls (`request`,
 * `accept`, `decline`, `remove`, `send`, `read`, `deliver`) change the vectors and maps that
 * `friends`, `conversations`, `thread` and `search` read back, so a test sees its own changes on
 * the next read.
 */
#include "tests/fakes/lib/friends_board.h"

#include <algorithm>

namespace veldoran::fakes {
namespace {

using Json = nlohmann::json;

// Only ASCII A–Z are folded, so Cyrillic or other non-ASCII letters must match exactly.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool same_name(const std::string& a, const std::string& b) {
  return lower(a) == lower(b);
}

// Strips spaces, tabs, CR and LF at both ends; an all-blank string becomes empty, which callers
// treat as missing input.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

BoardAnswer refuse(int status, const char* error) {
  return {status, Json{{"error", error}}};
}

const Json kOk{{"ok", true}};

}  // namespace

// Message ids start at 1, so the four seeded messages take ids 1–4 and the first `send` gets 5.
// Request ids 5 and 6 are seeded here, and new outgoing requests continue from `next_request_id_`
// (7), so incoming and outgoing ids never collide.
FriendsBoard::FriendsBoard(std::int64_t now_ms, const Server& invited) {
  constexpr std::int64_t kMinute = 60000;
  const Json online{{"online", true}, {"label", "В сети"}};
  players_ = {
      {"Alex", online},
      {"Borya", {{"launcherLastSeen", now_ms - 10 * kMinute}, {"label", "Не в сети"}}},
      {"Vika", {{"inBackground", true}, {"label", "Лаунчер запущен"}}},
      {"Gleb", {{"lastSeenAt", now_ms - 180 * kMinute}, {"label", "Не в сети"}}},
      {"Dasha", online},
  };
  friends_ = {"Alex", "Borya"};
  incoming_ = {{5, "Vika", now_ms - 60 * kMinute}, {6, "Gleb", now_ms - 120 * kMinute}};
  auto& alex = threads_["Alex"];
  // `delivered` and `read` are seconds after the message's own time. For example, the first call
  // puts the message at now − 10 min, delivered 1 s later and read 30 s later.
  auto seed = [&](bool mine, std::string body, std::int64_t minutes_ago,
                  std::optional<std::int64_t> delivered, std::optional<std::int64_t> read) {
    const std::int64_t at = now_ms - minutes_ago * kMinute;
    alex.push_back({next_message_id_++, mine, std::move(body), at,
                    delivered ? std::optional(at + *delivered * 1000) : std::nullopt,
                    read ? std::optional(at + *read * 1000) : std::nullopt});
  };
  seed(false, "Привет! Глянь https://example.org/guide).", 10, 1, 30);
  seed(true, ":vn_gg:", 8, 10, 20);
  seed(true, "Скоро буду, жди!", 3, 1, std::nullopt);
  // With an empty mode the title is the name alone, e.g. «Lobby»; otherwise it is «Lobby ·
  // Survival».
  const std::string title =
      invited.mode.empty() ? invited.name : invited.name + " · " + invited.mode;
  // This invite comes from the peer and has no read mark, so `conversations` reports one unread
  // message for Alex from the start.
  seed(false, "🎮 Alex приглашает тебя на сервер " + invited.id + " в «" + title + "»", 1,
       std::nullopt, std::nullopt);
}

// A linear scan is used because the map key cannot be looked up case-insensitively; the stored
// spelling is returned so later `find` calls on `players_` and `threads_` hit.
std::optional<std::string> FriendsBoard::player(const std::string& name) const {
  for (const auto& [known, presence] : players_) {
    if (same_name(known, name)) return known;
  }
  return std::nullopt;
}

bool FriendsBoard::is_friend(const std::string& name) const {
  return std::any_of(friends_.begin(), friends_.end(),
                     [&](const std::string& f) { return same_name(f, name); });
}

// Exact-name lookup: callers pass the stored spelling. The presence fields are merged beside
// "username".
Json FriendsBoard::entry(const std::string& name) const {
  Json out{{"username", name}};
  if (auto it = players_.find(name); it != players_.end()) out.update(it->second);
  return out;
}

Json FriendsBoard::friends() const {
  Json friends = Json::array();
  for (const auto& name : friends_) friends.push_back(entry(name));
  auto requests = [](const std::vector<Request>& list) {
    Json out = Json::array();
    for (const auto& r : list) {
      out.push_back({{"id", r.id}, {"username", r.username}, {"createdAt", r.created_at}});
    }
    return out;
  };
  return {
      {"friends", friends}, {"incoming", requests(incoming_)}, {"outgoing", requests(outgoing_)}};
}

// Unread counts only the peer's messages with no read mark. `total` sums those counts over every
// thread. Empty threads are left out.
Json FriendsBoard::conversations() const {
  struct Row {
    std::int64_t last_at;
    Json json;
  };
  std::vector<Row> rows;
  std::int64_t total = 0;
  for (const auto& [peer, messages] : threads_) {
    if (messages.empty()) continue;
    const auto unread = std::count_if(messages.begin(), messages.end(),
                                      [](const Message& m) { return !m.mine && !m.read_at; });
    total += unread;
    const Message& last = messages.back();
    rows.push_back({last.created_at,
                    {{"username", peer},
                     {"unread", unread},
                     {"lastAt", last.created_at},
                     {"lastMessage", last.body}}});
  }
  // Newest last message first; a stable sort keeps ties in the map's name order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.last_at > b.last_at; });
  Json list = Json::array();
  for (auto& row : rows) list.push_back(std::move(row.json));
  return {{"unread", total}, {"conversations", list}};
}

BoardAnswer FriendsBoard::thread(const std::string& peer) const {
  const auto name = player(peer);
  if (!name) return refuse(404, "Игрок не найден");
  Json messages = Json::array();
  // A known player with no thread yet gets 200 and an empty list, not 404.
  if (auto it = threads_.find(*name); it != threads_.end()) {
    for (const auto& m : it->second) {
      Json message{{"id", m.id}, {"mine", m.mine}, {"body", m.body}, {"createdAt", m.created_at}};
      if (m.delivered_at) message["deliveredAt"] = *m.delivered_at;
      if (m.read_at) message["readAt"] = *m.read_at;
      messages.push_back(std::move(message));
    }
  }
  return {200, {{"messages", messages}, {"peerOnline", entry(*name)}, {"peerTyping", false}}};
}

Json FriendsBoard::search(const std::string& query) const {
  const std::string q = lower(trimmed(query));
  Json results = Json::array();
  // A blank query returns no results rather than every player.
  if (q.empty()) return {{"results", results}};
  auto request_of = [](const std::vector<Request>& list, const std::string& name) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const Request& r) { return r.username == name; });
    return it == list.end() ? std::optional<std::int64_t>() : it->id;
  };
  for (const auto& [name, presence] : players_) {
    // Matching is a substring test on lowercased names, so "le" finds both Alex and Gleb; current
    // friends are always left out.
    if (lower(name).find(q) == std::string::npos || is_friend(name)) continue;
    Json result{{"username", name}, {"status", "available"}};
    // An incoming request wins over an outgoing one when both exist for the same name.
    if (auto id = request_of(incoming_, name)) {
      result["status"] = "incoming";
      result["requestId"] = *id;
    } else if (auto sent = request_of(outgoing_, name)) {
      result["status"] = "pending";
      result["requestId"] = *sent;
    }
    results.push_back(std::move(result));
  }
  return {{"results", results}};
}

BoardAnswer FriendsBoard::request(const std::string& viewer, const std::string& name,
                                  std::int64_t now_ms) {
  // The checks run in order: blank name 400, self 400, unknown 404, already a friend 409, already
  // asked 409. The first failing check decides the answer.
  const std::string wanted = trimmed(name);
  if (wanted.empty()) return refuse(400, "Укажите ник");
  if (same_name(wanted, viewer)) return refuse(400, "Нельзя добавить себя");
  const auto known = player(wanted);
  if (!known) return refuse(404, "Игрок не найден");
  if (is_friend(*known)) return refuse(409, "Уже в друзьях");
  auto by_name = [&](const Request& r) { return r.username == *known; };
  if (std::any_of(outgoing_.begin(), outgoing_.end(), by_name)) {
    return refuse(409, "Заявка уже отправлена");
  }
  // Two players asking each other are friends.
  if (auto it = std::find_if(incoming_.begin(), incoming_.end(), by_name); it != incoming_.end()) {
    // Accepting the other player's request by its id removes it from `incoming_` and adds the
    // friend, so no outgoing request is left behind.
    return accept(std::to_string(it->id));
  }
  outgoing_.push_back({next_request_id_++, *known, now_ms});
  return {200, kOk};
}

std::optional<FriendsBoard::Request> FriendsBoard::take(std::vector<Request>& list,
                                                        const std::string& id) {
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const Request& r) { return std::to_string(r.id) == id; });
  if (it == list.end()) return std::nullopt;
  Request found = *it;
  list.erase(it);
  return found;
}

BoardAnswer FriendsBoard::accept(const std::string& request_id) {
  auto request = take(incoming_, request_id);
  if (!request) return refuse(404, "Заявка не найдена");
  friends_.push_back(request->username);
  return {200, kOk};
}

BoardAnswer FriendsBoard::decline(const std::string& request_id) {
  // Incoming is searched first, and the search stops as soon as one list yields the id.
  if (!take(incoming_, request_id) && !take(outgoing_, request_id)) {
    return refuse(404, "Заявка не найдена");
  }
  return {200, kOk};
}

// Only the name leaves `friends_`; `threads_` keeps the conversation, which then still shows in
// `conversations`.
BoardAnswer FriendsBoard::remove(const std::string& name) {
  auto it = std::find_if(friends_.begin(), friends_.end(),
                         [&](const std::string& f) { return same_name(f, name); });
  if (it == friends_.end()) return refuse(404, "Игрок не в друзьях");
  friends_.erase(it);
  return {200, kOk};
}

BoardAnswer FriendsBoard::send(const std::string& peer, const nlohmann::json& body,
                               std::int64_t now_ms) {
  // A body that is not a JSON string is treated like an empty message and refused with 400.
  const std::string text = body.is_string() ? trimmed(body.get<std::string>()) : std::string();
  if (text.empty()) return refuse(400, "Пустое сообщение");
  const auto name = player(peer);
  if (!name) return refuse(404, "Игрок не найден");
  if (!is_friend(*name)) return refuse(403, "Писать можно только друзьям");
  // `operator[]` creates the thread on the first message to a friend who had none.
  auto& messages = threads_[*name];
  messages.push_back({next_message_id_++, true, text, now_ms, std::nullopt, std::nullopt});
  const Message& sent = messages.back();
  return {
      200,
      {{"ok", true},
       {"message", {{"id", sent.id}, {"mine", true}, {"body", sent.body}, {"createdAt", now_ms}}}}};
}

BoardAnswer FriendsBoard::read(const std::string& peer, std::int64_t now_ms) {
  const auto name = player(peer);
  // An unknown peer or a peer without a thread still answers 200 and changes nothing.
  auto it = name ? threads_.find(*name) : threads_.end();
  if (it != threads_.end()) {
    for (auto& m : it->second) {
      if (m.mine || m.read_at) continue;
      m.read_at = now_ms;
      // A message read before it was marked delivered gets the same time for both, so `readAt` is
      // never set without `deliveredAt`.
      if (!m.delivered_at) m.delivered_at = now_ms;
    }
  }
  return {200, kOk};
}

// Marks the peers' messages in every thread, not only one; the player's own messages are left as
// they are.
BoardAnswer FriendsBoard::deliver(std::int64_t now_ms) {
  for (auto& [peer, messages] : threads_) {
    for (auto& m : messages) {
      if (!m.mine && !m.delivered_at) m.delivered_at = now_ms;
    }
  }
  return {200, kOk};
}

}  // namespace veldoran::fakes
