// The account operations against the site fake under the real host name, with a real
// settings file in a temporary data folder.
#include "core/site/account.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "core/settings/settings.h"
#include "core/site/site_signin.h"
#include "launcher/app_state.h"
#include "launcher/dispatcher.h"
#include "tests/fakes/lib/site_fake.h"
#include "tests/unit/dispatch_test_support.h"
#include "tests/unit/failing_opens.h"
#include "tests/unit/log_capture.h"
#include "tests/unit/site_test_support.h"
#include "tests/unit/test_support.h"

namespace veldoran::core {
namespace {

namespace fs = std::filesystem;
using fakes::DevEnv;
using fakes::ScriptedAnswer;
using fakes::SiteFake;
using nlohmann::json;
using std::chrono::milliseconds;

class AccountTest : public testing::SiteSettingsTest {
 protected:
  json last_body(const std::string& path) const {
    auto requests = site_.requests_to(path);
    if (requests.empty()) return nullptr;
    return json::parse(requests.back().body);
  }
};

TEST(AccountValidation, CredentialRules) {
  struct Case {
    std::string name;
    std::string password;
    std::optional<std::string> error;  // none: accepted
  };
  const std::string name_error(kBadUsernameText);
  const std::string password_error(kBadPasswordText);
  const std::vector<Case> cases = {
      {"player", "password1", std::nullopt},
      {"  player_01 \t", "password1", std::nullopt},
      {"\u00a0player\v\u0085\u3000", "password1", std::nullopt},
      {"pla\u00a0yer", "password1", name_error},
      {"abc", "123456", std::nullopt},
      {"abcdefghijklmnop", "123456", std::nullopt},
      {"ab", "password1", name_error},
      {"abcdefghijklmnopq", "password1", name_error},
      {"pla-yer", "password1", name_error},
      {"игрок", "password1", name_error},
      {"pla yer", "password1", name_error},
      {"", "password1", name_error},
      // The name is checked first.
      {"ab", "1", name_error},
      {"player", "12345", password_error},
      {"player", std::string(129, 'x'), password_error},
      {"player", std::string(128, 'x'), std::nullopt},
      // Bytes, not characters: three Cyrillic letters are six bytes.
      {"player", "пар", std::nullopt},
      {"player", "па", password_error},
  };
  for (const auto& c : cases) {
    auto result = validate_credentials(c.name, c.password);
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.name << "/" << c.password;
      EXPECT_EQ(result.error().kind(), CoreError::Kind::Message);
      EXPECT_EQ(result.error().display(), *c.error) << c.name << "/" << c.password;
    } else {
      ASSERT_TRUE(result.has_value()) << c.name << "/" << c.password;
    }
  }
  auto spaced = validate_credentials("  player  ", "  secret  ");
  ASSERT_TRUE(spaced.has_value());
  EXPECT_EQ(spaced->username, "player");
  EXPECT_EQ(spaced->password, "  secret  ");
}

TEST(AccountValidation, EmailRules) {
  EXPECT_EQ(normalize_email("  Player@Example.ORG "), "player@example.org");
  EXPECT_EQ(normalize_email("ИГРОК@Почта.РФ"), "игрок@почта.рф");
  EXPECT_EQ(normalize_email("\u2009Player@Example.org\u00a0\v"), "player@example.org");
  EXPECT_FALSE(normalize_email("player.example.org").has_value());
  EXPECT_FALSE(normalize_email("   ").has_value());
  const std::string local(250, 'a');
  EXPECT_TRUE(normalize_email(local + "@b.c").has_value());    // 254 bytes
  EXPECT_FALSE(normalize_email(local + "@bb.c").has_value());  // 255 bytes
  EXPECT_EQ(normalize_email("x").error().display(), kBadEmailText);
}

TEST_F(AccountTest, SessionSurvivesLoginReloadAndEndsWithLogout) {
  auto answer =
      login(path_, {{"username", "  player "}, {"password", "password1"}, {"remember", true}});
  ASSERT_TRUE(answer.has_value()) << answer.error().display();
  EXPECT_EQ((*answer)["ok"], true);
  EXPECT_EQ((*answer)["authenticated"], true);
  EXPECT_EQ((*answer)["username"], "player");
  EXPECT_EQ((*answer)["user"]["username"], "player");
  EXPECT_EQ((*answer)["user"]["coins"], 120);
  EXPECT_EQ(last_body("/api/login"), (json{{"username", "player"}, {"password", "password1"}}));

  // The cookie is kept without attributes, and never in the clear on disk.
  const Settings after_login = saved();
  EXPECT_EQ(after_login.username, "player");
  ASSERT_TRUE(after_login.session_cookie.starts_with("veldoran.sid="));
  EXPECT_EQ(after_login.session_cookie.find(';'), std::string::npos);
  const std::string token = after_login.session_cookie.substr(13);
  EXPECT_TRUE(site_.session_alive(token));
  EXPECT_EQ(testing::slurp(path_).find(token), std::string::npos);

  // A fresh load (a restart) still holds the session, and the site accepts it.
  auto check = check_auth(path_);
  ASSERT_TRUE(check.has_value()) << check.error().display();
  EXPECT_EQ((*check)["authenticated"], true);
  EXPECT_EQ(site_.requests_to("/api/auth/check").back().header("Cookie"),
            after_login.session_cookie);
  auto profile = get_profile(path_);
  ASSERT_TRUE(profile.has_value());
  EXPECT_EQ(*profile, (json{{"username", "player"}, {"coins", 120}, {"privilege", "player"}}));

  auto out = logout(path_);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, (json{{"success", true}}));
  EXPECT_EQ(last_body("/api/logout"), json::object());
  EXPECT_FALSE(site_.session_alive(token));
  EXPECT_EQ(saved().session_cookie, "");
  EXPECT_EQ(saved().username, "player");

