// The rewards operations against the site fake under the real host name: what each one sends,
// how it reads the site's answers, and the page's calls through the dispatcher.
#include "core/site/rewards.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/app_state.h"
#include "launcher/dispatcher.h"
#include "tests/fakes/lib/site_fake.h"
#include "tests/unit/dispatch_test_support.h"
#include "tests/unit/site_test_support.h"

namespace veldoran::core {
namespace {

using fakes::ScriptedAnswer;
using nlohmann::json;
using std::chrono::milliseconds;

using Operation = std::function<Result<json>(const std::filesystem::path&)>;

struct Named {
  std::string name;
  std::string path;  // on the site
  Operation run;
};

std::vector<Named> operations(const Sleeper& sleep) {
  return {
      {"fetch_retention", "/api/retention",
       [sleep](const auto& p) { return fetch_retention(p, sleep); }},
      {"claim_daily_reward", "/api/retention/daily",
       [](const auto& p) { return claim_daily_reward(p); }},
      {"retention_claim_link", "/api/retention/claim-link",
       [](const auto& p) {
         return retention_claim_link(p, {{"questId", "vote_monitor"}});
       }},
      {"retention_check_discord", "/api/retention/check-discord",
       [](const auto& p) { return retention_check_discord(p); }},
      {"retention_check_server", "/api/retention/check-server",
       [](const auto& p) { return retention_check_server(p, json::object()); }},
      {"retention_telegram_code", "/api/retention/telegram-code",
       [](const auto& p) { return retention_telegram_code(p); }},
  };
}

class RewardsTest : public testing::SiteSettingsTest {
 protected:
  void sign_in() { store("player", "veldoran.sid=" + site_.open_session("player")); }

  Sleeper recorder() {
    return [this](milliseconds wait) { waits_.push_back(wait); };
  }

  json last_body(const std::string& path) const {
    auto requests = site_.requests_to(path);
    if (requests.empty()) return "no request";
    return json::parse(requests.back().body, nullptr, false);
  }

