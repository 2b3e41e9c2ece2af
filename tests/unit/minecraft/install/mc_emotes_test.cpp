// Emotes: the item rule, the remote list and the asset listing from the site fake, files kept
// or fetched by their length, uuids put into the built-in emotes, the state file, and names
// that could leave the emotes folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/minecraft/install/emotes.h"
#include "tests/unit/client_files_test_support.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::slurp;
using testing::spit;

TEST(EmoteItem, RuleKeepsUsableElementsOnly) {
  struct Case {
    json element;
    std::optional<std::string> name;
  };
  const std::vector<Case> cases = {
      {{{"type", "dance"}, {"url", " https://x/d "}}, "dance.emotecraft"},
      {{{"type", "combat"}, {"url", "u"}, {"name", ""}}, "combat.emotecraft"},
      {{{"type", "wave"}, {"url", "u"}}, std::nullopt},
      {{{"type", "sit"}, {"url", "   "}}, std::nullopt},
      {{{"type", "sit"}, {"url", 5}}, std::nullopt},
      {{{"name", "own.emotecraft"}, {"url", "u"}}, "own.emotecraft"},
      {json::array(), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto item = emote_item_from_json(c.element);
    ASSERT_EQ(item.has_value(), c.name.has_value()) << c.element;
    if (item) {
      EXPECT_EQ(item->name, *c.name);
    }
  }
  const auto sized = emote_item_from_json({{"url", " https://x "}, {"type", "sit"}, {"size", 20}});
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->url, "https://x");
  EXPECT_EQ(sized->size, 20u);
  EXPECT_EQ(emote_item_from_json({{"url", "u"}, {"type", "sit"}, {"size", -1}})->size,
            std::nullopt);
}

class EmotesTest : public testing::ClientFilesTest {
 protected:
  fs::path emotes() const { return profile_ / "emotes"; }
  // Long enough to count as an emote file.
  static std::string body(const std::string& tag) {
    return "{\"emote\": \"" + tag + "\", \"v\": 1}";
  }
  void serve_media(const std::string& path, const std::string& text) {
    site_.serve(path, {.body = text}, "media.veldoran.net");
  }
  void remote_list(const json& list) {
    site_.serve("/api/launcher/emotes/anarchy-emotecraft", {.body = list.dump()});
  }
};

TEST_F(EmotesTest, RemoteListReportsEachDownloadAndKeepsTheLastOfAType) {
  remote_list(json::array({
      {{"type", "dance"}, {"url", "https://media.veldoran.net/storage/a"}},
      {{"type", "dance"},
       {"name", "dance-2.emotecraft"},
       {"url", "https://media.veldoran.net/storage/b"}},
      {{"type", "wave"}, {"url", "https://media.veldoran.net/storage/c"}},
      {{"type", "sit"}, {"url", "https://media.veldoran.net/storage/c"}},
  }));
  serve_media("/storage/a", body("a"));
  serve_media("/storage/b", body("b"));
  serve_media("/storage/c", body("c"));
  ASSERT_TRUE(sync_emotes(profile_, true, progress_.sink));

  EXPECT_EQ(progress_.events(),
            (std::vector<ProgressEvent>{
                ProgressEvent::step("emotes", "Проверка эмоций Tessark (Emotecraft)…"),
                ProgressEvent::with_percent("emotes", "Загрузка dance.emotecraft…", 33),
                ProgressEvent::with_percent("emotes", "Загрузка dance-2.emotecraft…", 66),
                ProgressEvent::with_percent("emotes", "Загрузка sit.emotecraft…", 100),
                ProgressEvent::step("emotes", "Анимации Emotecraft готовы (3)"),
            }));
  // Remote files are stored as served.
  EXPECT_EQ(slurp(emotes() / "dance.emotecraft"), body("a"));
  EXPECT_EQ(slurp(emotes() / "dance-2.emotecraft"), body("b"));
  const json state = json::parse(slurp(emotes() / ".veldoran-emotes.json"));
  EXPECT_EQ(state.size(), 2u);
  EXPECT_EQ(state["dance"]["name"], "dance-2.emotecraft");
  EXPECT_EQ(state["sit"], json({{"type", "sit"},
                                {"name", "sit.emotecraft"},
                                {"url", "https://media.veldoran.net/storage/c"},
                                {"uuid", ""}}));
  EXPECT_TRUE(slurp(emotes() / ".veldoran-emotes.json").ends_with("}\n"));
}

