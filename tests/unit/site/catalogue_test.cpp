// The servers catalogue against the site fake under the real host names: the live merge, the
// offline answers from the compact cache, broken and stale answers, and the pure merge rules.
#include "core/site/catalogue.h"

#include <gtest/gtest.h>

#include "core/settings/settings.h"
#include "launcher/app_state.h"
#include "launcher/dispatcher.h"
#include "tests/fakes/lib/site_fake.h"
#include "tests/unit/dispatch_test_support.h"
#include "tests/unit/site_test_support.h"
#include "tests/unit/test_support.h"

namespace veldoran::core {
namespace {

namespace fs = std::filesystem;
using fakes::ScriptedAnswer;
using nlohmann::json;

const json kNoExtras = {{"modpacks", json::object()}, {"versionOverrides", json::object()}};

class CatalogueTest : public testing::SiteSettingsTest {
 protected:
  Result<json> fetch(std::optional<fs::path> data_dir = std::nullopt) {
    CatalogueEnv env;
    env.local_extras = kNoExtras;
    env.sleep = [](std::chrono::milliseconds) {};
    return fetch_launcher_data_core(path_, data_dir.value_or(dir_), env);
  }
  std::vector<std::string> server_ids(const json& data) {
    std::vector<std::string> ids;
    for (const auto& s : data["servers"]) ids.push_back(s["id"]);
    return ids;
  }
  void set_api_url(const std::string& url) {
    Settings s = load_settings(path_);
    s.api_url = url;
    ASSERT_TRUE(write_settings(s, path_).has_value());
  }
};

TEST_F(CatalogueTest, LiveFetchMergesTheThreeAnswersAndKeepsACompactCache) {
  auto data = fetch();
  ASSERT_TRUE(data.has_value()) << data.error().display();
  EXPECT_EQ(server_ids(*data), (std::vector<std::string>{"Ванилла", "RPG", "Adventure"}));
  EXPECT_EQ((*data)["apiUrl"], "https://veldoran.net");
  EXPECT_EQ((*data)["siteName"], "Veldoran");
  EXPECT_EQ((*data)["offline"], false);
  EXPECT_TRUE((*data)["customGame"].is_null());
  EXPECT_EQ((*data)["status"].size(), 3u);

  const json& vanilla = (*data)["servers"][0];
  EXPECT_EQ(vanilla["online"], true);
  EXPECT_EQ(vanilla["players"], 42);
  EXPECT_EQ(vanilla["max"], 200);
  EXPECT_EQ(vanilla["statusKnown"], true);
  EXPECT_EQ(vanilla["version"], "1.21.1");
  EXPECT_EQ(vanilla["mcVersion"], "1.21.1");
  EXPECT_EQ(vanilla["connectHost"], "play.veldoran.net");
  EXPECT_EQ(vanilla["port"], 25565);
  EXPECT_EQ(vanilla["lockVersion"], true);
  EXPECT_EQ(vanilla["lockAccount"], true);
  const json& adventure = (*data)["servers"][2];
  EXPECT_EQ(adventure["online"], false);
  EXPECT_EQ(adventure["statusMessage"], "Плановые работы");
  EXPECT_EQ(adventure["modpackSpec"], (json{{"mods", {"journeymap"}}}));
  EXPECT_EQ((*data)["modpacks"]["adventure-pack"]["id"], "adventure-pack");

  // Each request once, with the launcher's own headers.
  for (const char* path : {"/api/launcher/manifest", "/api/config/public", "/api/servers/status"}) {
    auto seen = site_.requests_to(path);
    ASSERT_EQ(seen.size(), 1u) << path;
    EXPECT_EQ(seen[0].header("User-Agent"), "Veldoran-Launcher-Rust/1.5.84");
    EXPECT_EQ(seen[0].header("X-Veldoran-Launcher"), "Veldoran-Launcher/1.5.84");
  }

  const std::string cache = testing::slurp(servers_cache_path(dir_));
  EXPECT_EQ(cache.find('\n'), std::string::npos);
  EXPECT_EQ(json::parse(cache), *data);
  EXPECT_EQ(cache, data->dump());
}

TEST_F(CatalogueTest, SiteDownAnswersTheCacheMarkedOfflineOrTheMinimalObject) {
  auto live = fetch();
  ASSERT_TRUE(live.has_value());
  site_.stop();

  const fs::path fresh = dir_ / "fresh";
  auto bare = fetch(fresh);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ((*bare)["offline"], true);
  EXPECT_EQ((*bare)["servers"], json::array());
  EXPECT_EQ((*bare)["modpacks"], json::object());
  EXPECT_EQ((*bare)["siteName"], "Veldoran");
  // The servers screen shows the reason: in plain words, the technical text only in the log.
  const std::string reason = (*bare)["offlineReason"];
  EXPECT_TRUE(reason.starts_with("Не удалось подключиться к серверу ")) << reason;
  EXPECT_EQ(reason.find("error sending request"), std::string::npos) << reason;
  EXPECT_FALSE(fs::exists(servers_cache_path(fresh)));

  auto offline = fetch();
  ASSERT_TRUE(offline.has_value());
  EXPECT_EQ((*offline)["offline"], true);
  EXPECT_EQ((*offline)["stale"], true);
  EXPECT_EQ((*offline)["offlineReason"], reason);
  EXPECT_EQ((*offline)["servers"], (*live)["servers"]);
  // The cache stays the last good answer.
  EXPECT_EQ(json::parse(testing::slurp(servers_cache_path(dir_)))["offline"], false);
}

TEST_F(CatalogueTest, BrokenOrStaleAnswers) {
  struct Case {
    std::string name;
    std::vector<std::tuple<std::string, ScriptedAnswer>> scripts;
    std::vector<std::string> ids;
    bool status_known;
  };
  const std::vector<std::string> all = {"Ванилла", "RPG", "Adventure"};
  const std::vector<Case> cases = {
      {"manifest is an HTML page: an empty manifest, no overrides",
       {{"/api/launcher/manifest", {.body = "<html>", .content_type = "text/html"}}},
       all,
       true},
      {"configuration 500 twice: the base answers with no servers",
       {{"/api/config/public", {.status = 500}}, {"/api/config/public", {.status = 500}}},
       {},
       true},
      {"configuration 500 once: the retry answers",
       {{"/api/config/public", {.status = 503}}},
       all,
       true},
      {"status 503 twice: no server gets status",
       {{"/api/servers/status", {.status = 503}}, {"/api/servers/status", {.status = 503}}},
       all,
       false},
      {"status is not JSON", {{"/api/servers/status", {.body = "{\"id\":"}}}, all, false},
      {"status nests too deep",
       {{"/api/servers/status", {.body = std::string(5000, '[') + std::string(5000, ']')}}},
       all,
       false},
      {"status larger than the limit",
       {{"/api/servers/status", {.body = "[\"" + std::string(kCatalogueTextLimit, 'x') + "\"]"}}},
       all,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site_.clear_scripts();
    for (const auto& [path, answer] : c.scripts) site_.script("GET", path, answer);
    auto data = fetch();
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ((*data)["offline"], false);
    EXPECT_EQ(server_ids(*data), c.ids);
    for (const auto& s : (*data)["servers"]) EXPECT_EQ(s.contains("statusKnown"), c.status_known);
  }
}

TEST_F(CatalogueTest, ConfigurationThatNeverAnswersGivesTheBaseUp) {
  // The manifest answers, the configuration outlasts both attempts.
  const fakes::ScriptedAnswer slow{.body = "{}", .delay = std::chrono::milliseconds(1500)};
  site_.script("GET", "/api/config/public", slow);
  site_.script("GET", "/api/config/public", slow);
  CatalogueEnv env;
  env.local_extras = kNoExtras;
  env.sleep = [](std::chrono::milliseconds) {};
  env.total_timeout = std::chrono::milliseconds(400);
  auto data = fetch_launcher_data_core(path_, dir_, env);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ((*data)["offline"], true);
  const std::string reason = (*data)["offlineReason"];
  EXPECT_NE(reason.find(" не ответил вовремя."), std::string::npos) << reason;
  EXPECT_EQ(site_.requests_to("/api/launcher/manifest").size(), 1u);
  EXPECT_EQ(site_.requests_to("/api/config/public").size(), 2u);
}

TEST_F(CatalogueTest, ManifestRefusedOnTheFirstBaseTheSecondAnswersAndIsSaved) {
  set_api_url("https://www.veldoran.net/");
  site_.script("GET", "/api/launcher/manifest", {.status = 404});
  auto data = fetch();
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ((*data)["apiUrl"], "https://veldoran.net");
  EXPECT_EQ(saved().api_url, "https://veldoran.net");
  auto manifests = site_.requests_to("/api/launcher/manifest");
  ASSERT_EQ(manifests.size(), 2u);
  EXPECT_EQ(manifests[0].host, "www.veldoran.net");
  EXPECT_EQ(manifests[1].host, "veldoran.net");
}

TEST_F(CatalogueTest, BaseEqualToTheDefaultIsTriedOnceAndOfflineReasonNamesTheManifest) {
  set_api_url("https://veldoran.net");
  site_.script_always("GET", "/api/launcher/manifest", {.status = 404});
  auto data = fetch();
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ((*data)["offline"], true);
  EXPECT_EQ((*data)["offlineReason"], "manifest unavailable");
  EXPECT_EQ(site_.requests_to("/api/launcher/manifest").size(), 1u);
}

TEST_F(CatalogueTest, CacheIsReadThroughTheSameStrictReader) {
  EXPECT_TRUE(cached_launcher_data(dir_, kNoExtras).is_null());  // fresh installation
  struct Case {
    std::string name;
    std::string text;
  };
  const std::vector<Case> refused = {
      {"not JSON", "{\"servers\": ["},
      {"empty servers", R"({"servers": []})"},
      {"servers not an array", R"({"servers": {"id": "RPG"}})"},
      {"nested too deep",
       "{\"servers\": [" + std::string(3000, '[') + std::string(3000, ']') + "]}"},
      {"larger than the limit",
       R"({"servers": [{"id": "RPG"}], "pad": ")" + std::string(kCatalogueTextLimit, ' ') + "\"}"},
  };
  site_.stop();
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    testing::spit(servers_cache_path(dir_), c.text);
    EXPECT_TRUE(cached_launcher_data(dir_, kNoExtras).is_null());
    auto offline = fetch();
    ASSERT_TRUE(offline.has_value());
    EXPECT_EQ((*offline)["servers"], json::array());
    EXPECT_FALSE(offline->contains("stale"));
  }

