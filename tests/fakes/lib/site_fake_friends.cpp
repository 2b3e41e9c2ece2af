// The site fake's friends routes. Without the demo the reads answer what the test stored
// (`set_friends_answer` …) and every change {ok: true}; with it, a live circle of friends
// (FriendsBoard) that the changes change. Either way a request without a live session is refused
// with 401, as the site does.
#include <chrono>
#include <functional>

#include <nlohmann/json.hpp>

#include "tests/fakes/lib/site_fake.h"

namespace veldoran::fakes {
namespace {

using Json = nlohmann::json;
using Handler = httplib::Server::Handler;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Json body_of(const httplib::Request& req) {
  auto body = Json::parse(req.body, nullptr, false);
  return body.is_object() ? body : Json::object();
}

// The request id as sent: a string, or a number written in decimal.
std::string request_id(const httplib::Request& req) {
  const Json body = body_of(req);
  const auto it = body.find("requestId");
  if (it == body.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->is_number_integer() ? it->dump() : std::string();
}

// The name a pattern route caught (the path arrives decoded).
std::string caught(const httplib::Request& req) {
  return req.matches.size() > 1 ? req.matches[1].str() : std::string();
}

// The first server the launcher shows of the site's list, named as the list names it.
FriendsBoard::Server first_shown_server(const Json& config) {
  const auto servers = config.find("servers");
  if (servers != config.end() && servers->is_array()) {
    for (const auto& server : *servers) {
      if (!server.is_object() || server.value("hiddenInLauncher", Json()) == true) continue;
      const auto text = [&](const char* key) {
        const auto it = server.find(key);
        return it != server.end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      if (!text("id").empty() && !text("name").empty()) {
        return {text("id"), text("name"), text("mode")};
      }
    }
  }
  return {"server", "Server", ""};
}

}  // namespace

void SiteFake::enable_friends_demo() {
  std::lock_guard lock(mutex_);
  friends_.emplace(now_ms(), first_shown_server(catalogue_.config));
}

void SiteFake::install_friends_routes() {
  auto& http = server_.http();
  using Live =
      std::function<BoardAnswer(FriendsBoard&, const httplib::Request&, const std::string& viewer)>;
  // `fixed` answers without the demo, `live` with it.
  auto route = [this](Handler fixed, Live live) -> Handler {
    return [this, fixed, live](const httplib::Request& req, httplib::Response& res) {
      const auto viewer = session_user(req);
      if (!viewer) return send_json(res, 401, {{"error", "Не авторизован"}});
      {
        std::lock_guard lock(mutex_);
        if (friends_) {
          const BoardAnswer answer = live(*friends_, req, *viewer);
          return send_json(res, answer.status, answer.body);
        }
      }
      fixed(req, res);
    };
  };
  auto stored = [this](const std::string* body) -> Handler {
    return [this, body](const httplib::Request&, httplib::Response& res) {
      std::string text;
      {
        std::lock_guard lock(mutex_);
        text = *body;
      }
      res.status = 200;
      res.set_content(text, "application/json");
    };
  };
  auto fixed = [](Json body) -> Handler {
    return [body](const httplib::Request&, httplib::Response& res) { send_json(res, 200, body); };
  };
  auto add = [&](const std::string& method, const std::string& path, Handler fallback, Live live) {
    Handler handler = wrap(method, path, route(std::move(fallback), std::move(live)));
    if (method == "GET") http.Get(path, handler);
    if (method == "POST") http.Post(path, handler);
    if (method == "DELETE") http.Delete(path, handler);
  };
  auto ok = [](FriendsBoard&, const httplib::Request&, const std::string&) {
    return BoardAnswer{200, Json{{"ok", true}}};
  };
  const Json done{{"ok", true}};

  add("GET", "/api/friends", stored(&friends_answer_),
      [](FriendsBoard& b, const httplib::Request&, const std::string&) {
        return BoardAnswer{200, b.friends()};
      });
  add("GET", "/api/friends/messages", stored(&messages_answer_),
      [](FriendsBoard& b, const httplib::Request&, const std::string&) {
        return BoardAnswer{200, b.conversations()};
      });
  // Nobody of the demo is in game: the stored answer either way.
  add("GET", "/api/friends/playing", stored(&playing_answer_),
      [this](FriendsBoard&, const httplib::Request&, const std::string&) {
        return BoardAnswer{200, Json::parse(playing_answer_, nullptr, false)};
      });
  add("GET", "/api/friends/search", fixed({{"results", Json::array()}}),
      [](FriendsBoard& b, const httplib::Request& req, const std::string&) {
        return BoardAnswer{200, b.search(req.get_param_value("q"))};
      });
  // Names arrive decoded: an escaped "/" inside one is still the one name.
  add("GET", "/api/friends/messages/(.+)", fixed({{"messages", Json::array()}}),
      [](FriendsBoard& b, const httplib::Request& req, const std::string&) {
        return b.thread(caught(req));
      });
  add("POST", "/api/friends/request", fixed(done),
      [](FriendsBoard& b, const httplib::Request& req, const std::string& viewer) {
        const Json name = body_of(req).value("username", Json());
        return b.request(viewer, name.is_string() ? name.get<std::string>() : "", now_ms());
      });
  add("POST", "/api/friends/accept", fixed(done),
      [](FriendsBoard& b, const httplib::Request& req, const std::string&) {
        return b.accept(request_id(req));
      });
  add("POST", "/api/friends/decline", fixed(done),
      [](FriendsBoard& b, const httplib::Request& req, const std::string&) {
        return b.decline(request_id(req));
      });
  // Before the conversation's own route, which would take "deliver" for a name.
  add("POST", "/api/friends/messages/deliver", fixed(done),
      [](FriendsBoard& b, const httplib::Request&, const std::string&) {
        return b.deliver(now_ms());
      });
  add("POST", "/api/friends/messages/([^/]*)", fixed(done),
      [](FriendsBoard& b, const httplib::Request& req, const std::string&) {
        return b.send(caught(req), body_of(req).value("body", Json()), now_ms());
      });
  add("POST", "/api/friends/messages/([^/]*)/read", fixed(done),
      [](FriendsBoard& b, const httplib::Request& req, const std::string&) {
        return b.read(caught(req), now_ms());
      });
  add("POST", "/api/friends/messages/([^/]*)/typing", fixed(done), ok);
  add("DELETE", "/api/friends/(.+)", fixed(done),
      [](FriendsBoard& b, const httplib::Request& req, const std::string&) {
        return b.remove(caught(req));
      });
}

}  // namespace veldoran::fakes
