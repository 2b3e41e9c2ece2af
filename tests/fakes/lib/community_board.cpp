#include "tests/fakes/lib/community_board.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace veldoran::fakes {
namespace {

using Json = nlohmann::json;

struct Rgb {
  guchar r, g, b;
};

struct Palette {
  Rgb sky_top, sky_bottom, grass, dirt, sun;
};

constexpr std::array<Palette, 4> kScenes{{
    {{38, 64, 132}, {242, 170, 96}, {92, 148, 60}, {110, 76, 48}, {255, 226, 150}},     // dusk
    {{96, 160, 232}, {200, 228, 250}, {104, 176, 72}, {128, 90, 58}, {255, 250, 210}},  // noon
    {{12, 16, 40}, {58, 48, 96}, {46, 84, 64}, {62, 46, 40}, {230, 232, 250}},          // night
    {{150, 190, 220}, {236, 240, 246}, {232, 240, 246}, {120, 128, 140}, {255, 255, 255}},
}};

Rgb mix(Rgb a, Rgb b, double t) {
  auto lerp = [t](guchar x, guchar y) { return static_cast<guchar>(x + (y - x) * t); };
  return {lerp(a.r, b.r), lerp(a.g, b.g), lerp(a.b, b.b)};
}

std::string png_data_url(GdkPixbuf* pixbuf) {
  gchar* buffer = nullptr;
  gsize size = 0;
  std::string url;
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(buffer), size);
    url = std::string("data:image/png;base64,") + encoded;
    g_free(encoded);
    g_free(buffer);
  }
  return url;
}

using PixbufPtr = std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)>;

PixbufPtr new_pixbuf(int width, int height) {
  return {gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height), &g_object_unref};
}

void put(GdkPixbuf* pixbuf, int x, int y, Rgb c) {
  guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) + x * 3;
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
}

// An 8 × 8 face: skin, hair on top, two eyes.
std::string demo_head_url(int variant) {
  constexpr std::array<Rgb, 3> kHair{{{70, 44, 24}, {220, 180, 90}, {30, 30, 36}}};
  auto pixbuf = new_pixbuf(8, 8);
  const Rgb skin{214, 160, 120};
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      Rgb c = y < 2 || ((x == 0 || x == 7) && y < 4) ? kHair[variant % kHair.size()] : skin;
      if (y == 4 && (x == 1 || x == 5)) c = {250, 250, 250};
      if (y == 4 && (x == 2 || x == 6)) c = {60, 80, 170};
      if (y == 6 && x >= 3 && x <= 4) c = {140, 80, 70};
      put(pixbuf.get(), x, y, c);
    }
  }
  return png_data_url(pixbuf.get());
}

}  // namespace

std::string demo_picture_url(int scene, int width, int height) {
  const Palette& p = kScenes[static_cast<std::size_t>(scene) % kScenes.size()];
  auto pixbuf = new_pixbuf(width, height);
  const int block = std::max(4, height / 18);
  const int sun_x = width * (scene + 2) / 7;
  const int sun_y = height / 4;
  for (int x = 0; x < width; ++x) {
    const int column = x / block;
    const double wave = std::sin(column * 0.45 + scene) + 0.6 * std::sin(column * 0.17 + 2 * scene);
    const int ground = height * 3 / 5 + static_cast<int>(wave * 2) * block;
    for (int y = 0; y < height; ++y) {
      Rgb c = mix(p.sky_top, p.sky_bottom, static_cast<double>(y) / height);
      const bool in_sun = std::abs(x - sun_x) < block * 2 && std::abs(y - sun_y) < block * 2;
      if (in_sun) c = p.sun;
      if (y >= ground) c = y < ground + block ? p.grass : p.dirt;
      // Block edges, a shade darker.
      if (y >= ground && (x % block == 0 || (y - ground) % block == 0)) c = mix(c, {0, 0, 0}, 0.18);
      put(pixbuf.get(), x, y, c);
    }
  }
  return png_data_url(pixbuf.get());
}

