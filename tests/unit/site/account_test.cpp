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
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/settings/settings.h"
#include "core/site/api_client.h"
#include "core/site/site_signin.h"
#include "launcher/app_state.h"
#include "launcher/dispatcher.h"
#include "tests/fakes/lib/site_fake.h"
#include "tests/unit/dispatch_test_support.h"
#include "tests/unit/failing_opens.h"
#include "tests/unit/full_disk.h"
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

// Fixture for the account operations. site_, path_, dir_, dev_, saved() and store() come from the
// base fixture; the tests check what the fake site received through site_ and what the settings
// file holds through saved() and testing::slurp.
class AccountTest : public testing::SiteSettingsTest {
 protected:
  // Gives the JSON body of the latest request to the path. json::parse throws on a body that is
  // not JSON, so a test fails with an exception there rather than with a quiet mismatch.
  json last_body(const std::string& path) const {
    auto requests = site_.requests_to(path);
    // A null JSON stands for "never requested", so comparing it with an expected object fails with
    // both values printed.
    if (requests.empty()) return nullptr;
    return json::parse(requests.back().body);
  }
};

// Table-driven. Each case gives a name and password, and the expected refusal text or none.
// Surrounding whitespace, including Unicode spaces (U+00A0, vertical tab, U+0085, U+3000), is
// trimmed from the name, but any inner whitespace refuses it. Hyphens and Cyrillic letters are
// refused; digits and underscores pass.
TEST(AccountValidation, CredentialRules) {
  struct Case {
    std::string name;
    std::string password;
    // The expected display text of the refusal; nullopt means validation must succeed.
    std::optional<std::string> error;  // none: accepted
  };
  const std::string name_error(kBadUsernameText);
  const std::string password_error(kBadPasswordText);
  // Worked limits: a name of 3 characters passes and 2 fails; 16 passes and 17 fails. A password
  // of 6 passes and 5 fails; 128 passes and 129 fails. "пар" is 6 UTF-8 bytes (3 × 2), so it
  // passes, while "па" is 4 bytes and fails.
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
  // The name and password are streamed with each assertion so a failure names its case.
  for (const auto& c : cases) {
    auto result = validate_credentials(c.name, c.password);
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.name << "/" << c.password;
      // A refusal must be a Message-kind error, so display() gives the fixed text itself with no
      // category prefix.
      EXPECT_EQ(result.error().kind(), CoreError::Kind::Message);
      EXPECT_EQ(result.error().display(), *c.error) << c.name << "/" << c.password;
    } else {
      ASSERT_TRUE(result.has_value()) << c.name << "/" << c.password;
    }
  }
  // The result trims the name but returns the password byte for byte, spaces included, so the
  // password sent is exactly what was typed.
  auto spaced = validate_credentials("  player  ", "  secret  ");
  ASSERT_TRUE(spaced.has_value());
  EXPECT_EQ(spaced->username, "player");
  EXPECT_EQ(spaced->password, "  secret  ");
}

// normalize_email trims Unicode whitespace, lowercases ASCII and Cyrillic letters, and refuses
// text with no '@' or nothing left after trimming. The limit counts bytes: 250 + "@b.c" is 254 and
// passes; 250 + "@bb.c" is 255 and fails.
TEST(AccountValidation, EmailRules) {
  EXPECT_EQ(normalize_email("  Player@Example.ORG "), "player@example.org");
  EXPECT_EQ(normalize_email("ИГРОК@Почта.РФ"), "игрок@почта.рф");
  EXPECT_EQ(normalize_email("\u2009Player@Example.org\u00a0\v"), "player@example.org");
  EXPECT_FALSE(normalize_email("player.example.org").has_value());
  EXPECT_FALSE(normalize_email("   ").has_value());
  const std::string local(250, 'a');
  EXPECT_TRUE(normalize_email(local + "@b.c").has_value());    // 254 bytes
  EXPECT_FALSE(normalize_email(local + "@bb.c").has_value());  // 255 bytes
  // A refused address carries exactly the fixed email text.
  EXPECT_EQ(normalize_email("x").error().display(), kBadEmailText);
}

