// The community feed the site fake serves in its demo mode: a few posts with pictures, likes per
// player, comment threads and publishing. Answers have the site's shapes:
//
//   feed(viewer)                      {items: [post…], nextCursor: null}, newest first
//   post(id, viewer)                  {post, comments: [{username, body, createdAt}…]}
//   like(id, viewer, liked)           {likes, likedByMe}
//   comment(id, viewer, body)         {comment}
//   publish(viewer, caption, …)       {post}
//
// A post: {id, username, avatarUrl, caption, imageUrl, likes, comments, likedByMe, createdAt}.
// Pictures travel as data: addresses, so a page shows them without reaching any host.
// Not thread-safe: the owner serialises calls.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace veldoran::fakes {

class CommunityBoard {
 public:
  // Seeds three posts by other players, made `now_ms` and earlier, with comments on the first.
  explicit CommunityBoard(std::int64_t now_ms);

  nlohmann::json feed(const std::string& viewer) const;
  std::optional<nlohmann::json> post(std::int64_t id, const std::string& viewer) const;
  std::optional<nlohmann::json> like(std::int64_t id, const std::string& viewer, bool liked);
  std::optional<nlohmann::json> comment(std::int64_t id, const std::string& viewer,
                                        const std::string& body, std::int64_t now_ms);
  // `image` holds the uploaded bytes of `content_type` ("image/png" or "image/jpeg").
  nlohmann::json publish(const std::string& viewer, const std::string& caption,
                         const std::string& image, const std::string& content_type,
                         std::int64_t now_ms);

 private:
  struct Comment {
    std::string username;
    std::string body;
    std::int64_t created_at = 0;
  };
  struct Post {
    std::int64_t id = 0;
    std::string username;
    std::string avatar_url;
    std::string caption;
    std::string image_url;
    std::int64_t created_at = 0;
    std::set<std::string> liked_by;
    std::vector<Comment> comments;
  };

  nlohmann::json describe(const Post& post, const std::string& viewer) const;
  Post* find(std::int64_t id);
  const Post* find(std::int64_t id) const;

  std::vector<Post> posts_;  // oldest first
  std::int64_t next_id_ = 1;
};

// A PNG of `width` × `height` painted as a small block landscape in the colours of `scene`
// (0..3), as a data: address.
std::string demo_picture_url(int scene, int width, int height);

}  // namespace veldoran::fakes