  testing::spit(servers_cache_path(dir_), R"({"offline":false,"servers":[{"id":"RPG"}]})");
  const json cached = cached_launcher_data(dir_, kNoExtras);
  EXPECT_EQ(cached, (json{{"offline", false},
                          {"servers", {{{"id", "RPG"}}}},
                          {"stale", true},
                          {"fromCache", true},
                          {"customGame", nullptr},
                          {"friendGame", nullptr}}));
}

TEST_F(CatalogueTest, PageCallsThroughTheDispatcher) {
  launcher::AppState state(core::LauncherLayout{dir_, dir_ / "install", path_, dir_ / "log"}, true);
  testing::RecordingShell shell;
  auto call = [&](std::string name) {
    auto reply = std::make_shared<testing::RecordingReply>();
    EXPECT_TRUE(launcher::handle_invoke(state, shell, {name, json::object(), "main", reply}));
    auto answer = reply->wait(std::chrono::seconds(30));
    EXPECT_TRUE(answer.has_value()) << name;
    return answer.value_or(testing::RecordingReply::Answer{false, nullptr});
  };
  EXPECT_TRUE(call("cached_launcher_data").value.is_null());
  for (const char* name : {"fetch_launcher_data", "fetch_servers"}) {
    auto answer = call(name);
    ASSERT_TRUE(answer.resolved) << answer.value.dump();
    EXPECT_EQ(answer.value["servers"].size(), 3u);
  }
  auto cached = call("cached_launcher_data");
  EXPECT_EQ(cached.value["fromCache"], true);
  EXPECT_EQ(cached.value["servers"].size(), 3u);
  auto extras = call("get_local_extras");
  ASSERT_TRUE(extras.resolved);
  EXPECT_TRUE(extras.value["modpacks"].is_object());
}

// --- the merge rules, without a network -------------------------------------------------

json merge(json servers, json status = json::array(), json manifest = json::object(),
           json extras = kNoExtras) {
  CatalogueAnswers answers;
  answers.api_url = "https://veldoran.net";
  answers.manifest = std::move(manifest);
  answers.config = {{"servers", std::move(servers)}};
  answers.status = std::move(status);
  return build_launcher_data(answers, extras)["servers"];
}

TEST(CatalogueMerge, WhichServersAreListed) {
  const json list = merge(json::array({
      {{"id", "A"}, {"hiddenInLauncher", true}},
      {{"id", "B"}, {"hiddenInLauncher", "yes"}},
      {{"id", 7}},
      {{"name", "no id"}},
      {{"id", "SkyBlock"}},
      {{"id", "Techno-Magic"}},
      {{"id", "skyblock"}},
      "not an object",
  }));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "B");
  EXPECT_EQ(list[1]["id"], "skyblock");
}