// Login trims the name before sending and saving it. The "remember" field is not part of the
// request body, which holds only the name and password.
TEST_F(AccountTest, SessionSurvivesLoginReloadAndEndsWithLogout) {
  auto answer =
      login(path_, {{"username", "  player "}, {"password", "password1"}, {"remember", true}});
  ASSERT_TRUE(answer.has_value()) << answer.error().display();
  EXPECT_EQ((*answer)["ok"], true);
  EXPECT_EQ((*answer)["authenticated"], true);
  EXPECT_EQ((*answer)["username"], "player");
  EXPECT_EQ((*answer)["user"]["username"], "player");
  EXPECT_EQ((*answer)["user"]["coins"], 120);
  // The fake's default login answer supplies the user object with 120 coins; the request body is
  // compared whole, so any extra field fails it.
  EXPECT_EQ(last_body("/api/login"), (json{{"username", "player"}, {"password", "password1"}}));

  // The cookie is kept without attributes, and never in the clear on disk.
  const Settings after_login = saved();
  EXPECT_EQ(after_login.username, "player");
  // The cookie name plus '=' is 13 characters, which is why substr(13) yields the bare token the
  // fake knows.
  ASSERT_TRUE(after_login.session_cookie.starts_with("veldoran.sid="));
  EXPECT_EQ(after_login.session_cookie.find(';'), std::string::npos);
  const std::string token = after_login.session_cookie.substr(13);
  EXPECT_TRUE(site_.session_alive(token));
  // slurp reads the raw file, so the token must not appear anywhere in it, in any field or
  // encoding that keeps it verbatim.
  EXPECT_EQ(testing::slurp(path_).find(token), std::string::npos);

  // A fresh load (a restart) still holds the session, and the site accepts it.
  auto check = check_auth(path_);
  ASSERT_TRUE(check.has_value()) << check.error().display();
  EXPECT_EQ((*check)["authenticated"], true);
  // The Cookie header sent must equal the stored name=value exactly, with nothing added.
  EXPECT_EQ(site_.requests_to("/api/auth/check").back().header("Cookie"),
            after_login.session_cookie);
  auto profile = get_profile(path_);
  ASSERT_TRUE(profile.has_value());
  // get_profile returns the site's profile object unchanged.
  EXPECT_EQ(*profile, (json{{"username", "player"}, {"coins", 120}, {"privilege", "player"}}));

  // Logout posts an empty JSON object, ends the session at the site, and clears only the cookie;
  // the name stays for the next sign-in.
  auto out = logout(path_);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, (json{{"success", true}}));
  EXPECT_EQ(last_body("/api/logout"), json::object());
  EXPECT_FALSE(site_.session_alive(token));
  EXPECT_EQ(saved().session_cookie, "");
  EXPECT_EQ(saved().username, "player");

  // Signed out: no request at all.
  site_.clear_requests();
  // With an empty stored cookie, check_auth answers unauthenticated on its own.
  EXPECT_EQ(*check_auth(path_), (json{{"authenticated", false}}));
  EXPECT_TRUE(site_.requests().empty());
}

// Each refusal here is decided before any request and before the settings file is touched; the
// final checks show nothing reached the fake and no file was created.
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
  // Arguments that are not an object at all get the same name refusal as an empty name.
  auto not_object = login(path_, json::array());
  EXPECT_EQ(not_object.error().display(), kBadUsernameText);
  EXPECT_TRUE(site_.requests().empty());
  EXPECT_FALSE(fs::exists(path_));
}

// The cases run in order against one file, so each starts from the cookie the previous one stored.
// That is why the last two expect the header cookie saved by the case before them.
TEST_F(AccountTest, LoginCookieSources) {
  store("old", "veldoran.sid=previous");
  struct Case {
    ScriptedAnswer answer;
    std::string stored;
  };
  // Worked body case: " bodyvalue; Path=/" is trimmed, cut at the first ';' and given the missing
  // name, giving "veldoran.sid=bodyvalue".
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
  // Every case is a successful login, so the name is saved each time, replacing the "old" name
  // stored first.
  for (const auto& c : cases) {
    site_.script("POST", "/api/login", c.answer);
    auto answer = login(path_, {{"username", "player"}, {"password", "password1"}});
    ASSERT_TRUE(answer.has_value()) << answer.error().display();
    EXPECT_EQ((*answer)["ok"], true);
    EXPECT_EQ(saved().session_cookie, c.stored) << c.answer.body;
    EXPECT_EQ(saved().username, "player");
  }
}

