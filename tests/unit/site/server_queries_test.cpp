// The servers screen's small questions against the site fake: what each answers when the site
// is down, refuses, or sends something that is not JSON.
#include "core/site/server_queries.h"

#include <gtest/gtest.h>

#include "core/settings/settings.h"
#include "core/site/local_extras.h"
#include "tests/fakes/lib/site_fake.h"
#include "tests/unit/site_test_support.h"
#include "tests/unit/test_support.h"

namespace veldoran::core {
namespace {

using fakes::ScriptedAnswer;
using nlohmann::json;

class ServerQueriesTest : public testing::SiteSettingsTest {};

TEST_F(ServerQueriesTest, VersionListFallsBackOnEveryFailure) {
  EXPECT_EQ(fetch_mc_versions(path_), fakes::default_catalogue().manifest["versions"]);
  struct Case {
    std::string name;
    ScriptedAnswer answer;
    json expected;
  };
  const std::vector<Case> cases = {
      {"versions is an object",
       {.body = R"({"versions": {"groups": []}})"},
       {{"groups", json::array()}}},
      {"no versions member", {.body = R"({"modpacks": {}})"}, fallback_mc_versions()},
      {"not JSON", {.body = "<html>"}, fallback_mc_versions()},
      {"refused", {.status = 500, .body = R"({"versions": [1]})"}, fallback_mc_versions()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site_.script("GET", "/api/launcher/manifest", c.answer);
    EXPECT_EQ(fetch_mc_versions(path_), c.expected);
  }
  site_.stop();
  const json down = fetch_mc_versions(path_);
  ASSERT_EQ(down.size(), 8u);
  EXPECT_EQ(down[0], (json{{"id", "1.21.8"}, {"type", "release"}}));
  EXPECT_EQ(down[7]["id"], "1.16.5");
}

TEST_F(ServerQueriesTest, StatusRetriesThenEmptiesOrRejects) {
  testing::RecordingSleeper sleeper;
  for (int i = 0; i < 3; ++i) site_.script("GET", "/api/servers/status", {.status = 503});
  auto refused = fetch_servers_status(path_, sleeper.sleeper());
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, json::array());
  EXPECT_EQ(site_.requests_to("/api/servers/status").size(), 3u);

  site_.script("GET", "/api/servers/status", {.body = "<html>", .content_type = "text/html"});
  auto html = fetch_servers_status(path_, sleeper.sleeper());
  ASSERT_FALSE(html.has_value());
  EXPECT_TRUE(html.error().display().starts_with("сеть: ")) << html.error().display();

  auto live = fetch_servers_status(path_, sleeper.sleeper());
  ASSERT_TRUE(live.has_value());
  EXPECT_EQ((*live)[0]["players"], 42);

  site_.stop();
  auto down = fetch_servers_status(path_, sleeper.sleeper());
  ASSERT_FALSE(down.has_value());
  EXPECT_NE(down.error().display().find("error sending request for url"), std::string::npos);
}

TEST_F(ServerQueriesTest, BetaGate) {
  site_.script("GET", "/api/mmorpg/beta/status", {.status = 404});
  EXPECT_EQ(check_mmorpg_beta(path_).value(), (json{{"enabled", false}, {"hasAccess", true}}));
  EXPECT_EQ(check_mmorpg_beta(path_).value(), (json{{"enabled", true}, {"hasAccess", false}}));
  store("player", "veldoran.sid=" + site_.open_session("player"));
  EXPECT_EQ(check_mmorpg_beta(path_).value()["hasAccess"], true);
  site_.script("GET", "/api/mmorpg/beta/status", {.body = "nope"});
  EXPECT_FALSE(check_mmorpg_beta(path_).has_value());
}

TEST_F(ServerQueriesTest, SkinAndPrivilegeEncodeTheIdAndKeepAnyAnswer) {
  EXPECT_EQ(fetch_server_privilege(path_, "RPG").value(), (json{{"error", "Не авторизован"}}));
  store("player", "veldoran.sid=" + site_.open_session("player"));
  EXPECT_EQ(fetch_server_privilege(path_, "RPG").value()["privilege"], "Искатель");
  EXPECT_EQ(fetch_server_skin(path_, "Ванилла").value()["skin"], json::object());
  EXPECT_EQ(fetch_server_skin(path_, "a b&c").value()["ok"], true);
  auto targets = site_.requests_to("/api/profile/server-skin");
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].target,
            "/api/profile/server-skin?serverId=%D0%92%D0%B0%D0%BD%D0%B8%D0%BB%D0%BB%D0%B0");
  EXPECT_EQ(targets[1].target, "/api/profile/server-skin?serverId=a+b%26c");

  site_.script("GET", "/api/profile/server-skin", {.status = 500, .body = "<html>"});
  EXPECT_EQ(fetch_server_skin(path_, "RPG").value(), json::object());
  site_.stop();
  EXPECT_FALSE(fetch_server_skin(path_, "RPG").has_value());
  EXPECT_FALSE(fetch_server_privilege(path_, "RPG").has_value());
}

}  // namespace
}  // namespace veldoran::core
