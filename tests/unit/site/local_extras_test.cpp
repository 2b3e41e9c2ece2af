// Data files beside the program: which folder supplies the modpacks and the version overrides,
// and the names the maker's servers are shown under.
#include "core/site/local_extras.h"

#include <gtest/gtest.h>

#include "tests/unit/test_support.h"

namespace veldoran::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const json kBuiltinOverrides = {
    {"Ванилла", "NeoForge 1.21.8"}, {"Tessark", "NeoForge 1.21.8"}, {"GRIEF", "NeoForge 1.21.8"}};

TEST(LocalExtras, NoFilesAnywhere) {
  testing::TempDir dir;
  for (const auto& places : std::vector<std::vector<fs::path>>{{}, {dir.path() / "missing"}}) {
    EXPECT_EQ(load_local_extras(places),
              (json{{"modpacks", json::object()}, {"versionOverrides", kBuiltinOverrides}}));
  }
}

TEST(LocalExtras, TheFirstPlaceWithModpackFilesWins) {
  testing::TempDir dir;
  const fs::path beside = dir.path() / "bin";
  const fs::path resources = beside / "resources";
  const fs::path later = dir.path() / "later";
  testing::spit(beside / "bundled-modpacks" / "readme.txt", "not a modpack");
  testing::spit(beside / "bundled-modpacks" / "upper.JSON", R"({"id": "upper"})");
  testing::spit(resources / "bundled-modpacks" / "alpha.json", R"({"mods": ["a"]})");
  testing::spit(resources / "bundled-modpacks" / "beta.json", R"({"id": 5, "mods": []})");
  testing::spit(resources / "bundled-modpacks" / "c1.json", R"({"id": "same", "n": 1})");
  testing::spit(resources / "bundled-modpacks" / "c2.json", R"({"id": "same", "n": 2})");
  testing::spit(resources / "bundled-modpacks" / "broken.json", "{");
  testing::spit(later / "bundled-modpacks" / "other.json", R"({"id": "other"})");

  const json extras = load_local_extras({beside, resources, later});
  EXPECT_EQ(extras["modpacks"], (json{{"alpha", {{"mods", {"a"}}}},
                                      {"beta", {{"id", 5}, {"mods", json::array()}}},
                                      {"same", {{"id", "same"}, {"n", 2}}}}));
}

TEST(LocalExtras, ServersManifestNeedsVersionOverrides) {
  testing::TempDir dir;
  const fs::path beside = dir.path() / "bin";
  const fs::path resources = beside / "resources";
  testing::spit(beside / "servers-manifest.json", R"({"servers": []})");
  testing::spit(resources / "servers-manifest.json", R"({"versionOverrides": {"RPG": "1.20.1"}})");
  EXPECT_EQ(load_local_extras({beside, resources})["versionOverrides"], (json{{"RPG", "1.20.1"}}));

  testing::spit(beside / "servers-manifest.json", R"({"versionOverrides": "1.21"})");
  EXPECT_EQ(load_local_extras({beside, resources})["versionOverrides"], "1.21");

  testing::spit(beside / "servers-manifest.json", "{broken");
  fs::remove(resources / "servers-manifest.json");
  EXPECT_EQ(load_local_extras({beside, resources})["versionOverrides"], kBuiltinOverrides);
}

TEST(LocalExtras, FallbackVersionsNewestFirst) {
  const json list = fallback_mc_versions();
  std::vector<std::string> ids;
  for (const auto& v : list) {
    EXPECT_EQ(v["type"], "release");
    ids.push_back(v["id"]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"1.21.8", "1.21.4", "1.21.1", "1.20.4", "1.20.1",
                                           "1.19.4", "1.18.2", "1.16.5"}));
}

TEST(LocalExtras, ServerDisplayNames) {
  struct Case {
    json entry;
    std::string fallback;
    std::string expected;
  };
  const std::string long_name(70, 'x');
  const std::vector<Case> cases = {
      {{{"name", ""}, {"id", "GRIEF"}}, "", "Tessark"},
      {{{"name", "Ванилла"}}, "", "Tessark"},
      {{{"id", "tessark"}}, "", "Tessark"},
      {{{"name", "Journey"}, {"id", "x"}}, "", "Adventure"},
      {{{"id", "veldoran-adventure"}}, "", "Adventure"},
      {{{"name", "MMORPG"}}, "", "MMORPG"},
      {{{"id", "RPG"}}, "", "MMORPG"},
      {{{"id", "Techno-Magic"}}, "", "Techno-Magic"},
      {{{"id", "rpg"}}, "", "rpg"},
      {{{"name", 5}, {"id", "Own"}}, "", "Own"},
      {{{"id", 5}}, "Minecraft", "Minecraft"},
      {nullptr, "Minecraft", "Minecraft"},
      {{{"name", long_name}}, "", std::string(64, 'x')},
      {{{"name", std::string(62, 'a') + "яяя"}}, "", std::string(62, 'a') + "яя"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(server_display_name(c.entry, c.fallback), c.expected) << c.entry.dump();
  }
}

}  // namespace
}  // namespace veldoran::core