// With no "user" key, the answer builds a user object from the sent name; a "user" that is
// explicitly null is passed through as null.
TEST_F(AccountTest, LoginUserFallsBackToTheName) {
  site_.script("POST", "/api/login", {.body = "{}", .headers = {{"Set-Cookie", "veldoran.sid=z"}}});
  auto answer = login(path_, {{"username", "player"}, {"password", "password1"}});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["user"], (json{{"username", "player"}}));
  // This answer has no Set-Cookie header and no sessionCookie, so the cookie stored by the
  // previous login stays.
  site_.script("POST", "/api/login", {.body = R"({"user":null})"});
  EXPECT_EQ((*login(path_, {{"username", "player"}, {"password", "password1"}}))["user"], nullptr);
}

// A refusal still resolves, with {"ok": false, "error": ...}. The site's error is used only when
// it is a string; a number, an HTML body or an empty body gets the fixed text. Settings must
// compare equal to the snapshot taken before.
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
    // The whole answer is compared, so no other field may appear on a refusal.
    EXPECT_EQ(*answer, (json{{"ok", false}, {"error", c.error}}));
  }
  EXPECT_EQ(saved(), before);
  // The default site refuses a wrong password the same way.
  auto wrong = login(path_, {{"username", "player"}, {"password", "password2"}});
  // The fake's default answer refuses a wrong password with the same fixed text as the scripted
  // refusals.
  EXPECT_EQ((*wrong)["error"], "Неверный логин или пароль");
}

// Registration trims the name, sends the normalised email, and stores the cookie from the fake's
// default Set-Cookie header.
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
  // An error that is an object, not text, falls back to the fixed registration text.
  site_.script("POST", "/api/register", {.status = 400, .body = R"({"error":{"code":1}})"});
  auto refused = register_account(
      path_, {{"username", "third"}, {"password", "secret12"}, {"email", "t@e.org"}});
  EXPECT_EQ(*refused, (json{{"ok", false}, {"error", "Регистрация не удалась"}}));
}

// Only the trimmed name is sent; the password in the arguments is dropped from the body.
TEST_F(AccountTest, ResendVerification) {
  auto ok = resend_verification(path_, {{"username", " player "}, {"password", "x"}});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (json{{"ok", true}, {"sent", true}}));
  EXPECT_EQ(last_body("/api/resend-verification"), (json{{"username", "player"}}));

  struct Case {
    ScriptedAnswer answer;
    json want;
  };
  // Unlike login and register, a refusal here passes the site's "error" through as is, null and
  // objects included; only a missing or unreadable body gets the fixed text. A success body that
  // is not JSON gives an empty object.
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
    // The body is cut to 60 bytes in the message so the deep-nesting cases do not flood the
    // output.
    EXPECT_EQ(*answer, c.want) << c.answer.body.substr(0, 60);
  }
  // Resending never creates the settings file.
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(AccountTest, CheckAuthClearsTheSessionOnAnyRefusal) {
  // Each pass restores the stale cookie first, since the previous pass cleared it; any non-success
  // status clears the cookie and keeps the name.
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
  // A successful answer is returned verbatim even when it says unauthenticated, and the cookie is
  // kept: only an HTTP refusal clears it.
  EXPECT_EQ(*check_auth(path_), (json{{"authenticated", false}, {"reason", "x"}}));
  EXPECT_EQ(saved().session_cookie, "veldoran.sid=live");

  // An HTML body on a 200 is a network-kind failure, not an answer, and not a sign-out.
  site_.script("GET", "/api/auth/check", {.body = "<html>maintenance</html>"});
  auto html = check_auth(path_);
  ASSERT_FALSE(html.has_value());
  EXPECT_TRUE(html.error().display().starts_with("сеть: ")) << html.error().display();
  EXPECT_EQ(saved().session_cookie, "veldoran.sid=live");

  // No site at all: the session is kept.
  site_.stop();
  auto offline = check_auth(path_);
  ASSERT_FALSE(offline.has_value());
  // The message carries the transport's own error text after the network prefix.
  EXPECT_TRUE(offline.error().display().starts_with("сеть: error sending request for url ("))
      << offline.error().display();
  EXPECT_EQ(saved().session_cookie, "veldoran.sid=live");
}