  // Signed out: no request at all.
  site_.clear_requests();
  EXPECT_EQ(*check_auth(path_), (json{{"authenticated", false}}));
  EXPECT_TRUE(site_.requests().empty());
}

TEST_F(AccountTest, ValidationFailsBeforeAnyRequest) {
  auto bad_name = login(path_, {{"username", "a-b"}, {"password", "password1"}});
  ASSERT_FALSE(bad_name.has_value());
  EXPECT_EQ(bad_name.error().display(), kBadUsernameText);
  auto bad_password =
      register_account(path_, {{"username", "player2"}, {"password", "12345"}, {"email", "a@b.c"}});
  EXPECT_EQ(bad_password.error().display(), kBadPasswordText);
  auto bad_email = register_account(
      path_, {{"username", "player2"}, {"password", "123456"}, {"email", "no-at-sign"}});
  EXPECT_EQ(bad_email.error().display(), kBadEmailText);
  // A name that is not a text counts as empty.
  auto not_text = resend_verification(path_, {{"username", 42}});
  EXPECT_EQ(not_text.error().display(), kBadUsernameText);
  auto not_object = login(path_, json::array());
  EXPECT_EQ(not_object.error().display(), kBadUsernameText);
  EXPECT_TRUE(site_.requests().empty());
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(AccountTest, LoginCookieSources) {
  store("old", "veldoran.sid=previous");
  struct Case {
    ScriptedAnswer answer;
    std::string stored;
  };
  const std::vector<Case> cases = {
      // The cookie among several Set-Cookie headers, with attributes.
      {{.body = R"({"user":{"id":7}})",
        .headers = {{"Set-Cookie", "theme=dark; Path=/"},
                    {"Set-Cookie", "veldoran.sid=fromheader; Path=/; HttpOnly; Secure"}}},
       "veldoran.sid=fromheader"},
      // No header: the body's text, with the name put in front when missing.
      {{.body = R"({"sessionCookie":" bodyvalue; Path=/"})"}, "veldoran.sid=bodyvalue"},
      {{.body = R"({"sessionCookie":"veldoran.sid=named"})"}, "veldoran.sid=named"},
      // The header wins over the body.
      {{.body = R"({"sessionCookie":"ignored"})",
        .headers = {{"Set-Cookie", "veldoran.sid=winner"}}},
       "veldoran.sid=winner"},
      // No cookie at all, or a body cookie that is not text: the stored one stays.
      {{.body = R"({"sessionCookie":5})"}, "veldoran.sid=winner"},
      {{.body = "<html>ok</html>", .content_type = "text/html"}, "veldoran.sid=winner"},
  };
  for (const auto& c : cases) {
    site_.script("POST", "/api/login", c.answer);
    auto answer = login(path_, {{"username", "player"}, {"password", "password1"}});
    ASSERT_TRUE(answer.has_value()) << answer.error().display();
    EXPECT_EQ((*answer)["ok"], true);
    EXPECT_EQ(saved().session_cookie, c.stored) << c.answer.body;
    EXPECT_EQ(saved().username, "player");
  }
}

TEST_F(AccountTest, LoginUserFallsBackToTheName) {
  site_.script("POST", "/api/login", {.body = "{}", .headers = {{"Set-Cookie", "veldoran.sid=z"}}});
  auto answer = login(path_, {{"username", "player"}, {"password", "password1"}});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["user"], (json{{"username", "player"}}));
  site_.script("POST", "/api/login", {.body = R"({"user":null})"});
  EXPECT_EQ((*login(path_, {{"username", "player"}, {"password", "password1"}}))["user"], nullptr);
}