CommunityBoard::CommunityBoard(std::int64_t now_ms) {
  struct Seed {
    const char* username;
    const char* caption;
    std::int64_t age_ms;
    int likes;
  };
  const std::array<Seed, 3> seeds{{
      {"Vika", "Первый снег на Tessark", 3 * 86'400'000LL, 4},
      {"Borya", "", 5 * 3'600'000LL, 1},
      {"Alex", "Закат у нашей базы — кто узнает место?", 12 * 60'000LL, 7},
  }};
  int scene = 3;
  for (const auto& seed : seeds) {
    Post post;
    post.id = next_id_++;
    post.username = seed.username;
    post.avatar_url = demo_head_url(static_cast<int>(post.id));
    post.caption = seed.caption;
    post.image_url = demo_picture_url(scene, 640, 360);
    scene = (scene + 2) % static_cast<int>(kScenes.size());
    post.created_at = now_ms - seed.age_ms;
    for (int i = 0; i < seed.likes; ++i) post.liked_by.insert("fan" + std::to_string(i));
    posts_.push_back(std::move(post));
  }
  posts_.back().comments = {
      {"Vika", "Это же маяк у спавна!", now_ms - 10 * 60'000LL},
      {"Borya", "Красота 🔥", now_ms - 4 * 60'000LL},
  };
}

Json CommunityBoard::describe(const Post& post, const std::string& viewer) const {
  return {{"id", post.id},
          {"username", post.username},
          {"avatarUrl", post.avatar_url},
          {"caption", post.caption},
          {"imageUrl", post.image_url},
          {"likes", post.liked_by.size()},
          {"comments", post.comments.size()},
          {"likedByMe", !viewer.empty() && post.liked_by.contains(viewer)},
          {"createdAt", post.created_at}};
}

CommunityBoard::Post* CommunityBoard::find(std::int64_t id) {
  auto it = std::find_if(posts_.begin(), posts_.end(), [id](const Post& p) { return p.id == id; });
  return it == posts_.end() ? nullptr : &*it;
}

const CommunityBoard::Post* CommunityBoard::find(std::int64_t id) const {
  return const_cast<CommunityBoard*>(this)->find(id);
}

Json CommunityBoard::feed(const std::string& viewer) const {
  Json items = Json::array();
  for (auto it = posts_.rbegin(); it != posts_.rend(); ++it) items.push_back(describe(*it, viewer));
  return {{"items", items}, {"nextCursor", nullptr}};
}

std::optional<Json> CommunityBoard::post(std::int64_t id, const std::string& viewer) const {
  const Post* post = find(id);
  if (post == nullptr) return std::nullopt;
  Json comments = Json::array();
  for (const auto& c : post->comments) {
    comments.push_back({{"username", c.username}, {"body", c.body}, {"createdAt", c.created_at}});
  }
  return Json{{"post", describe(*post, viewer)}, {"comments", comments}};
}

std::optional<Json> CommunityBoard::like(std::int64_t id, const std::string& viewer, bool liked) {
  Post* post = find(id);
  if (post == nullptr) return std::nullopt;
  if (liked)
    post->liked_by.insert(viewer);
  else
    post->liked_by.erase(viewer);
  return Json{{"likes", post->liked_by.size()}, {"likedByMe", liked}};
}

std::optional<Json> CommunityBoard::comment(std::int64_t id, const std::string& viewer,
                                            const std::string& body, std::int64_t now_ms) {
  Post* post = find(id);
  if (post == nullptr) return std::nullopt;
  post->comments.push_back({viewer, body, now_ms});
  return Json{{"comment", {{"username", viewer}, {"body", body}, {"createdAt", now_ms}}}};
}

Json CommunityBoard::publish(const std::string& viewer, const std::string& caption,
                             const std::string& image, const std::string& content_type,
                             std::int64_t now_ms) {
  Post post;
  post.id = next_id_++;
  post.username = viewer;
  post.avatar_url = demo_head_url(0);
  post.caption = caption;
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(image.data()), image.size());
  post.image_url = "data:" + content_type + ";base64," + encoded;
  g_free(encoded);
  post.created_at = now_ms;
  posts_.push_back(std::move(post));
  return {{"post", describe(posts_.back(), viewer)}};
}

}  // namespace veldoran::fakes
