// The community feed against the site fake: the requests as the site expects them, the
// answers' defaults, the signed-in checks before any traffic and the failure texts.
#include "core/media/community.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/unit/pictures.h"
#include "tests/unit/site_test_support.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::media {
namespace {

namespace fs = std::filesystem;
using fakes::RecordedRequest;
using fakes::ScriptedAnswer;
using nlohmann::json;

// Fixture helpers over the inherited settings file, site fake and temporary folder: two Settings
// that differ only in the session cookie, a filter for community traffic, and a profile folder for
// the publishing test.
class Community : public testing::SiteSettingsTest {
 protected:
  // Settings exactly as loaded from the fixture's file; the tests rely on it carrying no session
  // cookie, since feed requests made with it send no Cookie header and the signed-in actions
  // refuse it.
  Settings signed_out() const { return load_settings(path_); }
  Settings signed_in() const {
    Settings s = signed_out();
    // The tests later expect this value verbatim in the Cookie header of each signed-in request.
    s.session_cookie = "veldoran.sid=abc";
    return s;
  }
  // Only requests under /api/community/ are kept, so other traffic the fake records cannot change
  // the counts asserted below; the order stays the fake's recording order.
  std::vector<RecordedRequest> community_requests() const {
    std::vector<RecordedRequest> out;
    for (const auto& r : site_.requests())
      if (r.path.starts_with("/api/community/")) out.push_back(r);
    return out;
  }
  // The publishing test places its screenshot in the screenshots folder under this path.
  fs::path profile() const { return dir_ / "profile"; }
};

// Space becomes %20 and slash %2F, while colon, letters, digits and -._~ pass through; other bytes
// become uppercase hex one UTF-8 byte at a time, so the Cyrillic letter gives two escapes and &
// and = give %26 and %3D.
TEST(CommunityCursor, KeepsTheUnreservedBytesOnly) {
  EXPECT_EQ(encode_cursor("a b/c:d-e._~Z9"), "a%20b%2Fc:d-e._~Z9");
  EXPECT_EQ(encode_cursor("я&="), "%D1%8F%26%3D");
}

// Both feed loads are signed out. A bare {} answer still yields a complete result: items defaults
// to an empty array and nextCursor to null.
TEST_F(Community, TheFeedLoadsWithoutASessionAndFillsDefaults) {
  site_.script("GET", "/api/community/feed",
               {.body = R"({"items":[{"id":1}],"nextCursor":"n:2"})"});
  EXPECT_EQ(fetch_community_feed(signed_out(), "p 1/2"),
            (json{{"ok", true}, {"items", json::array({{{"id", 1}}})}, {"nextCursor", "n:2"}}));
  site_.script("GET", "/api/community/feed", {.body = "{}"});
  EXPECT_EQ(fetch_community_feed(signed_out(), ""),
            (json{{"ok", true}, {"items", json::array()}, {"nextCursor", nullptr}}));
  // The 404 feed load and the post calls come after this point, so only the two successful feed
  // loads are counted here.
  const auto requests = community_requests();
  ASSERT_EQ(requests.size(), 2u);
  // The cursor "p 1/2" is escaped as encode_cursor does and follows the fixed limit=24.
  EXPECT_EQ(requests[0].target, "/api/community/feed?limit=24&cursor=p%201%2F2");
  EXPECT_EQ(requests[0].header("Cookie"), std::nullopt);
  // An empty cursor drops the cursor parameter entirely rather than sending an empty one.
  EXPECT_EQ(requests[1].target, "/api/community/feed?limit=24");

  // A failed feed load passes the site's error text through as it is, with no HTTP status
  // appended, unlike the signed-in actions below; a null cursor is also accepted.
  site_.script("GET", "/api/community/feed", {.status = 404, .body = R"({"error":"Пост удалён"})"});
  EXPECT_EQ(fetch_community_feed(signed_out(), std::nullopt),
            (json{{"ok", false}, {"error", "Пост удалён"}}));
  // A 404 whose body is not JSON falls back to the post call's own fixed message.
  site_.script("GET", "/api/community/posts/7", {.status = 404, .body = "nope"});
  EXPECT_EQ(fetch_community_post(signed_in(), 7),
            (json{{"ok", false}, {"error", "Не удалось открыть пост"}}));
  // A post answer without comments gains an empty comments array.
  site_.script("GET", "/api/community/posts/7", {.body = R"({"post":{"id":7}})"});
  EXPECT_EQ(fetch_community_post(signed_in(), 7),
            (json{{"ok", true}, {"post", {{"id", 7}}}, {"comments", json::array()}}));
}

TEST_F(Community, SignedInRequestsAsTheSiteExpectsThem) {
  // Each case pairs an action with the method, path and body the site should receive. A report
  // with no reason sends "other" and no note sends "", while an explicit empty reason stays "".
  struct Case {
    std::function<json(const Settings&)> call;
    std::string method;
    std::string path;
    std::string body;
  } cases[] = {
      {[](const Settings& s) { return set_community_like(s, 5, true); }, "POST",
       "/api/community/posts/5/like", "{}"},
      {[](const Settings& s) { return set_community_like(s, 5, false); }, "DELETE",
       "/api/community/posts/5/like", ""},
      {[](const Settings& s) { return add_community_comment(s, 9, "Круто"); }, "POST",
       "/api/community/posts/9/comments", R"({"body":"Круто"})"},
      {[](const Settings& s) { return report_community_post(s, 3, std::nullopt, std::nullopt); },
       "POST", "/api/community/posts/3/report", R"({"note":"","reason":"other"})"},
      {[](const Settings& s) { return report_community_post(s, 3, "", "n"); }, "POST",
       "/api/community/posts/3/report", R"({"note":"n","reason":""})"},
  };
  for (const auto& c : cases) {
    // Clearing first means the emptiness check below covers only the signed-out call of this case.
    site_.clear_requests();
    // Signed out, every action returns the fixed sign-in error and sends no request at all.
    EXPECT_EQ(c.call(signed_out()), (json{{"ok", false}, {"error", "Требуется вход в аккаунт"}}));
    EXPECT_TRUE(community_requests().empty());
    // The same object answer is scripted for every route; its fields are merged beside ok:true.
    site_.script(c.method, c.path, {.body = R"({"likes":2})"});
    EXPECT_EQ(c.call(signed_in()), (json{{"ok", true}, {"likes", 2}})) << c.path;
    const auto requests = community_requests();
    ASSERT_EQ(requests.size(), 1u) << c.path;
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].path, c.path);
    // A request with no body compares as "", as the DELETE of a like expects. Other bodies are
    // parsed and dumped again, so spacing and field order do not matter; nlohmann::json sorts
    // keys, which is why the expected bodies list note before reason.
    EXPECT_EQ(requests[0].body.empty() ? "" : json::parse(requests[0].body).dump(), c.body);
    EXPECT_EQ(requests[0].header("Cookie"), "veldoran.sid=abc");
  }
  // An answer that is JSON but not an object is not merged; it is wrapped under data.
  site_.script("POST", "/api/community/posts/5/like", {.body = "[1,2]"});
  EXPECT_EQ(set_community_like(signed_in(), 5, true),
            (json{{"ok", true}, {"data", json::array({1, 2})}}));
  // For actions, the site's error text gets the status appended: "Пост удалён" becomes "Пост
  // удалён (HTTP 404)".
  site_.script("POST", "/api/community/posts/9/comments",
               {.status = 404, .body = R"({"error":"Пост удалён"})"});
  EXPECT_EQ(add_community_comment(signed_in(), 9, "x"),
            (json{{"ok", false}, {"error", "Пост удалён (HTTP 404)"}}));
  // A body that is not JSON gives the generic community message plus the status.
  site_.script("DELETE", "/api/community/posts/5/like", {.status = 500, .body = "<html>"});
  EXPECT_EQ(set_community_like(signed_in(), 5, false),
            (json{{"ok", false}, {"error", "Ошибка сообщества (HTTP 500)"}}));
}