// A settings file that cannot be read for a moment (refused, an I/O error) is no sign-out: a
// failure that passes within the check's short wait is read through, and one that lasts answers
// as a saved login not known yet, which the page asks about again, with what the form tells the
// player. Nothing is written, and nothing is sent without the session.
TEST_F(AccountTest, CheckAuthDoesNotSignOutOverAFileUnreadForAMoment) {
  // script_always keeps the answer for every request, since each fault count below makes several
  // checks.
  store("player", "veldoran.sid=live");
  const std::string before = testing::slurp(path_);
  site_.script_always("GET", "/api/auth/check", {.body = R"({"authenticated":true})"});
  for (const int error : {EACCES, EPERM, EIO}) {
    SCOPED_TRACE(std::strerror(error));
    {
      // Only the first open fails, which the check's short wait rides out, so the site is asked
      // and its answer returned.
      veldoran::testing::FailingOpens failing(path_, error, 1);
      EXPECT_EQ(*check_auth(path_), (json{{"authenticated", true}}));
    }
    // Cleared so the checks below see only requests from the lasting fault.
    site_.clear_requests();
    {
      // 100 failing opens outlast the wait; the answer then carries the settings error text with
      // the path and strerror, and no request is sent.
      veldoran::testing::FailingOpens failing(path_, error, 100);
      EXPECT_EQ(*check_auth(path_),
                (json{{"authenticated", false},
                      {"savedLoginPending", true},
                      {"settingsError", "Настройки не прочитаны: не удалось прочитать " +
                                            path_.string() + " (" + std::strerror(error) +
                                            "). Проверьте права на этот файл и диск."}}));
    }
    EXPECT_TRUE(site_.requests().empty());
    // The file must be byte-identical: neither outcome rewrites it.
    EXPECT_EQ(testing::slurp(path_), before);
  }
}

// The page asks again and again while the file stays unreadable: each answer is the same, and
// the log says it once, and once more when the file reads again.
TEST_F(AccountTest, RepeatedChecksOfAnUnreadableFileAreLoggedOnce) {
  // A session the fake accepts, so once the file reads again the check is authenticated.
  store("player", site_.open_session("player").insert(0, "veldoran.sid="));
  testing::LogCapture log;
  {
    // 1000 failing opens cover all five checks, so each meets the fault.
    veldoran::testing::FailingOpens failing(path_, EIO, 1000);
    for (int check = 0; check < 5; ++check) {
      auto answer = check_auth(path_);
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ((*answer)["savedLoginPending"], true);
      EXPECT_TRUE((*answer)["settingsError"].get<std::string>().starts_with(
          "Настройки не прочитаны: не удалось прочитать " + path_.string()));
    }
  }
  // Two checks after the fault ends; the second must not log recovery again.
  EXPECT_EQ((*check_auth(path_))["authenticated"], true);
  EXPECT_EQ((*check_auth(path_))["authenticated"], true);
  // Collects the captured messages at one level that mention the settings path.
  const auto about_the_file = [&](spdlog::level::level_enum level) {
    std::vector<std::string> lines;
    for (const auto& line : log.messages_at(level)) {
      if (line.find(path_.string()) != std::string::npos) lines.push_back(line);
    }
    return lines;
  };
  // Exactly one warning for five failed reads and one info line for two good ones: repeats are not
  // logged.
  EXPECT_EQ(about_the_file(spdlog::level::warn).size(), 1u)
      << ::testing::PrintToString(log.lines());
  EXPECT_EQ(about_the_file(spdlog::level::info).size(), 1u)
      << ::testing::PrintToString(log.lines());
}