TEST_F(AccountTest, RefusedLoginLeavesSettingsAlone) {
  store("keeper", "veldoran.sid=keep");
  const Settings before = saved();
  struct Case {
    ScriptedAnswer answer;
    json error;
  };
  const std::vector<Case> cases = {
      {{.status = 401, .body = R"({"error":404})"}, "Неверный логин или пароль"},
      {{.status = 401, .body = R"({"error":"Аккаунт заблокирован"})"}, "Аккаунт заблокирован"},
      {{.status = 500, .body = "<html>oops</html>", .content_type = "text/html"},
       "Неверный логин или пароль"},
      // A session cookie on a refusal is not taken.
      {{.status = 403, .body = "", .headers = {{"Set-Cookie", "veldoran.sid=nope"}}},
       "Неверный логин или пароль"},
  };
  for (const auto& c : cases) {
    site_.script("POST", "/api/login", c.answer);
    auto answer = login(path_, {{"username", "player"}, {"password", "password1"}});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, (json{{"ok", false}, {"error", c.error}}));
  }
  EXPECT_EQ(saved(), before);
  // The default site refuses a wrong password the same way.
  auto wrong = login(path_, {{"username", "player"}, {"password", "password2"}});
  EXPECT_EQ((*wrong)["error"], "Неверный логин или пароль");
}

TEST_F(AccountTest, Register) {
  auto answer = register_account(
      path_,
      {{"username", " newbie "}, {"password", "secret12"}, {"email", "  New.Bie@Example.COM "}});
  ASSERT_TRUE(answer.has_value()) << answer.error().display();
  EXPECT_EQ((*answer)["ok"], true);
  EXPECT_EQ((*answer)["username"], "newbie");
  EXPECT_EQ((*answer)["user"]["username"], "newbie");
  EXPECT_EQ(
      last_body("/api/register"),
      (json{{"username", "newbie"}, {"password", "secret12"}, {"email", "new.bie@example.com"}}));
  EXPECT_TRUE(saved().session_cookie.starts_with("veldoran.sid="));
  EXPECT_EQ(saved().username, "newbie");

  // No `user` key: null. The body's sessionCookie is not consulted on registration.
  store("newbie", "veldoran.sid=before");
  site_.script("POST", "/api/register", {.body = R"({"sessionCookie":"frombody"})"});
  auto bare = register_account(
      path_, {{"username", "other"}, {"password", "secret12"}, {"email", "o@e.org"}});
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ((*bare)["user"], nullptr);
  EXPECT_EQ(saved().session_cookie, "veldoran.sid=before");
  EXPECT_EQ(saved().username, "other");

  // Refusals: the site's text, else the fixed one.
  auto taken = register_account(
      path_, {{"username", "player"}, {"password", "secret12"}, {"email", "p@e.org"}});
  EXPECT_EQ(*taken, (json{{"ok", false}, {"error", "Этот ник уже занят"}}));
  site_.script("POST", "/api/register", {.status = 400, .body = R"({"error":{"code":1}})"});
  auto refused = register_account(
      path_, {{"username", "third"}, {"password", "secret12"}, {"email", "t@e.org"}});
  EXPECT_EQ(*refused, (json{{"ok", false}, {"error", "Регистрация не удалась"}}));
}

