// Sign-in through the site against the site fake, with a clock that only the sleeps move, so
// the 2 s polls and the 600 s deadline run in milliseconds.
#include "core/site/site_signin.h"

#include <unistd.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/settings/settings.h"
#include "core/site/account.h"
#include "tests/fakes/lib/site_fake.h"
#include "tests/unit/site_test_support.h"
#include "tests/unit/test_support.h"

namespace veldoran::core {
namespace {

namespace fs = std::filesystem;
using fakes::DevEnv;
using fakes::SiteFake;
using nlohmann::json;
using std::chrono::milliseconds;

class SiteSigninTest : public testing::SiteSettingsTest {
 protected:
  // Time moves only when the sign-in sleeps.
  SiteSigninEnv env() {
    SiteSigninEnv e;
    e.open_browser = [this](const std::string& url) -> std::optional<std::string> {
      opened_.push_back(url);
      return browser_failure_;
    };
    e.now = [this] { return now_; };
    e.sleep = [this](milliseconds wait) {
      sleeps_.push_back(wait);
      now_ += wait;
    };
    return e;
  }
  Result<json> sign_in() { return login_via_site(path_, env()); }
  std::size_t polls() const { return site_.requests_to("/api/launcher/auth/poll").size(); }

  std::vector<std::string> opened_;
  std::optional<std::string> browser_failure_;
  std::vector<milliseconds> sleeps_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(5)};
};

TEST_F(SiteSigninTest, WholeSignInStoresTheNewSession) {
  store("someone", "veldoran.sid=old");
  site_.auto_approve_after_polls(3, "player");
  auto answer = sign_in();
  ASSERT_TRUE(answer.has_value()) << answer.error().display();
  EXPECT_EQ(*answer, (json{{"ok", true}, {"username", "player"}}));

  // The browser got the site's own page; three polls, each after a 2 s sleep.
  const auto codes = site_.started_codes();
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(opened_,
            (std::vector<std::string>{"https://veldoran.net/launcher/auth?code=" + codes[0]}));
  EXPECT_EQ(polls(), 3u);
  EXPECT_EQ(sleeps_, std::vector<milliseconds>(3, milliseconds(2000)));

  auto start = site_.requests_to("/api/launcher/auth/start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].body, "{}");
  EXPECT_EQ(start[0].header("Cookie"), "veldoran.sid=old");
  auto complete = site_.requests_to("/api/launcher/auth/complete");
  ASSERT_EQ(complete.size(), 1u);
  const json sent = json::parse(complete[0].body);
  EXPECT_EQ(sent["code"], codes[0]);
  EXPECT_TRUE(sent["exchange"].is_string());

  const Settings s = saved();
  EXPECT_EQ(s.username, "player");
  ASSERT_TRUE(s.session_cookie.starts_with("veldoran.sid="));
  EXPECT_TRUE(site_.session_alive(s.session_cookie.substr(13)));
}

TEST_F(SiteSigninTest, ABrowserThatCannotBeOpenedEndsTheSignInAtOnce) {
  store("someone", "veldoran.sid=old");
  browser_failure_ = "не найдена программа xdg-open (пакет xdg-utils)";
  auto answer = sign_in();
  ASSERT_TRUE(answer.has_value()) << answer.error().display();
  EXPECT_EQ(*answer, (json{{"ok", false},
                           {"error",
                            "Не удалось открыть браузер: не найдена программа xdg-open (пакет "
                            "xdg-utils)"}}));
  EXPECT_EQ(opened_.size(), 1u);
  EXPECT_EQ(polls(), 0u);
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_EQ(saved().session_cookie, "veldoran.sid=old");
}

TEST_F(SiteSigninTest, BuiltPageAndFormEncodedCode) {
  site_.script("POST", "/api/launcher/auth/start", {.body = R"({"code":"a b&c/ж"})"});
  site_.script("GET", "/api/launcher/auth/poll", {.body = R"({"status":"expired"})"});
  auto answer = sign_in();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer,
            (json{{"ok", false}, {"error", "Код истёк. Нажмите «Войти через сайт» снова."}}));
  EXPECT_EQ(opened_,
            (std::vector<std::string>{"https://veldoran.net/launcher/auth?code=a+b%26c%2F%D0%B6"}));
  auto poll = site_.requests_to("/api/launcher/auth/poll");
  ASSERT_EQ(poll.size(), 1u);
  EXPECT_EQ(poll[0].target, "/api/launcher/auth/poll?code=a+b%26c%2F%D0%B6");
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(SiteSigninTest, OnlyWebAddressesReachTheBrowser) {
  for (const std::string bad :
       {"file:///etc/passwd", "javascript:alert(1)", "steam://run/1", "/relative"}) {
    opened_.clear();
    site_.script("POST", "/api/launcher/auth/start",
                 {.body = json{{"code", "k1"}, {"authUrl", bad}}.dump()});
    site_.script("GET", "/api/launcher/auth/poll", {.body = R"({"status":"invalid"})"});
    ASSERT_TRUE(sign_in().has_value());
    EXPECT_EQ(opened_, (std::vector<std::string>{"https://veldoran.net/launcher/auth?code=k1"}))
        << bad;
  }
  site_.script("POST", "/api/launcher/auth/start",
               {.body = R"({"code":"k2","authUrl":"https://accounts.example.org/ok?c=k2"})"});
  site_.script("GET", "/api/launcher/auth/poll", {.body = R"({"status":"invalid"})"});
  opened_.clear();
  ASSERT_TRUE(sign_in().has_value());
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://accounts.example.org/ok?c=k2"}));
}

TEST_F(SiteSigninTest, DeadlineAfterAboutThreeHundredPolls) {
  site_.script_always("GET", "/api/launcher/auth/poll", {.body = R"({"status":"waiting"})"});
  auto answer = sign_in();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, (json{{"ok", false}, {"error", "Не дождались подтверждения на сайте"}}));
  EXPECT_EQ(polls(), 300u);
  EXPECT_TRUE(site_.requests_to("/api/launcher/auth/complete").empty());
}

TEST_F(SiteSigninTest, FailedPollsKeepWaiting) {
  site_.script("GET", "/api/launcher/auth/poll",
               {.status = 500, .body = "<html>502</html>", .content_type = "text/html"});
  site_.script("GET", "/api/launcher/auth/poll", {.status = 404, .body = ""});
  site_.script("GET", "/api/launcher/auth/poll", {.body = R"({"status":5})"});
  site_.script("GET", "/api/launcher/auth/poll", {.body = R"(["approved"])"});
  site_.auto_approve_after_polls(1);
  auto answer = sign_in();
  ASSERT_TRUE(answer.has_value()) << answer.error().display();
  EXPECT_EQ((*answer)["ok"], true);
  EXPECT_EQ(polls(), 5u);
}

TEST_F(SiteSigninTest, ApprovalWithoutExchangeSendsNull) {
  store("keeper", "veldoran.sid=keep");
  site_.script("GET", "/api/launcher/auth/poll", {.body = R"({"status":"approved"})"});
  // The default site refuses an exchange it did not issue.
  auto refused = sign_in();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, (json{{"ok", false}, {"error", "Код не подтверждён"}}));
  const json sent = json::parse(site_.requests_to("/api/launcher/auth/complete").back().body);
  EXPECT_EQ(sent["exchange"], nullptr);
  EXPECT_EQ(saved().session_cookie, "veldoran.sid=keep");
  EXPECT_EQ(saved().username, "keeper");
}

TEST_F(SiteSigninTest, CompleteAnswers) {
  store("keeper", "veldoran.sid=keep");
  struct Case {
    fakes::ScriptedAnswer complete;
    json answer;
    std::string cookie;
    std::string username;
  };
  const std::vector<Case> cases = {
      // A username that is not text keeps the stored name, and no cookie keeps the session.
      {{.body = R"({"username":42})"},
       {{"ok", true}, {"username", "keeper"}},
       "veldoran.sid=keep",
       "keeper"},
      {{.body = R"({"username":"fresh"})",
        .headers = {{"Set-Cookie", "lang=ru"},
                    {"Set-Cookie", "veldoran.sid=new1; Path=/; Secure"}}},
       {{"ok", true}, {"username", "fresh"}},
       "veldoran.sid=new1",
       "fresh"},
      // The body's own keys are not searched for a cookie.
      {{.body = R"({"sessionCookie":"veldoran.sid=body"})"},
       {{"ok", true}, {"username", "fresh"}},
       "veldoran.sid=new1",
       "fresh"},
      {{.status = 403, .body = R"({"error":null})", .headers = {{"Set-Cookie", "veldoran.sid=no"}}},
       {{"ok", false}, {"error", nullptr}},
       "veldoran.sid=new1",
       "fresh"},
      {{.status = 500, .body = "<html>"},
       {{"ok", false}, {"error", "Ошибка завершения входа"}},
       "veldoran.sid=new1",
       "fresh"},
  };
  for (const auto& c : cases) {
    site_.script("GET", "/api/launcher/auth/poll",
                 {.body = R"({"status":"approved","exchange":7})"});
    site_.script("POST", "/api/launcher/auth/complete", c.complete);
    auto answer = sign_in();
    ASSERT_TRUE(answer.has_value()) << answer.error().display();
    EXPECT_EQ(*answer, c.answer) << c.complete.body;
    EXPECT_EQ(saved().session_cookie, c.cookie) << c.complete.body;
    EXPECT_EQ(saved().username, c.username) << c.complete.body;
    const json sent = json::parse(site_.requests_to("/api/launcher/auth/complete").back().body);
    EXPECT_EQ(sent["exchange"], 7);
  }
}

// The site's name has no bound of its own: one longer than any real name fails the sign-in
// with the save's error, and the record keeps the session and the name it had.
TEST_F(SiteSigninTest, AnAnswerBeyondTheRecordsBoundsIsRefusedAndKeepsTheRecord) {
  store("keeper", "veldoran.sid=keep");
  const std::string before = testing::slurp(path_);
  site_.script("GET", "/api/launcher/auth/poll", {.body = R"({"status":"approved"})"});
  site_.script("POST", "/api/launcher/auth/complete",
               {.body = json{{"username", std::string(2 * 1024 * 1024, 'u')}}.dump(),
                .headers = {{"Set-Cookie", "veldoran.sid=new1; Path=/"}}});
  auto answer = sign_in();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().display(), "Настройки не сохранены: «username» длиннее 1024 байт");
  EXPECT_EQ(testing::slurp(path_), before);
  EXPECT_EQ(saved().username, "keeper");
  EXPECT_EQ(saved().session_cookie, "veldoran.sid=keep");
}

TEST_F(SiteSigninTest, StartFailures) {
  struct Case {
    fakes::ScriptedAnswer start;
    std::optional<json> answer;  // none: rejected with a network text
  };
  const std::vector<Case> cases = {
      {{.status = 503, .body = R"({"error":"Вход временно недоступен"})"},
       json{{"ok", false}, {"error", "Вход временно недоступен"}}},
      {{.status = 500, .body = "<html>"}, json{{"ok", false}, {"error", "Не удалось начать вход"}}},
      {{.status = 429, .body = R"({"error":{"wait":5}})"},
       json{{"ok", false}, {"error", {{"wait", 5}}}}},
      {{.body = R"({"authUrl":"https://veldoran.net/x"})"},
       json{{"ok", false}, {"error", "Нет кода авторизации"}}},
      {{.body = R"({"code":""})"}, json{{"ok", false}, {"error", "Нет кода авторизации"}}},
      {{.body = R"({"code":12345})"}, json{{"ok", false}, {"error", "Нет кода авторизации"}}},
      {{.body = "<!doctype html><p>maintenance"}, std::nullopt},
      {{.body = ""}, std::nullopt},
  };
  for (const auto& c : cases) {
    site_.script("POST", "/api/launcher/auth/start", c.start);
    auto answer = sign_in();
    if (c.answer) {
      ASSERT_TRUE(answer.has_value()) << c.start.body;
      EXPECT_EQ(*answer, *c.answer) << c.start.body;
    } else {
      ASSERT_FALSE(answer.has_value()) << c.start.body;
      EXPECT_TRUE(answer.error().display().starts_with("сеть: ")) << answer.error().display();
    }
  }
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(polls(), 0u);
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(SiteSigninTest, NoSiteRejectsWithTheTransportText) {
  // Point the site's name at a port where nothing listens.
  const auto port = testing::unused_loopback_port();
  ASSERT_NE(port, 0);
  dev_.reset();
  DevEnv nowhere({}, {"veldoran.net:443:127.0.0.1:" + std::to_string(port)});

  auto answer = sign_in();
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().display().starts_with("сеть: error sending request for url ("))
      << answer.error().display();
  EXPECT_TRUE(opened_.empty());
}

// Ends the spawned site however the test leaves, and says how it ended.
struct Child {
  pid_t pid = 0;
  int status = -1;
  int stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, &status, 0);
      pid = 0;
    }
    return status;
  }
  ~Child() { stop(); }
};