  std::vector<milliseconds> waits_;
};

TEST_F(RewardsTest, WithoutSessionEveryOperationAsksForSignInAndSendsNothing) {
  for (const std::string cookie : {"", "  \t ", "\u00a0\u3000"}) {
    store("player", cookie);
    for (const auto& op : operations(recorder())) {
      auto answer = op.run(path_);
      ASSERT_TRUE(answer.has_value()) << op.name;
      EXPECT_EQ(*answer, (json{{"ok", false}, {"needAuth", true}}))
          << op.name << " '" << cookie << "'";
    }
  }
  EXPECT_TRUE(site_.requests().empty());
}

TEST_F(RewardsTest, EveryOperationSendsItsRequestWithTheSession) {
  sign_in();
  for (const auto& op : operations(recorder())) {
    ASSERT_TRUE(op.run(path_).has_value()) << op.name;
    auto requests = site_.requests_to(op.path);
    ASSERT_EQ(requests.size(), 1u) << op.name;
    EXPECT_EQ(requests[0].method, op.name == "fetch_retention" ? "GET" : "POST") << op.name;
    EXPECT_EQ(requests[0].host, "veldoran.net") << op.name;
    std::string cookie;
    for (const auto& [name, value] : requests[0].headers) {
      if (name == "Cookie") cookie = value;
    }
    EXPECT_TRUE(cookie.starts_with("veldoran.sid=s")) << op.name << ": " << cookie;
  }
  EXPECT_EQ(last_body("/api/retention/daily"), json::object());
  EXPECT_EQ(last_body("/api/retention/check-discord"), json::object());
  EXPECT_EQ(last_body("/api/retention/telegram-code"), json::object());
  EXPECT_EQ(last_body("/api/retention/claim-link"), (json{{"questId", "vote_monitor"}}));
  EXPECT_EQ(last_body("/api/retention/check-server"), (json{{"serverId", "Ванилла"}}));
}

TEST_F(RewardsTest, FetchRetriesBusyAnswersWithGrowingWaits) {
  sign_in();
  site_.script("GET", "/api/retention", {.status = 503});
  site_.script("GET", "/api/retention", {.status = 503});
  site_.script("GET", "/api/retention", {.body = R"({"daily":{"streak":4}})"});
  auto answer = fetch_retention(path_, recorder());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, (json{{"ok", true}, {"data", {{"daily", {{"streak", 4}}}}}}));
  EXPECT_EQ(waits_, (std::vector<milliseconds>{milliseconds(350), milliseconds(700)}));
  EXPECT_EQ(site_.requests_to("/api/retention").size(), 3u);
}

TEST_F(RewardsTest, FetchAnswersByStatus) {
  struct Case {
    int status;
    std::string body;
    json expected;
  };
  const std::vector<Case> cases = {
      {200, "", {{"ok", true}, {"data", json::object()}}},
      {200, "<html>", {{"ok", true}, {"data", json::object()}}},
      {200, "[1,2]", {{"ok", true}, {"data", {1, 2}}}},
      {403, "", {{"ok", false}, {"needAuth", true}, {"error", "Не авторизован"}}},
      {401,
       R"({"error":"Сессия истекла"})",
       {{"ok", false}, {"needAuth", true}, {"error", "Сессия истекла"}}},
      {401, R"({"error":null})", {{"ok", false}, {"needAuth", true}, {"error", nullptr}}},
      {404, "", {{"ok", false}, {"error", "Не удалось загрузить награды"}}},
      {404, R"({"error":{"code":7}})", {{"ok", false}, {"error", {{"code", 7}}}}},
      {500, R"({"error":"Сервер занят"})", {{"ok", false}, {"error", "Сервер занят"}}},
  };
  sign_in();
  for (const auto& c : cases) {
    site_.script_always("GET", "/api/retention", {.status = c.status, .body = c.body});
    auto answer = fetch_retention(path_, recorder());
    ASSERT_TRUE(answer.has_value()) << c.status << " " << c.body;
    EXPECT_EQ(*answer, c.expected) << c.status << " " << c.body;
  }
}

TEST_F(RewardsTest, TransportFailureIsAnAnswerForFetchAndARejectionForTheRest) {
  sign_in();
  site_.stop();
  for (const auto& op : operations(recorder())) {
    auto answer = op.run(path_);
    if (op.name == "fetch_retention") {
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ((*answer)["ok"], false);
      EXPECT_FALSE(answer->contains("needAuth"));
      // The page shows it: in plain words.
      EXPECT_EQ((*answer)["error"],
                "Не удалось подключиться к серверу veldoran.net. Проверьте подключение к "
                "интернету.")
          << answer->dump();
    } else {
      ASSERT_FALSE(answer.has_value()) << op.name;
      EXPECT_EQ(answer.error().kind(), CoreError::Kind::Network) << op.name;
      EXPECT_TRUE(answer.error().display().starts_with("сеть: ")) << op.name;
    }
  }
  // The fetch waited between its three tries; the others tried once and never waited.
  ASSERT_GE(waits_.size(), 2u);
  EXPECT_EQ(waits_[0], milliseconds(350));
  EXPECT_EQ(waits_[1], milliseconds(700));
  EXPECT_LE(waits_.size(), 3u);
}

TEST_F(RewardsTest, PostAnswersByStatusAndBody) {
  struct Case {
    std::string op;
    int status;
    std::string body;
    json expected;
  };
  const json site_body = {{"error", "Уже выполнено"}, {"questId", "vote_monitor"}};
  const std::vector<Case> cases = {
      {"claim_daily_reward",
       200,
       R"({"success":"+15"})",
       {{"ok", true}, {"data", {{"success", "+15"}}}}},
      // Only the fetch turns 401/403 into a sign-in answer.
      {"claim_daily_reward", 401, "", {{"ok", false}, {"error", "Ошибка получения награды"}}},
      {"claim_daily_reward", 401, R"({"error":"Войдите"})", {{"ok", false}, {"error", "Войдите"}}},
      {"claim_daily_reward", 409, "<html>", {{"ok", false}, {"error", "Ошибка получения награды"}}},
      {"retention_claim_link",
       409,
       site_body.dump(),
       {{"ok", false}, {"error", "Уже выполнено"}, {"data", site_body}}},
      {"retention_claim_link",
       500,
       "not json",
       {{"ok", false}, {"error", "Ошибка получения награды"}, {"data", json::object()}}},
      {"retention_check_server",
       400,
       "{}",
       {{"ok", false}, {"error", "Не проверено"}, {"data", json::object()}}},
      {"retention_check_server",
       200,
       R"({"success":"ok"})",
       {{"ok", true}, {"data", {{"success", "ok"}}}}},
      {"retention_telegram_code",
       200,
       R"({"code":"A1"})",
       {{"ok", true}, {"data", {{"code", "A1"}}}}},
      {"retention_telegram_code", 403, "", {{"ok", false}, {"error", "Ошибка генерации кода"}}},
      {"retention_check_discord", 500, "", {{"ok", false}, {"error", "Ошибка проверки Discord"}}},
      {"retention_check_discord", 403, R"({"error":false})", {{"ok", false}, {"error", false}}},
      {"retention_check_discord",
       200,
       R"({"needAuth":false})",
       {{"ok", true}, {"data", {{"needAuth", false}}}}},
      // Only the JSON value true asks for the link.
      {"retention_check_discord",
       200,
       R"({"needAuth":"true"})",
       {{"ok", true}, {"data", {{"needAuth", "true"}}}}},
      {"retention_check_discord",
       200,
       R"({"needAuth":true})",
       {{"ok", false},
        {"needAuth", true},
        {"authUrl", "https://veldoran.net/api/auth/discord/start?mode=quest"},
        {"error", nullptr}}},
      {"retention_check_discord",
       500,
       R"({"needAuth":true,"authUrl":"https://discord.example/a","error":"Привяжите"})",
       {{"ok", false},
        {"needAuth", true},
        {"authUrl", "https://discord.example/a"},
        {"error", "Привяжите"}}},
  };
  sign_in();
  for (const auto& c : cases) {
    const Named* op = nullptr;
    const auto ops = operations(recorder());
    for (const auto& candidate : ops) {
      if (candidate.name == c.op) op = &candidate;
    }
    ASSERT_NE(op, nullptr) << c.op;
    site_.script("POST", op->path, {.status = c.status, .body = c.body});
    auto answer = op->run(path_);
    ASSERT_TRUE(answer.has_value()) << c.op << " " << c.status << " " << c.body;
    EXPECT_EQ(*answer, c.expected) << c.op << " " << c.status << " " << c.body;
  }
  EXPECT_TRUE(waits_.empty());
}

TEST(RewardsPayload, PlayCheckNamesTheDefaultServerOnlyWhenNoneIsGiven) {
  struct Case {
    json payload;
    json sent;
  };
  const std::vector<Case> cases = {
      {json::object(), {{"serverId", "Ванилла"}}},
      {{{"serverId", ""}}, {{"serverId", "Ванилла"}}},
      {{{"serverId", nullptr}}, {{"serverId", "Ванилла"}}},
      {{{"serverId", 7}}, {{"serverId", "Ванилла"}}},
      {{{"serverId", "rpg"}, {"extra", true}}, {{"serverId", "rpg"}, {"extra", true}}},
      {{{"serverId", " "}}, {{"serverId", " "}}},
      {json::array({1}), json::array({1})},
      {"rpg", "rpg"},
      {nullptr, nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(retention_server_payload(c.payload), c.sent) << c.payload;
}

// The page's calls through the dispatcher against the fake's own rewards programme.
TEST_F(RewardsTest, PageCallsThroughTheDispatcher) {
  launcher::AppState state(core::LauncherLayout{dir_, dir_ / "install", path_, dir_ / "log"}, true);
  testing::RecordingShell shell;
  auto call = [&](std::string name, std::optional<json> args) {
    return testing::invoke_and_wait(state, shell, std::move(name), std::move(args));
  };

  auto signed_out = call("fetch_retention", json::object());
  EXPECT_TRUE(signed_out.resolved);
  EXPECT_EQ(signed_out.value, (json{{"ok", false}, {"needAuth", true}}));

  sign_in();
  auto record = call("fetch_retention", std::nullopt);
  ASSERT_TRUE(record.resolved);
  EXPECT_EQ(record.value["ok"], true);
  EXPECT_EQ(record.value["data"], site_.rewards_record("player"));

  auto claimed = call("claim_daily_reward", json::object());
  EXPECT_EQ(claimed.value["ok"], true) << claimed.value.dump();
  EXPECT_EQ(site_.rewards_record("player")["daily"]["claimedToday"], true);
  EXPECT_EQ(call("claim_daily_reward", json::object()).value,
            (json{{"ok", false}, {"error", "Награда уже получена сегодня"}}));

  auto missing = call("retention_claim_link", json::object());
  EXPECT_FALSE(missing.resolved);
  EXPECT_EQ(missing.value,
            "invalid args `payload` for command `retention_claim_link`: command "
            "retention_claim_link missing required key payload");
  EXPECT_EQ(
      call("retention_claim_link", json{{"payload", {{"questId", "vote_monitor"}}}}).value["ok"],
      true);
  auto again = call("retention_claim_link", json{{"payload", {{"questId", "vote_monitor"}}}});
  EXPECT_EQ(again.value,
            (json{{"ok", false},
                  {"error", "Задание уже выполнено"},
                  {"data", {{"error", "Задание уже выполнено"}, {"questId", "vote_monitor"}}}}));

  // The default server goes to the site by its id; the site's answer names it as its card does.
  auto server = call("retention_check_server", json{{"payload", {{"serverId", ""}}}});
  EXPECT_EQ(server.value["data"]["serverId"], "Ванилла");
  EXPECT_EQ(server.value["error"], "Сыграйте 30 минут на сервере Tessark");

  auto discord = call("retention_check_discord", json::object());
  EXPECT_EQ(discord.value,
            (json{{"ok", false},
                  {"needAuth", true},
                  {"authUrl", "https://veldoran.net/api/auth/discord/start?mode=quest"},
                  {"error", "Привяжите Discord"}}));

  auto code = call("retention_telegram_code", json::object());
  EXPECT_EQ(code.value["data"]["code"], "VLD-4821");

  // The page's rejection says a common transport cause in plain words.
  site_.stop();
  auto rejected = call("claim_daily_reward", json::object());
  EXPECT_FALSE(rejected.resolved);
  EXPECT_EQ(rejected.value,
            "Не удалось подключиться к серверу veldoran.net. Проверьте подключение к интернету.");
}

// With the real sleeper the fetch waits 350 ms and 700 ms between its three tries.
TEST_F(RewardsTest, PageFetchRetriesThroughTheDispatcher) {
  launcher::AppState state(core::LauncherLayout{dir_, dir_ / "install", path_, dir_ / "log"}, true);
  testing::RecordingShell shell;
  sign_in();
  site_.script("GET", "/api/retention", {.status = 502});
  site_.script("GET", "/api/retention", {.status = 429});
  const auto started = std::chrono::steady_clock::now();
  auto reply = std::make_shared<testing::RecordingReply>();
  ASSERT_TRUE(
      launcher::handle_invoke(state, shell, {"fetch_retention", json::object(), "main", reply}));
  auto answer = reply->wait();
  ASSERT_TRUE(answer.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(1050));
  EXPECT_EQ(answer->value["ok"], true);
  EXPECT_EQ(answer->value["data"]["daily"]["streak"], 2);
}

}  // namespace
}  // namespace veldoran::core