TEST_F(AccountTest, ResendVerification) {
  auto ok = resend_verification(path_, {{"username", " player "}, {"password", "x"}});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (json{{"ok", true}, {"sent", true}}));
  EXPECT_EQ(last_body("/api/resend-verification"), (json{{"username", "player"}}));

  struct Case {
    ScriptedAnswer answer;
    json want;
  };
  const std::vector<Case> cases = {
      {{.status = 200, .body = "not json"}, json::object()},
      {{.status = 400, .body = R"({"error":null})"}, {{"ok", false}, {"error", nullptr}}},
      {{.status = 429, .body = R"({"error":{"retryIn":60}})"},
       {{"ok", false}, {"error", {{"retryIn", 60}}}}},
      {{.status = 500, .body = ""}, {{"ok", false}, {"error", "Не удалось отправить письмо"}}},
      // A body nested far too deep for any real answer is not JSON, and crashes nothing.
      {{.status = 200, .body = std::string(200'000, '[') + std::string(200'000, ']')},
       json::object()},
      {{.status = 400, .body = "{\"error\":" + std::string(50'000, '[')},
       {{"ok", false}, {"error", "Не удалось отправить письмо"}}},
  };
  for (const auto& c : cases) {
    site_.script("POST", "/api/resend-verification", c.answer);
    auto answer = resend_verification(path_, {{"username", "player"}});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.want) << c.answer.body.substr(0, 60);
  }
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(AccountTest, CheckAuthClearsTheSessionOnAnyRefusal) {
  for (int status : {401, 403, 404, 500}) {
    store("player", "veldoran.sid=stale");
    site_.script("GET", "/api/auth/check", {.status = status, .body = "{}"});
    auto answer = check_auth(path_);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, (json{{"authenticated", false}})) << status;
    EXPECT_EQ(saved().session_cookie, "") << status;
    EXPECT_EQ(saved().username, "player");
  }
}

TEST_F(AccountTest, CheckAuthPassesTheAnswerOrFails) {
  store("player", "veldoran.sid=live");
  site_.script("GET", "/api/auth/check", {.body = R"({"authenticated":false,"reason":"x"})"});
  EXPECT_EQ(*check_auth(path_), (json{{"authenticated", false}, {"reason", "x"}}));
  EXPECT_EQ(saved().session_cookie, "veldoran.sid=live");

  site_.script("GET", "/api/auth/check", {.body = "<html>maintenance</html>"});
  auto html = check_auth(path_);
  ASSERT_FALSE(html.has_value());
  EXPECT_TRUE(html.error().display().starts_with("сеть: ")) << html.error().display();
  EXPECT_EQ(saved().session_cookie, "veldoran.sid=live");

  // No site at all: the session is kept.
  site_.stop();
  auto offline = check_auth(path_);
  ASSERT_FALSE(offline.has_value());
  EXPECT_TRUE(offline.error().display().starts_with("сеть: error sending request for url ("))
      << offline.error().display();
  EXPECT_EQ(saved().session_cookie, "veldoran.sid=live");
}

// A settings file that cannot be read for a moment (refused, an I/O error) is no sign-out: a
// failure that passes within the check's short wait is read through, and one that lasts answers
// as a saved login not known yet, which the page asks about again. Nothing is written.
TEST_F(AccountTest, CheckAuthDoesNotSignOutOverAFileUnreadForAMoment) {
  store("player", "veldoran.sid=live");
  const std::string before = testing::slurp(path_);
  site_.script_always("GET", "/api/auth/check", {.body = R"({"authenticated":true})"});
  for (const int error : {EACCES, EPERM, EIO}) {
    SCOPED_TRACE(std::strerror(error));
    {
      veldoran::testing::FailingOpens failing(path_, error, 1);
      EXPECT_EQ(*check_auth(path_), (json{{"authenticated", true}}));
    }
    {
      veldoran::testing::FailingOpens failing(path_, error, 100);
      EXPECT_EQ(*check_auth(path_), (json{{"authenticated", false}, {"savedLoginPending", true}}));
    }
    EXPECT_EQ(testing::slurp(path_), before);
  }
}

TEST_F(AccountTest, CheckAuthKeepsASessionStoredWhileItWaited) {
  store("player", "veldoran.sid=stale");
  site_.script("GET", "/api/auth/check", {.status = 401, .body = "{}", .delay = milliseconds(300)});
  auto pending = std::async(std::launch::async, [&] { return check_auth(path_); });
  std::this_thread::sleep_for(milliseconds(100));
  ASSERT_TRUE(update_settings(path_, [](Settings& s) {
                s.session_cookie = "veldoran.sid=fresh";
                s.ram = 7;
                return true;
              }).has_value());
  auto answer = pending.get();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, (json{{"authenticated", false}}));
  EXPECT_EQ(saved().session_cookie, "veldoran.sid=fresh");
  EXPECT_EQ(saved().ram, 7u);
}

TEST_F(AccountTest, LoginKeepsChangesMadeWhileItWaited) {
  site_.script(
      "POST", "/api/login",
      {.body = "{}", .headers = {{"Set-Cookie", "veldoran.sid=slow"}}, .delay = milliseconds(300)});
  auto pending = std::async(std::launch::async, [&] {
    return login(path_, {{"username", "player"}, {"password", "password1"}});
  });
  std::this_thread::sleep_for(milliseconds(100));
  ASSERT_TRUE(update_settings(path_, [](Settings& s) {
                s.ram = 9;
                s.selection_id = "Ванилла";
                return true;
              }).has_value());
  ASSERT_TRUE(pending.get().has_value());
  const Settings s = saved();
  EXPECT_EQ(s.session_cookie, "veldoran.sid=slow");
  EXPECT_EQ(s.ram, 9u);
  EXPECT_EQ(s.selection_id, "Ванилла");
}

// Offline, a sign-in fails with the transport's text; the log says which site could not be
// reached and why, and holds no password, cookie or address of the player's.
TEST_F(AccountTest, AnUnansweredSignInIsLoggedWithoutItsSecrets) {
  const std::string cookie = "veldoran.sid=kept-cookie-value";
  const std::string password = "Pa55-word-xyz";
  const std::string email = "player.mail@example.org";
  store("player", cookie);
  const auto port = testing::unused_loopback_port();
  ASSERT_NE(port, 0);
  dev_.reset();
  DevEnv nowhere({}, {"veldoran.net:443:127.0.0.1:" + std::to_string(port)});
  SiteSigninEnv browser;
  browser.open_browser = [](const std::string&) -> std::optional<std::string> { return {}; };
  browser.sleep = [](milliseconds) {};

  struct Case {
    std::string what;
    std::function<Result<json>()> run;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"sign-in",
       [&] {
         return login(path_, {{"username", "player"}, {"password", password}});
       },
       "/api/login"},
      {"registration",
       [&] {
         return register_account(
             path_, {{"username", "player"}, {"password", password}, {"email", email}});
       },
       "/api/register"},
      {"site sign-in", [&] { return login_via_site(path_, browser); }, "/api/launcher/auth/start"},
  };
  for (const Case& c : cases) {
    testing::LogCapture log;
    auto answer = c.run();
    ASSERT_FALSE(answer.has_value()) << c.what;
    const std::string head = c.what +
                             " request failed host=veldoran.net error=error sending request for "
                             "url (https://veldoran.net" +
                             c.path + "): ";
    const auto warnings = log.messages_at(spdlog::level::warn);
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [&](const std::string& m) { return m.starts_with(head); }),
              1)
        << c.what << ": " << ::testing::PrintToString(warnings);
    for (const std::string& line : log.lines()) {
      for (const std::string& secret : {password, cookie, std::string("kept-cookie"), email}) {
        EXPECT_EQ(line.find(secret), std::string::npos) << c.what << ": " << line;
      }
    }
  }
}