// The standalone site the demo and the end-to-end tests start: its first line names the
// port, the CA and the connect-to entries, and its default account and sign-in work.
TEST_F(SiteSigninTest, StandaloneProgramServesTheDefaults) {
  const std::string program = std::string(VELDORAN_BINARY_DIR) + "/tests/fakes/veldoran-site-fake";
  ASSERT_TRUE(fs::exists(program)) << program;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  Child child;
  const int spawned = ::posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::unique_ptr<FILE, int (*)(FILE*)> stream(::fdopen(out[0], "r"), &std::fclose);
  ASSERT_EQ(spawned, 0);
  char line[4096] = {};
  ASSERT_NE(std::fgets(line, sizeof line, stream.get()), nullptr);
  const json ready = json::parse(line, nullptr, false);
  ASSERT_TRUE(ready.is_object()) << line;
  EXPECT_GT(ready.value("port", 0), 0);

  // The process's development settings, as the launcher reads them, for this test only.
  dev_.reset();
  testing::EnvOverrides env;
  env.set("VELDORAN_CONNECT_TO", ready.value("connectTo", ""));
  env.set("VELDORAN_EXTRA_CA", ready.value("ca", ""));

  auto in = login(path_, {{"username", "player"}, {"password", "password1"}});
  ASSERT_TRUE(in.has_value()) << in.error().display();
  EXPECT_EQ((*in)["ok"], true);
  EXPECT_EQ((*check_auth(path_))["authenticated"], true);
  ASSERT_TRUE(logout(path_).has_value());
  auto site = sign_in();
  ASSERT_TRUE(site.has_value()) << site.error().display();
  EXPECT_EQ(*site, (json{{"ok", true}, {"username", "player"}}));
  EXPECT_EQ(sleeps_.size(), 2u);
  EXPECT_TRUE(saved().session_cookie.starts_with("veldoran.sid="));

  const int status = child.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace veldoran::core