// The start of a run: the session check and the profile read the record at once while the file
// fails for a moment (its first opens, or its first moments). Each waits the fault out; every
// request carries the session and goes to the stored site, never to the default one. A fault
// that lasts sends nothing at all.
TEST_F(AccountTest, ReadersRacingAPassingFaultSendOnlyTheStoredSession) {
  // The stored site address differs from the default, so each request's host shows which address
  // was used.
  const std::string cookie = "veldoran.sid=" + site_.open_session("player");
  ASSERT_TRUE(update_settings(path_, [&](Settings& s) {
                s.username = "player";
                s.session_cookie = cookie;
                s.api_url = "https://www.veldoran.net";
                return true;
              }).has_value());
  const std::string before = testing::slurp(path_);
  struct Case {
    const char* what;
    int error;
    int opens;             // the first opens that fail, or
    milliseconds until{};  // every open until then
    bool passes = true;
  };
  // Faults counted in opens or timed until a deadline. These cases place the wait between 250 ms
  // and 2 s: every fault up to 250 ms passes, and 2 s does not.
  const Case cases[] = {
      {"one I/O error", EIO, 1},
      {"three refusals", EACCES, 3},
      {"no descriptors for 150 ms", EMFILE, 0, milliseconds(150)},
      {"refused for 250 ms", EACCES, 0, milliseconds(250)},
      {"I/O errors for 2 s", EIO, 0, milliseconds(2000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    site_.clear_requests();
    // optional lets the case pick the count or deadline constructor, and lets the fault end at a
    // chosen point.
    std::optional<veldoran::testing::FailingOpens> failing;
    if (c.opens > 0) {
      failing.emplace(path_, c.error, c.opens);
    } else {
      failing.emplace(path_, c.error, c.until);
    }
    // Both readers start together, as at the start of a run, so both race the same fault.
    auto session = std::async(std::launch::async, [&] { return check_auth(path_); });
    auto profile = std::async(std::launch::async, [&] { return get_profile(path_); });
    auto checked = session.get();
    auto read = profile.get();
    // The fault ends before the checks, so slurp below can read the file and the next case starts
    // clean.
    failing.reset();
    ASSERT_TRUE(checked.has_value()) << checked.error().display();
    if (c.passes) {
      EXPECT_EQ((*checked)["authenticated"], true);
      ASSERT_TRUE(read.has_value()) << read.error().display();
      EXPECT_EQ((*read)["username"], "player");
      const auto requests = site_.requests();
      // Exactly two requests: one check, one profile read. A retry or a request sent with default
      // settings would raise the count or show the wrong host or cookie.
      EXPECT_EQ(requests.size(), 2u);
      for (const auto& request : requests) {
        EXPECT_EQ(request.host, "www.veldoran.net") << request.path;
        EXPECT_EQ(request.header("Cookie"), cookie) << request.path;
      }
    } else {
      EXPECT_EQ((*checked)["savedLoginPending"], true);
      ASSERT_FALSE(read.has_value());
      // A lasting fault fails the profile read with the settings-not-read text, followed by ": "
      // and the cause.
      EXPECT_TRUE(read.error().display().starts_with(std::string(kSettingsNotReadText) + ": "))
          << read.error().display();
      EXPECT_TRUE(site_.requests().empty());
    }
    EXPECT_EQ(testing::slurp(path_), before);
    // The session is never ended at the site by a failed read.
    EXPECT_TRUE(site_.session_alive(cookie.substr(13)));
  }
}

// The fake delays its 401 by 300 ms; the update lands at 100 ms, while the check is still waiting.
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
  // The refusal only clears the cookie that was sent. Since the file now holds a different one,
  // the fresh cookie stays, and the other field written meanwhile (ram 7) survives too.
  EXPECT_EQ(*answer, (json{{"authenticated", false}}));
  EXPECT_EQ(saved().session_cookie, "veldoran.sid=fresh");
  EXPECT_EQ(saved().ram, 7u);
}

// The login's save merges into the record as it stands when the answer arrives: the new cookie is
// added, and ram and selection written during the 300 ms wait are kept.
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
  // Known values, so every log line can be searched for them.
  const std::string cookie = "veldoran.sid=kept-cookie-value";
  const std::string password = "Pa55-word-xyz";
  const std::string email = "player.mail@example.org";
  store("player", cookie);
  const auto port = testing::unused_loopback_port();
  ASSERT_NE(port, 0);
  // The base fixture's environment is dropped, and the site's host is pointed at a loopback port
  // from unused_loopback_port, so every request fails to connect.
  dev_.reset();
  DevEnv nowhere({}, {"veldoran.net:443:127.0.0.1:" + std::to_string(port)});
  SiteSigninEnv browser;
  // The browser opener returns no value and sleep returns at once, so the site sign-in fails on
  // its first request without delay.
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
    // Each operation must log exactly one warning with this prefix: the operation's name, the
    // host, and the transport error naming the URL with its path.
    const std::string head = c.what +
                             " request failed host=veldoran.net error=error sending request for "
                             "url (https://veldoran.net" +
                             c.path + "): ";
    const auto warnings = log.messages_at(spdlog::level::warn);
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [&](const std::string& m) { return m.starts_with(head); }),
              1)
        << c.what << ": " << ::testing::PrintToString(warnings);
    // Every captured line, at any level, is checked for each secret, including a fragment of the
    // cookie value.
    for (const std::string& line : log.lines()) {
      for (const std::string& secret : {password, cookie, std::string("kept-cookie"), email}) {
        EXPECT_EQ(line.find(secret), std::string::npos) << c.what << ": " << line;
      }
    }
  }
}