TEST_F(Community, PublishingSendsTheCaptionThenTheImage) {
  const std::string jpeg = testing::picture_bytes("jpeg");
  const std::string png = testing::picture_bytes("png");
  // The upper-case .JPEG extension is still accepted and sent as image/jpeg, and the leading space
  // in the requested name is trimmed, as the recorded part's file name shows.
  testing::spit(profile() / "screenshots" / "Shot.JPEG", jpeg);
  site_.script("POST", "/api/community/posts", {.body = R"({"post":{"id":11}})"});
  EXPECT_EQ(publish_community_screenshot(profile(), signed_in(), " Shot.JPEG", std::nullopt),
            (json{{"ok", true}, {"post", {{"id", 11}}}}));
  auto requests = community_requests();
  ASSERT_EQ(requests.size(), 1u);
  using Part = RecordedRequest::Part;
  // The caption field first (empty when absent), then the image.
  EXPECT_EQ(requests[0].parts, (std::vector<Part>{{"caption", "", "", ""},
                                                  {"image", "Shot.JPEG", "image/jpeg", jpeg}}));
  // Uploads carry the launcher identification header as well as the session cookie.
  EXPECT_EQ(requests[0].header("X-Veldoran-Launcher"), "Veldoran-Launcher/1.5.84");
  EXPECT_EQ(requests[0].header("Cookie"), "veldoran.sid=abc");

  // Cases for upload_community_image: the first three reach the site and map its statuses, while
  // the rest are refused by local checks whatever is scripted. The last case is 12 × 1024 × 1024 +
  // 1 = 12,582,913 bytes of 'x', so its size error comes before any check of content. Likewise,
  // the .webp case fails on its name before its bytes are looked at.
  struct Case {
    std::string content;
    std::string name;
    ScriptedAnswer answer;
    std::string error;
  } cases[] = {
      {png,
       "a.png",
       {.status = 413, .body = "{}"},
       "Файл слишком большой (лимит 12 МБ) (HTTP 413)"},
      {png,
       "a.png",
       {.status = 400, .body = R"({"error":"Подпись длинная"})"},
       "Подпись длинная (HTTP 400)"},
      {png, "a.png", {.status = 502, .body = ""}, "Не удалось опубликовать (HTTP 502)"},
      {"x", "a.webp", {}, "Нужен файл PNG или JPEG"},
      // A name is only a claim: what is sent must open as a PNG or JPEG.
      {"x", "a.png", {}, "Это не файл изображения"},
      {testing::picture_bytes("bmp"), "a.png", {}, "Это не файл изображения"},
      {std::string(12 * 1024 * 1024 + 1, 'x'),
       "a.png",
       {},
       "Файл больше 12 МБ — уменьшите изображение"},
  };
  // Each case replaces the previous scripted answer for the same route.
  for (const auto& c : cases) {
    site_.script("POST", "/api/community/posts", c.answer);
    // This call takes the bytes and name directly with caption "c", which skips the file lookup
    // that publish_community_screenshot does.
    EXPECT_EQ(upload_community_image(signed_in(), c.content, c.name, "c"),
              (json{{"ok", false}, {"error", c.error}}))
        << c.name;
  }
  // A name that climbs out of the screenshots folder is refused with the name error.
  EXPECT_EQ(publish_community_screenshot(profile(), signed_in(), "../x.png", "c"),
            (json{{"ok", false}, {"error", "Некорректное имя файла"}}));
  // Even with a valid existing file, signing out gives the sign-in error.
  EXPECT_EQ(publish_community_screenshot(profile(), signed_out(), "Shot.JPEG", "c"),
            (json{{"ok", false}, {"error", "Требуется вход в аккаунт"}}));
}

}  // namespace
}  // namespace veldoran::core::media