TEST(CatalogueMerge, StatusMatching) {
  struct Case {
    std::string name;
    json entry;
    json expected;  // the status members, or null when nothing matches
  };
  const std::vector<Case> cases = {
      {"serverId only, players 0",
       {{"serverId", "S"}, {"players", 0}},
       {{"online", true}, {"players", 0}, {"max", 0}, {"statusKnown", true}}},
      {"no online, players not whole",
       {{"id", "S"}, {"players", 1.5}},
       {{"online", false}, {"players", 1.5}, {"max", 0}, {"statusKnown", true}}},
      {"no online, negative players",
       {{"id", "S"}, {"players", -1}},
       {{"online", false}, {"players", -1}, {"max", 0}, {"statusKnown", true}}},
      {"online kept as sent, message and version",
       {{"id", "S"}, {"online", "yes"}, {"max", 10}, {"message", "m"}, {"version", "1.21"}},
       {{"online", "yes"},
        {"players", 0},
        {"max", 10},
        {"statusKnown", true},
        {"statusMessage", "m"},
        {"statusVersion", "1.21"}}},
      {"letter case differs", {{"id", "s"}, {"online", true}}, nullptr},
      {"id not a string, serverId ignored", {{"id", 1}, {"serverId", "S"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json server = merge(json::array({{{"id", "S"}}}), json::array({c.entry}))[0];
    if (c.expected.is_null()) {
      EXPECT_FALSE(server.contains("statusKnown"));
      EXPECT_FALSE(server.contains("online"));
      continue;
    }
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(server[key], value) << key;
  }
  // Only the first match counts; a status that is not an array gives none.
  const json first =
      merge(json::array({{{"id", "S"}}}),
            json::array({{{"id", "S"}, {"players", 1}}, {{"id", "S"}, {"players", 2}}}));
  EXPECT_EQ(first[0]["players"], 1);
  EXPECT_FALSE(merge(json::array({{{"id", "S"}}}), json::object())[0].contains("statusKnown"));
}

TEST(CatalogueMerge, VersionOverridesModpacksAndConnectHost) {
  const json manifest = {
      {"versionOverrides", {{"Ванилла", "  1.21.8  "}, {"Tessark", " "}, {"X", 5}}},
      {"modpacks", {{"remote", {{"mods", {"a"}}}}}},
  };
  const json extras = {{"modpacks", {{"local", {{"id", "local"}}}, {"remote", {{"x", 1}}}}},
                       {"versionOverrides", {{"Y", "9.9"}}}};
  const json list =
      merge(json::array({
                {{"id", "GRIEF"}, {"modpack", "local"}, {"host", 5}, {"ip", "1.2.3.4"}},
                {{"id", "X"}, {"modpackId", "remote"}, {"rconHost", "  r.host "}},
                {{"id", "Y"}, {"modpack", 3}, {"modpackSpec", {{"keep", true}}}},
                {{"id", "Z"}, {"modpack", "missing"}, {"connectHost", ""}, {"ip", "i"}},
            }),
            json::array(), manifest, extras);
  EXPECT_EQ(list[0]["version"], "1.21.8");
  EXPECT_EQ(list[0]["mcVersion"], "1.21.8");
  EXPECT_EQ(list[0]["modpackSpec"], (json{{"id", "local"}}));
  EXPECT_FALSE(list[0].contains("connectHost"));
  EXPECT_FALSE(list[1].contains("version"));
  EXPECT_EQ(list[1]["modpackSpec"], (json{{"mods", {"a"}}}));
  EXPECT_EQ(list[1]["connectHost"], "r.host");
  // The manifest's overrides win whole: the local table is not consulted.
  EXPECT_FALSE(list[2].contains("version"));
  EXPECT_EQ(list[2]["modpackSpec"], (json{{"keep", true}}));
  EXPECT_FALSE(list[3].contains("modpackSpec"));
  // The present but blank `connectHost` decides: the site's own member stays as sent.
  EXPECT_EQ(list[3]["connectHost"], "");

  // Without manifest overrides the local ones apply; a string in their place applies none.
  EXPECT_EQ(
      merge(json::array({{{"id", "Y"}}}), json::array(), json::object(), extras)[0]["version"],
      "9.9");
  EXPECT_FALSE(
      merge(json::array({{{"id", "Y"}}}), json::array(), {{"versionOverrides", "1.0"}}, extras)[0]
          .contains("version"));
}

TEST(CatalogueMerge, ModpacksMergeWithTheManifestWinning) {
  CatalogueAnswers answers;
  answers.manifest = {{"modpacks",
                       {{"both", {{"mods", {"m"}}, {"name", "remote"}, {"id", 4}}},
                        {"empty", {{"mods", json::array()}, {"name", "ignored"}}},
                        {"new", {{"slugs", {"s"}}, {"id", "own-id"}}}}}};
  const json extras = {
      {"modpacks",
       {{"both", {{"name", "local"}, {"extra", 1}}}, {"empty", {{"name", "local-empty"}}}}}};
  const json data = build_launcher_data(answers, extras);
  EXPECT_EQ(data["modpacks"]["both"],
            (json{{"mods", {"m"}}, {"name", "remote"}, {"extra", 1}, {"id", "both"}}));
  EXPECT_EQ(data["modpacks"]["empty"], (json{{"name", "local-empty"}}));
  EXPECT_EQ(data["modpacks"]["new"], (json{{"slugs", {"s"}}, {"id", "own-id"}}));
  EXPECT_EQ(data["siteName"], "Veldoran");
  EXPECT_EQ(data["servers"], json::array());
}

}  // namespace
}  // namespace veldoran::core