TEST_F(AccountTest, LogoutWithoutNetworkStillSignsOut) {
  // Even with the site stopped, logout clears the stored cookie and answers success.
  store("player", "veldoran.sid=abc");
  site_.stop();
  auto answer = logout(path_);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, (json{{"success", true}}));
  EXPECT_EQ(saved().session_cookie, "");
  EXPECT_EQ(saved().username, "player");
}

// A sign-out is the player's save: one that could not be made (the record not read, the save
// refused) is not done. It says why, the file keeps the session, and the site is not told.
TEST_F(AccountTest, ALogoutThatCannotBeSavedIsNotDone) {
  // A live session lets the test show the site is never told while the save fails.
  const std::string token = site_.open_session("player");
  store("player", "veldoran.sid=" + token);
  const std::string before = testing::slurp(path_);
  const std::string path = path_.string();
  struct Case {
    const char* what;
    // Each fault is held through a shared_ptr<void>, so both fault types live for one scope and
    // end when it closes.
    std::function<std::shared_ptr<void>()> fault;
    std::string error;
  };
  const Case cases[] = {
      {"the file cannot be read",
       [&] { return std::make_shared<veldoran::testing::FailingOpens>(path_, EIO, 1000); },
       "Выход не выполнен: Настройки не прочитаны: не удалось прочитать " + path + " (" +
           std::strerror(EIO) + ")"},
      // No file may grow past a few bytes: the new record cannot be written.
      {"the save is refused", [] { return std::make_shared<veldoran::testing::FileSizeLimit>(16); },
       "Выход не выполнен: не удалось записать " + path + " (" + std::strerror(EFBIG) + ")"},
  };
  for (const auto& c : cases) {
    // Declared outside the block so the answer outlives the fault, and the checks run with the
    // file readable.
    Result<json> answer;
    {
      const auto fault = c.fault();
      answer = logout(path_);
    }
    ASSERT_FALSE(answer.has_value()) << c.what;
    EXPECT_EQ(answer.error().display(), c.error) << c.what;
    // The file bytes, the stored cookie, the absence of any logout request and the live session
    // all show the sign-out was not done.
    EXPECT_EQ(testing::slurp(path_), before) << c.what;
    EXPECT_EQ(saved().session_cookie, "veldoran.sid=" + token) << c.what;
    EXPECT_TRUE(site_.requests_to("/api/logout").empty()) << c.what;
    EXPECT_TRUE(site_.session_alive(token)) << c.what;
  }
  // Once the file reads and saves again, the same sign-out goes through.
  EXPECT_EQ(*logout(path_), (json{{"success", true}}));
  EXPECT_EQ(saved().session_cookie, "");
  EXPECT_FALSE(site_.session_alive(token));
}

