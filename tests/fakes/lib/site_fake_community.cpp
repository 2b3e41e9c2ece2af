// The site fake's community routes. Without the demo they answer only what a test scripts
// (GETs also what `serve` put there); with it, a live feed whose writes need a session:
//   GET    /api/community/feed                    {items, nextCursor}
//   GET    /api/community/posts/<id>              {post, comments}
//   POST   /api/community/posts                   multipart caption + image → {post}
//   POST   /api/community/posts/<id>/like         {likes, likedByMe: true}
//   DELETE /api/community/posts/<id>/like         {likes, likedByMe: false}
//   POST   /api/community/posts/<id>/comments     {body} → {comment}
//   POST   /api/community/posts/<id>/report       {ok: true}
#include <chrono>
#include <regex>

#include <nlohmann/json.hpp>

#include "tests/fakes/lib/site_fake.h"

namespace veldoran::fakes {
namespace {

using Json = nlohmann::json;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The post id and the action after it ("" for the post itself), when the path names a post.
std::optional<std::pair<std::int64_t, std::string>> post_target(const std::string& path) {
  static const std::regex pattern(R"(/api/community/posts/(\d{1,15})(?:/(like|comments|report))?)");
  std::smatch m;
  if (!std::regex_match(path, m, pattern)) return std::nullopt;
  return std::pair{std::stoll(m[1].str()), m[2].str()};
}

const Json kNotFound{{"error", "Пост не найден"}};
const Json kNoSession{{"error", "Требуется вход"}};

}  // namespace

void SiteFake::enable_community_demo() {
  std::lock_guard lock(mutex_);
  community_.emplace(now_ms());
}

void SiteFake::install_community_routes() {
  auto& http = server_.http();

  auto read = wrap("GET", "", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string viewer = session_user(req).value_or("");
    std::lock_guard lock(mutex_);
    if (req.path == "/api/community/feed") return send_json(res, 200, community_->feed(viewer));
    auto target = post_target(req.path);
    auto found =
        target && target->second.empty() ? community_->post(target->first, viewer) : std::nullopt;
    if (!found) return send_json(res, 404, kNotFound);
    send_json(res, 200, *found);
  });
  http.Get("/api/community/.+", [this, read](const httplib::Request& req, httplib::Response& res) {
    bool demo = false;
    {
      std::lock_guard lock(mutex_);
      demo = community_.has_value();
    }
    if (demo) return read(req, res);
    answer_served(req, res);
  });

  auto write = [this](const httplib::Request& req, httplib::Response& res) {
    auto viewer = session_user(req);
    std::lock_guard lock(mutex_);
    if (!community_) return send_json(res, 404, {{"error", "not found"}});
    if (!viewer) return send_json(res, 401, kNoSession);
    if (req.method == "POST" && req.path == "/api/community/posts") {
      if (!req.has_file("image")) return send_json(res, 400, {{"error", "Нет картинки"}});
      const auto image = req.get_file_value("image");
      const auto caption = req.has_file("caption") ? req.get_file_value("caption").content : "";
      return send_json(
          res, 200,
          community_->publish(*viewer, caption, image.content, image.content_type, now_ms()));
    }
    auto target = post_target(req.path);
    if (!target || target->second.empty()) return send_json(res, 404, kNotFound);
    const auto& [id, action] = *target;
    std::optional<Json> answer;
    if (action == "like") {
      answer = community_->like(id, *viewer, req.method == "POST");
    } else if (action == "comments" && req.method == "POST") {
      auto body = Json::parse(req.body, nullptr, false);
      const std::string text =
          body.is_object() && body.contains("body") && body["body"].is_string() ? body["body"] : "";
      answer = community_->comment(id, *viewer, text, now_ms());
    } else if (action == "report" && req.method == "POST") {
      answer =
          community_->post(id, *viewer) ? std::optional<Json>(Json{{"ok", true}}) : std::nullopt;
    }
    if (!answer) return send_json(res, 404, kNotFound);
    send_json(res, 200, *answer);
  };
  http.Post("/api/community/.+", wrap("POST", "", write));
  http.Delete("/api/community/.+", wrap("DELETE", "", write));
}

}  // namespace veldoran::fakes
