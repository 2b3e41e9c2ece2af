// Media mode reads and the media tools sync against the site fake under its real host name.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/media/media_mode.h"
#include "core/media/media_tools.h"
#include "tests/fakes/lib/archive_builder.h"
#include "tests/fakes/lib/site_fake.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::media {
namespace {

namespace fs = std::filesystem;
using fakes::ScriptedAnswer;
using nlohmann::json;

TEST(MediaModeTarget, FollowsTheServerKindTable) {
  struct Case {
    std::string kind;
    std::optional<mc::LoaderSpec> expected;
  } cases[] = {
      {" Journey ", mc::LoaderSpec{"neoforge", "1.21.1", std::nullopt}},
      {"RPG-BDO", mc::LoaderSpec{"forge", "1.20.1", std::nullopt}},
      {"ванилла", mc::LoaderSpec{"neoforge", "1.21.8", std::nullopt}},
      {"Ванилла", std::nullopt},
      {"GRIEF", mc::LoaderSpec{"neoforge", "1.21.8", std::nullopt}},
      {"hub", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(media_mode_target_for_server(c.kind), c.expected) << c.kind;
}

TEST(MediaToolRules, NamesAndAddresses) {
  for (auto good : {"replay-1.0.jar", "Cam_2.JAR"}) EXPECT_TRUE(is_valid_tool_name(good)) << good;
  for (auto bad : {"../x.jar", "a/b.jar", "x.zip", "a..b.jar", "", "имя.jar"})
    EXPECT_FALSE(is_valid_tool_name(bad)) << bad;
  for (auto good : {"https://veldoran.net/t.jar", "https://cdn.veldoran.net/t.jar",
                    " https://VELDORAN.net/t.jar "})
    EXPECT_TRUE(is_valid_tool_url(good)) << good;
  for (auto bad : {"http://veldoran.net/t.jar", "https://evilveldoran.net/t.jar",
                   "https://veldoran.net.evil.org/t.jar", "https://veldoran.net@evil.org/t.jar",
                   "ftp://veldoran.net/t.jar", "not a url"})
    EXPECT_FALSE(is_valid_tool_url(bad)) << bad;
}

TEST(MediaToolKeys, PackAliasServerThenFamilies) {
  auto alias = [](std::string_view id) {
    return id == "rpg-bdo" ? std::string("rpg-mmorpg") : std::string(id);
  };
  EXPECT_EQ(media_tool_keys("rpg-bdo", std::nullopt, alias),
            (std::vector<std::string>{"rpg-bdo", "rpg-mmorpg", "MMORPG", "rpg-fabric", "RPG"}));
  EXPECT_EQ(media_tool_keys("", std::string(" vanilla "), {}),
            (std::vector<std::string>{"vanilla", "grief", "Tessark", "Ванилла"}));
  EXPECT_TRUE(media_tool_keys("hub", std::nullopt, {}) == std::vector<std::string>{"hub"});
}

TEST(MediaToolPresets, MatchesArrayAndObjectProfilesIgnoringCase) {
  const json tools = json::array({{{"filename", "a.jar"}}});
  const json by_array = {{"profiles",
                          {{{"id", "other"}, {"tools", json::array()}},
                           {{"id", "x"}, {"aliases", {"GRIEF"}}, {"tools", tools}}}}};
  EXPECT_EQ(media_tools_presets(by_array, "grief", std::nullopt), tools.get<std::vector<json>>());
  const json by_object = {{"profiles", {{"Journey", {{"tools", tools}}}}}};
  EXPECT_EQ(media_tools_presets(by_object, "adventure", std::nullopt),
            tools.get<std::vector<json>>());
  const json by_alias = {{"aliases", {{"HUB", "journey"}}},
                         {"profiles", {{"journey", {{"tools", tools}}}}}};
  EXPECT_EQ(media_tools_presets(by_alias, "hub", std::nullopt), tools.get<std::vector<json>>());
  EXPECT_EQ(media_tools_presets(by_object, "hub", std::nullopt), std::nullopt);
}

TEST(MediaToolMatches, KeepsDeclaredLoaderAndVersionAndWarnsOfTheRest) {
  const std::vector<json> tools = {
      {{"filename", "ok.jar"}, {"loader", "NeoForge"}, {"mcVersions", {"1.21.1"}}},
      {{"fileName", "fabric.jar"}, {"loaders", {"fabric"}}, {"gameVersion", "1.21.1"}},
      {{"filename", "noloader.jar"}, {"gameVersion", "1.21.1"}},
      {{"name", "x.jar"}, {"loader", "neoforge"}, {"minecraftVersion", " 1.21.1 "}},
  };
  std::vector<std::string> warnings;
  auto fit = media_tool_matches_profile(tools, "neoforge", "1.21.1", warnings);
  ASSERT_EQ(fit.size(), 2u);
  EXPECT_EQ(fit[0]["filename"], "ok.jar");
  EXPECT_EQ(warnings,
            (std::vector<std::string>{"fabric.jar: пропущен — несовместим с neoforge 1.21.1",
                                      "noloader.jar: пропущен — несовместим с neoforge 1.21.1"}));
}

class MediaSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.start();
    env_ = std::make_unique<fakes::DevEnv>(std::vector<const fakes::FakeServer*>{&site_.server()});
    settings_ = settings_defaults();
    settings_.api_url = "https://veldoran.net";
    settings_.session_cookie = "veldoran.sid=" + site_.open_session("player");
    settings_.media_mode_enabled = true;
    profile_ = dir_.path() / "profiles" / "GRIEF";
    mods_ = profile_ / "mods";
    progress_.install([this](ProgressEvent e) { events_.push_back(e.message); });
  }

  json tool(const std::string& name, const std::string& body, json extra = json::object()) {
    site_.serve("/files/" + name, {.body = body});
    json t = {{"filename", name},
              {"url", "https://veldoran.net/files/" + name},
              {"sha256", fakes::sha256_hex(body)},
              {"size", body.size()},
              {"loader", "neoforge"},
              {"gameVersion", "1.21.8"}};
    t.update(extra);
    return t;
  }

  MediaToolsReport sync() {
    return sync_media_tools(profile_, "grief", std::string("GRIEF"), settings_, target_, progress_);
  }

  fakes::SiteFake site_;
  std::unique_ptr<fakes::DevEnv> env_;
  testing::TempDir dir_;
  Settings settings_;
  fs::path profile_, mods_;
  mc::LoaderSpec target_{"neoforge", "1.21.8", std::nullopt};
  ProgressSink progress_;
  std::vector<std::string> events_;
};

TEST_F(MediaSyncTest, InstallsCheckedToolsAndSkipsEveryHostileEntry) {
  const std::string good(4000, 'g');
  json tools = json::array({
      tool("replay.jar", good),
      tool("plain.jar", "p", {{"url", "http://veldoran.net/files/plain.jar"}}),
      tool("elsewhere.jar", "e", {{"url", "https://evil.example/e.jar"}}),
      tool("evil.jar", "x", {{"filename", "../../evil.jar"}}),
      tool("bad-sum.jar", "real", {{"sha256", std::string(64, '0')}, {"optional", false}}),
      tool("bad-size.jar", "sized", {{"size", 999}}),
      tool("nosum.jar", "n", {{"sha256", " "}}),
  });
  site_.set_media_tools({{"profiles", {{{"id", "grief"}, {"tools", tools}}}}});
  testing::spit(mods_ / "players-own.jar", "mine");

  const auto report = sync();
  EXPECT_TRUE(report.active);
  EXPECT_EQ(report.installed, (std::vector<std::string>{"replay.jar"}));
  EXPECT_EQ(report.warnings,
            (std::vector<std::string>{
                "plain.jar: URL не с veldoran.net (https)",
                "elsewhere.jar: URL не с veldoran.net (https)",
                "Медиа-инструмент: некорректное имя файла", "bad-sum.jar: SHA-256 не совпал",
                "bad-sum.jar: обязательный инструмент не установлен",
                "bad-size.jar: размер 5 ≠ ожидаемому 999", "nosum.jar: в манифесте нет SHA-256"}));
  EXPECT_EQ(testing::slurp(mods_ / "replay.jar"), good);
  for (auto absent : {"bad-sum.jar", "bad-size.jar", "plain.jar", "elsewhere.jar"})
    EXPECT_FALSE(fs::exists(mods_ / absent)) << absent;
  EXPECT_FALSE(fs::exists(dir_.path() / "evil.jar"));
  EXPECT_FALSE(fs::exists(profile_.parent_path() / "evil.jar"));
  EXPECT_EQ(testing::slurp(mods_ / "players-own.jar"), "mine");
  EXPECT_EQ(load_media_tools_state(mods_), (std::vector<std::string>{"replay.jar"}));
  EXPECT_EQ(json::parse(testing::slurp(mods_ / ".veldoran-media-tools.json")),
            (json{{"files", {"replay.jar"}}, {"schemaVersion", 1}}));
  EXPECT_EQ(events_.back(), "Медиа-инструменты: с предупреждениями (7)");

  // A present, matching tool is not downloaded again.
  site_.clear_requests();
  site_.set_media_tools({{"profiles", {{{"id", "grief"}, {"tools", {tools[0]}}}}}});
  const auto again = sync();
  EXPECT_TRUE(again.installed.empty());
  EXPECT_TRUE(again.warnings.empty());
  EXPECT_TRUE(site_.requests_to("/files/replay.jar").empty());
  EXPECT_EQ(events_.back(), "Медиа-инструменты готовы");
}

TEST_F(MediaSyncTest, ModeOffRemovesManagedToolsAndTheirDisabledTwinsOnly) {
  testing::spit(mods_ / "a.jar", "a");
  testing::spit(mods_ / "b.jar", "b");
  testing::spit(mods_ / "b.jar.disabled", "b");
  testing::spit(mods_ / "pack-mod.jar", "keep");
  // The older form of the state: a bare array, with a hostile name that must not be followed.
  testing::spit(mods_ / ".veldoran-media-tools.json", R"(["a.jar","b.jar","../../settings.json"])");
  testing::spit(dir_.path() / "settings.json", "precious");
  settings_.media_mode_enabled = false;

  const auto report = sync();
  EXPECT_FALSE(report.active);
  EXPECT_EQ(report.removed, (std::vector<std::string>{"a.jar", "b.jar"}));
  EXPECT_TRUE(report.warnings.empty());
  EXPECT_FALSE(fs::exists(mods_ / "b.jar.disabled"));
  EXPECT_TRUE(fs::exists(mods_ / "pack-mod.jar"));
  EXPECT_EQ(testing::slurp(dir_.path() / "settings.json"), "precious");
  EXPECT_EQ(events_, (std::vector<std::string>{"Медиа-инструменты удалены (2)"}));
  EXPECT_TRUE(load_media_tools_state(mods_).empty());
  EXPECT_TRUE(site_.requests_to("/api/media-mode/status").empty());
}

TEST_F(MediaSyncTest, LostApprovalRemovesToolsWithOneWarning) {
  site_.set_media_approved(false);
  const auto report = sync();
  EXPECT_FALSE(report.active);
  EXPECT_EQ(report.warnings,
            (std::vector<std::string>{
                "Медиа-режим выключен: нет одобрения сервера — управляемые инструменты удалены"}));
}

TEST_F(MediaSyncTest, StatusAnswersAreNormalised) {
  struct Case {
    ScriptedAnswer answer;
    json expected;
  } cases[] = {
      {{.body = R"({"approved":true})"}, {{"success", true}, {"approved", true}}},
      {{.status = 401, .body = "{}"},
       {{"success", false}, {"approved", false}, {"needAuth", true}, {"error", "Нет доступа"}}},
      {{.status = 403, .body = R"({"error":"нет"})"},
       {{"success", false}, {"approved", false}, {"needAuth", false}, {"error", "нет"}}},
      {{.status = 418, .body = ""},
       {{"success", false}, {"approved", false}, {"error", "HTTP 418"}}},
  };
  for (const auto& c : cases) {
    site_.script("GET", "/api/media-mode/status", c.answer);
    auto got = media_mode_status(settings_);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.expected) << c.expected.dump();
  }
  site_.script("GET", "/api/media-mode/tools", {.status = 404, .body = ""});
  EXPECT_EQ(media_mode_tools_manifest(settings_).value(),
            (json{{"success", false}, {"error", "Не удалось загрузить манифест инструментов"}}));

  site_.clear_requests();
  settings_.session_cookie = "  ";
  EXPECT_EQ(media_mode_status(settings_).value()["needAuth"], true);
  EXPECT_TRUE(site_.requests().empty());
}

}  // namespace
}  // namespace veldoran::core::media