// Only the site's refusal of the session it was sent reads as one; without a session nothing is
// asked.
TEST_F(AccountTest, ProfileAnswers) {
  // The fake's session token with the cookie name put in front.
  store("player", site_.open_session("player").insert(0, "veldoran.sid="));
  // Scripted for one request only: the next call gets the fake's default profile.
  site_.script("GET", "/api/profile", {.body = "<!doctype html><html></html>"});
  auto html = get_profile(path_);
  ASSERT_FALSE(html.has_value());
  EXPECT_TRUE(html.error().display().starts_with("сеть: ")) << html.error().display();

  auto good = get_profile(path_);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ((*good)["username"], "player");

  const struct {
    int status;
    json answer;
  } refusals[] = {
      {401, {{"ok", false}, {"sessionRefused", true}}},
      {403, {{"ok", false}, {"sessionRefused", true}}},
      {404, {{"ok", false}}},
      {500, {{"ok", false}}},
      {503, {{"ok", false}}},
  };
  for (const auto& r : refusals) {
    site_.script("GET", "/api/profile", {.status = r.status, .body = R"({"error":"x"})"});
    EXPECT_EQ(*get_profile(path_), r.answer) << r.status;
  }
  // get_profile never clears the cookie itself; the sessionRefused flag is left for the caller.
  EXPECT_TRUE(saved().session_cookie.starts_with("veldoran.sid=")) << "the answer alone signs out";

  // Signed out: nothing is sent.
  store("player", "");
  site_.clear_requests();
  EXPECT_EQ(*get_profile(path_), (json{{"ok", false}}));
  EXPECT_TRUE(site_.requests_to("/api/profile").empty());
}

// An older version stored any length of server id: a sign-in over that file still saves its
// session, and the server id it could not keep is gone.
TEST_F(AccountTest, LoginSavesOverAnOlderFileWithAnOverLongServerId) {
  // A record whose serverId is one byte over kMaxSettingsTextBytes. The login must still save: the
  // over-long server id is dropped and the other fields, such as the selection, are kept.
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

// A directory at the settings path makes the save fail after the site has accepted, and the login
// then rejects with the io error rather than reporting success.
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
  // An AppState over the fixture's folders and a recording shell, so commands go through the same
  // dispatcher the page uses.
  launcher::AppState state(core::LauncherLayout{dir_, dir_ / "install", path_, dir_ / "log"}, true);
  testing::RecordingShell shell;
  // Each call gets its own reply, which must be answered exactly once. A reply that never comes
  // falls back to a rejected null answer, so later checks fail instead of throwing.
  auto call = [&](std::string name, std::optional<json> args) {
    auto reply = std::make_shared<testing::RecordingReply>();
    EXPECT_TRUE(launcher::handle_invoke(state, shell, {name, std::move(args), "main", reply}));
    auto answer = reply->wait();
    EXPECT_TRUE(answer.has_value()) << name;
    EXPECT_EQ(reply->answers().size(), 1u);
    return answer.value_or(testing::RecordingReply::Answer{false, nullptr});
  };

  // A missing "data" key is refused by argument parsing, with the text given, before any command
  // body runs.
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
  // Absent arguments are accepted for a command that takes none.
  EXPECT_EQ(call("get_profile", std::nullopt).value["coins"], 120);

  site_.script("GET", "/api/profile", {.body = "<html>"});
  auto html = call("get_profile", json::object());
  EXPECT_FALSE(html.resolved);
  // A network failure reaches the page as a rejection carrying the error's display text.
  EXPECT_TRUE(html.value.get<std::string>().starts_with("сеть: ")) << html.value.dump();

  EXPECT_EQ(call("logout", json::object()).value, (json{{"success", true}}));
  EXPECT_EQ(saved().session_cookie, "");
}

// The text a command's answer gives the page: a rejection's text, else its "error" or, for the
// catalogue, its "offlineReason".
std::string told(const testing::RecordingReply::Answer& answer) {
  // A rejection's value is the text itself. For an answer, the first of "error", "settingsError"
  // and "offlineReason" that json_text yields wins; anything else is dumped whole so a failure
  // still shows it.
  if (answer.value.is_string()) return answer.value.get<std::string>();
  for (const char* key : {"error", "settingsError", "offlineReason"}) {
    if (auto text = json_text(answer.value, key)) return *text;
  }
  return answer.value.dump();
}