TEST_F(AccountTest, LogoutWithoutNetworkStillSignsOut) {
  store("player", "veldoran.sid=abc");
  site_.stop();
  auto answer = logout(path_);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, (json{{"success", true}}));
  EXPECT_EQ(saved().session_cookie, "");
  EXPECT_EQ(saved().username, "player");
}

TEST_F(AccountTest, ProfileAnswers) {
  store("player", site_.open_session("player").insert(0, "veldoran.sid="));
  site_.script("GET", "/api/profile", {.body = "<!doctype html><html></html>"});
  auto html = get_profile(path_);
  ASSERT_FALSE(html.has_value());
  EXPECT_TRUE(html.error().display().starts_with("сеть: ")) << html.error().display();

  auto good = get_profile(path_);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ((*good)["username"], "player");

  site_.script("GET", "/api/profile", {.status = 401, .body = R"({"error":"x"})"});
  EXPECT_EQ(*get_profile(path_), (json{{"ok", false}}));
  // Signed out: the request still goes, without a cookie.
  store("player", "");
  EXPECT_EQ(*get_profile(path_), (json{{"ok", false}}));
  EXPECT_FALSE(site_.requests_to("/api/profile").back().header("Cookie").has_value());
}

// An older version stored any length of server id: a sign-in over that file still saves its
// session, and the server id it could not keep is gone.
TEST_F(AccountTest, LoginSavesOverAnOlderFileWithAnOverLongServerId) {
  testing::spit(path_, json{{"username", "old"},
                            {"selectionId", "srv"},
                            {"serverId", std::string(kMaxSettingsTextBytes + 1, 's')},
                            {"notificationsSchema", "1.5.53-native-design"}}
                           .dump());
  auto answer = login(path_, {{"username", "player"}, {"password", "password1"}});
  ASSERT_TRUE(answer.has_value()) << answer.error().display();
  EXPECT_EQ((*answer)["ok"], true);
  const Settings after = saved();
  EXPECT_EQ(after.username, "player");
  EXPECT_TRUE(after.session_cookie.starts_with("veldoran.sid=")) << after.session_cookie;
  EXPECT_EQ(after.server_id, std::nullopt);
  EXPECT_EQ(after.selection_id, "srv");
}

