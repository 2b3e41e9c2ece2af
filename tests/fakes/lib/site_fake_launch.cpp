// The site fake's launch and media-mode routes: game session, join ticket and its
// confirmation, media-mode status and tools, and files put by the test.
#include <nlohmann/json.hpp>

#include "tests/fakes/lib/site_fake.h"

namespace veldoran::fakes {
namespace {

using Json = nlohmann::json;

// A body that does not parse, is not an object, or holds a non-string launchUsername yields an
// empty name rather than an error.
std::string launch_name(const httplib::Request& req) {
  auto body = Json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("launchUsername") || !body["launchUsername"].is_string())
    return {};
  return body["launchUsername"].get<std::string>();
}

}  // namespace

// Copied under the lock, since the session route writes this from a server thread.
std::string SiteFake::last_game_token() const {
  std::lock_guard lock(mutex_);
  return last_game_token_;
}

// Likewise for the ticket that the ticket route last issued.
std::string SiteFake::last_ticket() const {
  std::lock_guard lock(mutex_);
  return last_ticket_;
}

// Read by the status and tools routes; while false, tools answers 403.
void SiteFake::set_media_approved(bool approved) {
  std::lock_guard lock(mutex_);
  media_approved_ = approved;
}

// A null manifest makes tools answer an empty profiles object instead.
void SiteFake::set_media_tools(Json manifest) {
  std::lock_guard lock(mutex_);
  media_tools_ = std::move(manifest);
}

void SiteFake::install_launch_routes() {
  auto& http = server_.http();
  // Each helper wraps the handler under the same method and path that it registers.
  auto post = [&](const std::string& path, httplib::Server::Handler h) {
    http.Post(path, wrap("POST", path, std::move(h)));
  };
  auto get = [&](const std::string& path, httplib::Server::Handler h) {
    http.Get(path, wrap("GET", path, std::move(h)));
  };

  // Each signed-in call mints a new token, keeps it for last_game_token, and returns it with a
  // fixed uuid and the name taken from the body.
  post("/api/launcher/yggdrasil/session",
       [this](const httplib::Request& req, httplib::Response& res) {
         if (!session_user(req)) return send_json(res, 401, {{"error", "Не авторизован"}});
         std::string token;
         {
           std::lock_guard lock(mutex_);
           // The token is stored and copied under the lock, and the reply is sent after the lock
           // is released.
           token = last_game_token_ = new_token("ygg");
         }
         send_json(res, 200,
                   {{"accessToken", token},
                    {"uuid", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"},
                    {"name", launch_name(req)}});
       });

  post("/api/launcher/generate-ticket",
       [this](const httplib::Request& req, httplib::Response& res) {
         if (!session_user(req)) return send_json(res, 401, {{"error", "Не авторизован"}});
         std::string ticket;
         {
           std::lock_guard lock(mutex_);
           // Each call replaces the previous ticket.
           ticket = last_ticket_ = new_token("ticket");
         }
         send_json(res, 200, {{"ticket", ticket}});
       });

  // Answers ok to any request, with or without a session.
  post("/api/launcher/verify-rcon-login", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, {{"ok", true}});
  });

  get("/api/media-mode/status", [this](const httplib::Request& req, httplib::Response& res) {
    if (!session_user(req)) return send_json(res, 401, {{"error", "Не авторизован"}});
    std::lock_guard lock(mutex_);
    send_json(res, 200, {{"success", true}, {"approved", media_approved_}});
  });

  get("/api/media-mode/tools", [this](const httplib::Request& req, httplib::Response& res) {
    if (!session_user(req)) return send_json(res, 401, {{"error", "Не авторизован"}});
    std::lock_guard lock(mutex_);
    // The session is checked first, so a request without one gets 401 even when approved.
    if (!media_approved_) return send_json(res, 403, {{"error", "Медиа-режим не одобрен"}});
    send_json(res, 200, media_tools_.is_null() ? Json{{"profiles", Json::object()}} : media_tools_);
  });

  get("/api/media-mode/guides", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, {{"success", true}, {"guides", Json::array()}});
  });

  post("/api/media-mode/share-screenshot",
       [this](const httplib::Request& req, httplib::Response& res) {
         if (!session_user(req)) return send_json(res, 401, {{"error", "Не авторизован"}});
         // Only the presence of the multipart field "shot" is checked; the reply is the same fixed
         // link every time.
         if (!req.has_file("shot")) return send_json(res, 400, {{"error", "Нет файла"}});
         send_json(res, 200, {{"url", "https://veldoran.net/s/shot"}, {"expiresAt", 0}});
       });

  // Registered before the catch-all GET below, so the community patterns are already in place when
  // that pattern is added.
  install_community_routes();

  // Last: every other GET is answered from the table of served paths.
  http.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    answer_served(req, res);
  });
}

}  // namespace veldoran::fakes