// While the settings file cannot be read, every command that talks to the site sends nothing at
// all (not the defaults' request without the session, to the default site) and tells the page
// why in the way it tells any failure: a rejection, its "error", the login form's
// "settingsError", the servers screen's "offlineReason".
TEST_F(AccountTest, NoCommandSendsAnythingWhileTheSettingsCannotBeRead) {
  // The stored session is live, so any command that sent a request would succeed and leave a trace
  // in site_.
  store("player", site_.open_session("player").insert(0, "veldoran.sid="));
  const std::string before = testing::slurp(path_);
  launcher::AppState state(core::LauncherLayout{dir_, dir_ / "install", path_, dir_ / "log"}, true);
  testing::RecordingShell shell;
  const json login_data = {{"username", "player"}, {"password", "password1"}};
  const std::vector<std::pair<std::string, json>> calls = {
      {"get_settings", json::object()},
      {"check_auth", json::object()},
      {"login", {{"data", login_data}}},
      {"register",
       {{"data", {{"username", "player"}, {"password", "password1"}, {"email", "a@b.c"}}}}},
      {"resend_verification", {{"data", {{"username", "player"}}}}},
      {"login_via_site", json::object()},
      {"logout", json::object()},
      {"get_profile", json::object()},
      {"fetch_launcher_data", json::object()},
      {"fetch_servers_status", json::object()},
      {"check_mmorpg_beta", json::object()},
      {"fetch_server_privilege", {{"serverId", "srv"}}},
      {"fetch_server_skin", {{"serverId", "srv"}}},
      {"prepare_version", {{"version", "1.20.1"}}},
      {"launch_game", {{"opts", json::object()}}},
      {"check_version_status", {{"payload", {{"modpack", {{"id", "srv"}}}}}}},
      {"fetch_friends", json::object()},
      {"report_launcher_active", {{"focused", true}}},
      {"search_friends", {{"query", "pla"}}},
      {"friends_request", {{"username", "friend"}}},
      {"fetch_friend_messages", json::object()},
      {"send_friend_message", {{"payload", {{"to", "friend"}, {"body", "hi"}}}}},
      {"fetch_retention", json::object()},
      {"claim_daily_reward", json::object()},
      {"retention_telegram_code", json::object()},
      {"check_launcher_update", json::object()},
      {"start_launcher_update", json::object()},
      {"send_crash_report", {{"opts", json::object()}}},
      {"fetch_media_mode_status", json::object()},
      {"fetch_media_mode_guides", json::object()},
      {"fetch_media_mode_tools", json::object()},
      {"set_media_mode_enabled", {{"enabled", true}}},
      {"get_media_tools_state", {{"profileId", "grief"}}},
      {"sync_media_tools_now", {{"profileId", "grief"}}},
      {"share_media_screenshot", {{"profileId", "grief"}, {"filename", "shot.png"}}},
      {"fetch_community_feed", json::object()},
      {"fetch_community_post", {{"postId", 1}}},
      {"set_community_like", {{"postId", 1}, {"liked", true}}},
      {"add_community_comment", {{"postId", 1}, {"body", "nice"}}},
      {"report_community_post", {{"postId", 1}}},
  };
  site_.clear_requests();
  std::vector<std::shared_ptr<testing::RecordingReply>> replies;
  {
    // A million failing opens outlast every wait, so the fault holds for all the commands.
    veldoran::testing::FailingOpens failing(path_, EIO, 1'000'000);
    // All commands are dispatched before any answer is awaited, so they run at once against the
    // same fault.
    for (const auto& [name, args] : calls) {
      replies.push_back(std::make_shared<testing::RecordingReply>());
      EXPECT_TRUE(launcher::handle_invoke(state, shell, {name, args, "main", replies.back()}))
          << name;
    }
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // Each reply gets up to 30 seconds; every one must hold the settings-not-read text with the
      // path and strerror(EIO), in whatever form told finds it.
      const auto answer = replies[i]->wait(std::chrono::seconds(30));
      ASSERT_TRUE(answer.has_value()) << calls[i].first;
      EXPECT_NE(told(*answer).find("Настройки не прочитаны: не удалось прочитать " +
                                   path_.string() + " (" + std::strerror(EIO) + ")"),
                std::string::npos)
          << calls[i].first << ": " << answer->value.dump();
    }
  }
  // gtest builds the message only on failure, when the list is non-empty, so front() is never
  // reached on an empty list.
  EXPECT_TRUE(site_.requests().empty()) << site_.requests().front().path;
  EXPECT_EQ(testing::slurp(path_), before);
}

}  // namespace
}  // namespace veldoran::core