TEST_F(AccountTest, UnwritableSettingsRejectWithTheSaveError) {
  // A folder in place of the file: the site accepts, the save fails.
  fs::create_directories(path_);
  auto answer = login(path_, {{"username", "player"}, {"password", "password1"}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().display().starts_with("io: ")) << answer.error().display();
}

// The page's calls reach these operations through the dispatcher with their answers and
// rejections intact.
TEST_F(AccountTest, PageCallsThroughTheDispatcher) {
  launcher::AppState state(core::LauncherLayout{dir_, dir_ / "install", path_, dir_ / "log"}, true);
  testing::RecordingShell shell;
  auto call = [&](std::string name, std::optional<json> args) {
    auto reply = std::make_shared<testing::RecordingReply>();
    EXPECT_TRUE(launcher::handle_invoke(state, shell, {name, std::move(args), "main", reply}));
    auto answer = reply->wait();
    EXPECT_TRUE(answer.has_value()) << name;
    EXPECT_EQ(reply->answers().size(), 1u);
    return answer.value_or(testing::RecordingReply::Answer{false, nullptr});
  };

  auto missing = call("login", json::object());
  EXPECT_FALSE(missing.resolved);
  EXPECT_EQ(missing.value,
            "invalid args `data` for command `login`: command login missing required key data");

  auto bad_name = call("register", json{{"data", {{"username", "x"}}}});
  EXPECT_FALSE(bad_name.resolved);
  EXPECT_EQ(bad_name.value, kBadUsernameText);

  auto in = call("login", json{{"data", {{"username", "player"}, {"password", "password1"}}}});
  ASSERT_TRUE(in.resolved) << in.value.dump();
  EXPECT_EQ(in.value["username"], "player");
  EXPECT_EQ(call("check_auth", json::object()).value["authenticated"], true);
  EXPECT_EQ(call("get_profile", std::nullopt).value["coins"], 120);

  site_.script("GET", "/api/profile", {.body = "<html>"});
  auto html = call("get_profile", json::object());
  EXPECT_FALSE(html.resolved);
  EXPECT_TRUE(html.value.get<std::string>().starts_with("сеть: ")) << html.value.dump();

  EXPECT_EQ(call("logout", json::object()).value, (json{{"success", true}}));
  EXPECT_EQ(saved().session_cookie, "");
}

}  // namespace
}  // namespace veldoran::core
