// Screenshot sharing against the site fake: the multipart request as the site expects it,
// the size limit before any traffic, and the failure texts.
#include "core/media/media_share.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/unit/site_test_support.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::media {
namespace {

namespace fs = std::filesystem;
using fakes::ScriptedAnswer;
using nlohmann::json;

constexpr const char* kSharePath = "/api/media-mode/share-screenshot";

class MediaShare : public testing::SiteSettingsTest {
 protected:
  fs::path profile() const { return dir_ / "profile"; }
  fs::path shots() const { return profile() / "screenshots"; }
  Settings signed_out() const { return load_settings(path_); }
  Settings signed_in() const {
    Settings s = signed_out();
    s.session_cookie = "veldoran.sid=abc";
    return s;
  }
  json share(const std::string& name, const Settings& s) {
    return share_media_screenshot(profile(), s, name);
  }
  std::size_t share_requests() const {
    std::size_t n = 0;
    for (const auto& r : site_.requests()) n += r.path == kSharePath;
    return n;
  }
};

TEST_F(MediaShare, SendsTheScreenshotAsThePartShot) {
  struct Case {
    std::string name;
    std::string type;
  } cases[] = {
      {"SHOT.PNG", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"b.JPEG", "image/jpeg"},
  };
  for (const auto& c : cases) {
    site_.clear_requests();
    testing::spit(shots() / c.name, "bytes of " + c.name);
    site_.script("POST", kSharePath,
                 {.body = R"({"url":"https://veldoran.net/s/x","expiresAt":1700000000})"});
    Settings s = signed_in();
    s.api_url += "/";
    EXPECT_EQ(share(c.name, s),
              (json{{"ok", true}, {"url", "https://veldoran.net/s/x"}, {"expiresAt", 1700000000}}));
    const auto requests = site_.requests();
    ASSERT_EQ(share_requests(), 1u) << c.name;
    const auto& r = requests.back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, kSharePath);
    EXPECT_EQ(r.header("Cookie"), "veldoran.sid=abc");
    EXPECT_EQ(r.header("X-Veldoran-Launcher"), "Veldoran-Launcher/1.5.84");
    EXPECT_TRUE(
        r.header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));
    using Part = fakes::RecordedRequest::Part;
    EXPECT_EQ(r.parts, (std::vector<Part>{{"shot", c.name, c.type, "bytes of " + c.name}}));
  }
}

TEST_F(MediaShare, TheSizeLimitAndTheSessionAreCheckedBeforeAnyTraffic) {
  fs::create_directories(shots());
  for (const auto& [name, size] : {std::pair{"limit.png", kMaxSharedScreenshotBytes},
                                   std::pair{"over.png", kMaxSharedScreenshotBytes + 1}}) {
    std::ofstream(shots() / name).close();
    fs::resize_file(shots() / name, size);
  }
  site_.script("POST", kSharePath, {.body = R"({"url":"u"})"});
  EXPECT_EQ(share("over.png", signed_in()),
            (json{{"ok", false}, {"error", "Файл больше 12 МБ — уменьшите изображение"}}));
  EXPECT_EQ(share("missing.png", signed_out()),
            (json{{"ok", false}, {"error", "Изображение не найдено"}}));
  EXPECT_EQ(share("limit.png", signed_out()),
            (json{{"ok", false}, {"error", "Требуется вход в аккаунт"}}));
  EXPECT_EQ(share("../settings.json", signed_in()),
            (json{{"ok", false}, {"error", "Некорректное имя файла"}}));
  EXPECT_EQ(share_requests(), 0u);
  EXPECT_EQ(share("limit.png", signed_in()),
            (json{{"ok", true}, {"url", "u"}, {"expiresAt", nullptr}}));
  ASSERT_EQ(share_requests(), 1u);
  const auto parts = site_.requests().back().parts;
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].content.size(), kMaxSharedScreenshotBytes);
}

TEST_F(MediaShare, ServerFailuresCarryTheirStatus) {
  testing::spit(shots() / "a.png", "x");
  struct Case {
    ScriptedAnswer answer;
    std::string error;
  } cases[] = {
      {{.status = 403, .body = R"({"error":"Нет доступа"})"}, "Нет доступа (HTTP 403)"},
      {{.status = 500, .body = "<html>oops</html>", .content_type = "text/html"},
       "Не удалось загрузить снимок (HTTP 500)"},
      {{.status = 413, .body = R"({"error":42})"}, "Не удалось загрузить снимок (HTTP 413)"},
  };
  for (const auto& c : cases) {
    site_.script("POST", kSharePath, c.answer);
    EXPECT_EQ(share("a.png", signed_in()), (json{{"ok", false}, {"error", c.error}}));
  }
  site_.stop();
  EXPECT_TRUE(
      share("a.png", signed_in()).at("error").get<std::string>().starts_with("Сеть недоступна: "));
}

}  // namespace
}  // namespace veldoran::core::media