TEST_F(EmotesTest, UnavailableRemoteListKeepsTheFolderAsItIs) {
  spit(emotes() / "old.emotecraft", body("old"));
  for (const fakes::ScriptedAnswer& answer :
       {fakes::ScriptedAnswer{.status = 500},
        fakes::ScriptedAnswer{.body = "{\"not\": \"a list\"}"},
        fakes::ScriptedAnswer{.body = "[{\"type\": \"wave\", \"url\": \"u\"}]"}}) {
    site_.serve("/api/launcher/emotes/anarchy-emotecraft", answer);
    progress_.clear();
    ASSERT_TRUE(sync_emotes(profile_, true, progress_.sink));
    EXPECT_EQ(progress_.messages().back(),
              "Список эмоций Tessark недоступен — оставляем локальные");
    EXPECT_EQ(files_under(emotes()), std::vector<std::string>{"old.emotecraft"});
  }
}

TEST_F(EmotesTest, BuiltInEmotesGetTheirUuidAndAreFetchedByLength) {
  serve_media("/storage/emotes/meditation.emotecraft", "{\"name\":\"m\",\"uuid\":\"old\"}");
  serve_media("/storage/emotes/sit.emotecraft", "not json but long enough");
  spit(emotes() / "sit.emotecraft", std::string(10, 's'));
  ASSERT_TRUE(sync_emotes(profile_, false, progress_.sink));
  EXPECT_EQ(slurp(emotes() / "meditation.emotecraft"),
            "{\n  \"name\": \"m\",\n  \"uuid\": \"e77b8f4e-7c2a-4b5d-9f1e-3a6d8c2b1e90\"\n}");
  EXPECT_EQ(slurp(emotes() / "sit.emotecraft"), "not json but long enough");

  // Files of 17 bytes or more without an expected size stay.
  spit(emotes() / "sit.emotecraft", std::string(20, 's'));
  const auto before = site_.requests().size();
  ASSERT_TRUE(sync_emotes(profile_, false, progress_.sink));
  std::size_t file_requests = 0;
  for (std::size_t i = before; i < site_.requests().size(); ++i) {
    if (site_.requests()[i].path.starts_with("/storage/")) ++file_requests;
  }
  EXPECT_EQ(file_requests, 0u);
  EXPECT_EQ(slurp(emotes() / "sit.emotecraft"), std::string(20, 's'));
}

TEST_F(EmotesTest, AssetListingFromTheSecondSiteReplacesTheBuiltInPair) {
  site_.serve("/api/assets", {.status = 404});
  site_.serve("/api/assets",
              {.body = json::array({{{"type", "combat"},
                                     {"url", "https://media.veldoran.net/storage/k"},
                                     {"uuid", "u-1"}}})
                           .dump()},
              "media.veldoran.net");
  serve_media("/storage/k", "{\"k\": 1, \"padding\": \"....\"}");
  ASSERT_TRUE(sync_emotes(profile_, false, progress_.sink));
  EXPECT_EQ(files_under(emotes()),
            (std::vector<std::string>{".veldoran-emotes.json", "combat.emotecraft"}));
  EXPECT_EQ(json::parse(slurp(emotes() / "combat.emotecraft"))["uuid"], "u-1");
}

TEST_F(EmotesTest, NamesThatCouldLeaveTheFolderAndBadBodiesArePassedOver) {
  std::vector<json> list;
  for (const char* name : {"../up.emotecraft", "a/b.emotecraft", "a\\b.emotecraft", "c:d", ".",
                           "..", ".veldoran-emotes.json", ".hidden"}) {
    list.push_back(
        {{"type", "x"}, {"name", name}, {"url", "https://media.veldoran.net/storage/e"}});
  }
  list.push_back({{"type", "tiny"},
                  {"name", "tiny.emotecraft"},
                  {"url", "https://media.veldoran.net/storage/tiny"}});
  list.push_back(
      {{"type", "ok"}, {"name", "ok.emotecraft"}, {"url", "https://media.veldoran.net/storage/e"}});
  remote_list(list);
  serve_media("/storage/e", body("e"));
  serve_media("/storage/tiny", "{}");
  ASSERT_TRUE(sync_emotes(profile_, true, progress_.sink));
  EXPECT_EQ(files_under(dir_.path()),
            (std::vector<std::string>{"root/profiles/pack/emotes/.veldoran-emotes.json",
                                      "root/profiles/pack/emotes/ok.emotecraft"}));
  EXPECT_EQ(progress_.messages().back(), "Анимации Emotecraft готовы (10)");
}

TEST_F(EmotesTest, FolderThatCannotBeMadeFailsTheStep) {
  spit(emotes(), "a file");
  auto result = sync_emotes(profile_, false, progress_.sink);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CoreError::Kind::Io);
}

}  // namespace
}  // namespace veldoran::core::mc
