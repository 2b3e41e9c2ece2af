// The modpack definition: mod keys, the alias table, list normalisation, the launcher's local
// packs, and the sync against the site fake (alias retry, closed-test lock, local-copy fallback).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/minecraft/install/local_modpacks.h"
#include "core/minecraft/install/modpack_definition.h"
#include "core/settings/settings.h"
#include "tests/fakes/lib/site_fake.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::mc {
namespace {

using nlohmann::json;
using testing::TempDir;

// Each pair is a file name and the key the test expects. The key is lowercased and loses a
// trailing ".jar" or ".JAR", but "Mixed.Jar" keeps ".jar". Dashes are not simply cut:
// "cloth-config" keeps its own dash, while "a-b+c.jar" ends at "a". An empty name gives an empty
// key.
TEST(ModKey, DropsLoaderAndVersionParts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sodium-fabric-0.5.8+mc1.20.1.jar", "sodium"},
      {"Create-1.20.1-0.5.1.f.jar", "create"},
      {"1.20.1.jar", "1.20.1"},
      {"jei-1.20.1-forge-15.2.0.27.jar", "jei"},
      {"iris-NeoForge-1.7.jar", "iris"},
      {"mod.jar.jar", "mod"},
      {"Mixed.Jar", "mixed.jar"},
      {"MOD.JAR", "mod"},
      {"cloth-config-11.1.106-fabric.jar", "cloth-config"},
      {"a-b+c.jar", "a"},
      {"", ""},
  };
  // Streaming the name tags each failed expectation with the row it came from.
  for (const auto& [name, key] : cases) EXPECT_EQ(strip_loader_suffix(name), key) << name;
}

// Only an object with a non-empty array under one of the mod-list keys counts. "downloads" holding
// an item still gives false, and so does "clientMods" as an object. One non-empty list ("files")
// is enough even beside an empty "clientMods".
TEST(ModpackSpecHasMods, CountsNonEmptyListsOnly) {
  const std::vector<std::pair<json, bool>> cases = {
      {json::object(), false},
      {json::array({1}), false},
      {json("text"), false},
      {json{{"clientMods", json::array()}}, false},
      {json{{"clientMods", json::object({{"a", 1}})}}, false},
      {json{{"downloads", json::array({1})}}, false},
      {json{{"slugs", json::array({"sodium"})}}, true},
      {json{{"bundledMods", json::array({json::object()})}}, true},
      {json{{"files", json::array({1})}, {"clientMods", json::array()}}, true},
  };
  for (const auto& [value, has] : cases) EXPECT_EQ(modpack_spec_has_mods(value), has) << value;
}

// Known ids map only on an exact, case-sensitive match after surrounding blanks and tabs are
// trimmed. "Adventure" maps, but "adventure" and "RPG-BDO" do not. Unknown ids come back trimmed.
TEST(ServerAlias, MapsKnownIdsExactlyAndTrimsTheRest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"veldoran-adventure", "veldoran-journey"},
      {"rpg-bdo", "rpg-mmorpg"},
      {"rpg-fabric", "rpg-mmorpg"},
      {"Adventure", "veldoran-journey"},
      {"  rpg-bdo ", "rpg-mmorpg"},
      {"adventure", "adventure"},
      {"RPG-BDO", "RPG-BDO"},
      {"  other\t", "other"},
  };
  for (const auto& [id, canonical] : cases) EXPECT_EQ(server_alias_lookup(id), canonical) << id;
}

// A minimal list entry, with a "filename" and a fixed CDN address and no slug or projectId, so the
// tests see which of those fields normalisation fills in.
json mod(std::string name) {
  return json{{"filename", std::move(name)}, {"url", "https://cdn.modrinth.com/x"}};
}

// Nine entries go in and five come out. The LockOnMod and simplecustomearlyloading jars are
// dropped. Of the two jars whose key is "sodium", only the later-listed "sodium-0.6.0.jar"
// remains. Of the two entries named by "fileName", one stays without a "filename" key.
TEST(ResolveModpackSpec, NormalisesTheModList) {
  // "extra" exists only on the base, so the result must carry base fields that the spec does not
  // override.
  const json base{{"id", "rpg-mmorpg"}, {"extra", 1}};
  const json spec{
      {"loader", "fabric"},
      {"clientMods",
       {mod("sodium-fabric-0.5.8.jar"), mod("LockOnMod-1.0.jar"),
        json{{"filename", 7}, {"fileName", "ok-1.0.jar"}}, json{{"fileName", "zeta-2.jar"}},
        mod("alpha-1.jar"), mod("sodium-0.6.0.jar"),
        json{{"filename", "kept-1.jar"}, {"slug", nullptr}, {"projectId", "P1"}},
        mod("simplecustomearlyloading-1.jar"), mod("1.2.jar")}},
  };
  const json result = resolve_modpack_spec(base, spec);
  EXPECT_EQ(result["modSource"], "explicit");
  EXPECT_EQ(result["loader"], "fabric");
  EXPECT_EQ(result["extra"], 1);
  std::vector<std::string> names;
  for (const auto& entry : result["clientMods"]) {
    names.push_back(entry.contains("filename") ? entry["filename"].get<std::string>() : "");
  }
  // Sorted by "filename" bytes; the entry known only by "fileName" sorts as "".
  EXPECT_EQ(names, (std::vector<std::string>{"", "1.2.jar", "alpha-1.jar", "kept-1.jar",
                                             "sodium-0.6.0.jar"}));
  // Index 4 is the last of the five sorted names. Its slug and projectId, absent in the input, are
  // filled with the mod key "sodium".
  const json& sodium = result["clientMods"][4];
  EXPECT_EQ(sodium["slug"], "sodium");
  EXPECT_EQ(sodium["projectId"], "sodium");
  // An explicit null slug and a given projectId are left as they are, so only missing fields get
  // filled.
  const json& kept = result["clientMods"][3];
  EXPECT_TRUE(kept["slug"].is_null());
  EXPECT_EQ(kept["projectId"], "P1");
}

// An empty "clientMods" in the spec does not replace the base's list. The base's list is still
// sorted, so "a-1.jar" moves ahead of "b-1.jar".
TEST(ResolveModpackSpec, FallsBackToTheBaseListAndKeepsNonObjects) {
  const json base{{"id", "x"}, {"clientMods", {mod("b-1.jar"), mod("a-1.jar")}}};
  const json result = resolve_modpack_spec(base, json{{"clientMods", json::array()}});
  ASSERT_EQ(result["clientMods"].size(), 2u);
  EXPECT_EQ(result["clientMods"][0]["filename"], "a-1.jar");
  // A base that is not an object comes back unchanged, whatever the spec holds.
  EXPECT_EQ(resolve_modpack_spec(json("text"), base), json("text"));
}

// Places are searched in the given order. "bin/bundled-modpacks" holds only a text file, so it is
// passed over. "resources" has JSON files, so it wins and "later/c.json" is never read, which
// leaves exactly two packs.
TEST(LocalModpacks, FirstPlaceWithJsonFilesWins) {
  TempDir dir;
  const auto program = dir.path() / "bin";
  testing::spit(program / "bundled-modpacks" / "notes.txt", "not a pack");
  testing::spit(program / "resources" / "bundled-modpacks" / "a.json",
                json{{"id", "rpg-mmorpg"}, {"clientMods", {mod("x-1.jar")}}}.dump());
  // An "id" that is not text (here 5) makes the file's stem the pack's key, while "broken.json" is
  // skipped without failing the whole manifest.
  testing::spit(program / "resources" / "bundled-modpacks" / "named-by-file.json",
                json{{"id", 5}}.dump());
  testing::spit(program / "resources" / "bundled-modpacks" / "broken.json", "{");
  testing::spit(dir.path() / "later" / "bundled-modpacks" / "c.json", json{{"id", "c"}}.dump());

  const json manifest =
      bundled_servers_manifest({program, program / "resources", dir.path() / "later"});
  EXPECT_EQ(manifest["modpacks"].size(), 2u);
  EXPECT_TRUE(manifest["modpacks"].contains("rpg-mmorpg"));
  EXPECT_TRUE(manifest["modpacks"].contains("named-by-file"));
  // With no place present, the manifest is still an object with an empty "modpacks" object.
  const json empty = bundled_servers_manifest({dir.path() / "none"});
  EXPECT_EQ(empty, json({{"modpacks", json::object()}}));
}

// ---- Sync against the site ---------------------------------------------------------------

class ModpackSyncTest : public ::testing::Test {
 protected:
  // The site fake must be running before DevEnv is given a pointer to its server.
  void SetUp() override {
    site_.start();
    env_ = std::make_unique<fakes::DevEnv>(std::vector<const fakes::FakeServer*>{&site_.server()});
    settings_ = settings_defaults();
  }

  // Returns the id part of each modpack request path in the order asked, so tests can see whether
  // an alias was tried after the exact id.
  std::vector<std::string> asked_ids() const {
    std::vector<std::string> ids;
    for (const auto& request : site_.requests()) {
      const std::string prefix = "/api/launcher/modpacks/";
      if (request.path.starts_with(prefix)) ids.push_back(request.path.substr(prefix.size()));
    }
    return ids;
  }

  // Wraps packs in the same {"modpacks": ...} shape that bundled_servers_manifest returns.
  static json local_packs(json packs) { return json{{"modpacks", std::move(packs)}}; }

  fakes::SiteFake site_;
  std::unique_ptr<fakes::DevEnv> env_;
  Settings settings_;
};

// A missing input, an id that is not text, and no id at all each give nullopt before anything is
// sent to the site.
TEST_F(ModpackSyncTest, NoInputOrNoTextIdGivesNothingWithoutARequest) {
  EXPECT_EQ(sync_modpack_spec(settings_, std::nullopt), std::nullopt);
  EXPECT_EQ(sync_modpack_spec(settings_, json{{"id", 3}}), std::nullopt);
  EXPECT_EQ(sync_modpack_spec(settings_, json{{"name", "x"}}), std::nullopt);
  EXPECT_TRUE(site_.requests().empty());
}

// "javaMajor" exists only on the input and survives in the result. Exactly one request is made
// because the site's answer for the exact id had mods.
TEST_F(ModpackSyncTest, SiteSpecWithModsWinsAndIsNormalised) {
  site_.set_modpack("rpg-mmorpg", {{"id", "rpg-mmorpg"},
                                   {"loader", "fabric"},
                                   {"clientMods", {mod("b-1.jar"), mod("a-1.jar")}}});
  const auto result =
      sync_modpack_spec(settings_, json{{"id", "rpg-mmorpg"}, {"javaMajor", 17}}, json::object());
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["loader"], "fabric");
  EXPECT_EQ((*result)["javaMajor"], 17);
  EXPECT_EQ((*result)["modSource"], "explicit");
  EXPECT_EQ((*result)["clientMods"][0]["filename"], "a-1.jar");
  // The cache breaker rides in the query.
  ASSERT_EQ(site_.requests().size(), 1u);
  EXPECT_TRUE(site_.requests()[0].target.starts_with("/api/launcher/modpacks/rpg-mmorpg?_="));
}

// The site knows neither id, so the exact id is asked first and then its alias. The local copy
// found under the alias supplies the mods, and the result takes the alias as its id even though
// the copy's own id is "other".
TEST_F(ModpackSyncTest, AliasIsAskedWhenTheIdHasNoModsAndNamesTheLocalCopy) {
  const json local =
      local_packs({{"veldoran-journey", {{"id", "other"}, {"clientMods", {mod("local-1.jar")}}}}});
  const auto result = sync_modpack_spec(settings_, json{{"id", "veldoran-adventure"}}, local);
  EXPECT_EQ(asked_ids(), (std::vector<std::string>{"veldoran-adventure", "veldoran-journey"}));
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["id"], "veldoran-journey");
  EXPECT_EQ((*result)["clientMods"][0]["filename"], "local-1.jar");
}

// Each case answers 403. A string "applyUrl" in a JSON body is used as given. A non-JSON body or a
// non-string "applyUrl" falls back to "/closed-beta-test". The local copy's "l-1.jar" is never
// used.
TEST_F(ModpackSyncTest, ClosedTestLockWinsOverTheLocalCopy) {
  const json local =
      local_packs({{"rpg-mmorpg", {{"id", "rpg-mmorpg"}, {"clientMods", {mod("l-1.jar")}}}}});
  struct Case {
    std::string body;
    std::string apply_url;
  };
  for (const Case& c : {Case{R"({"applyUrl":"/apply-here"})", "/apply-here"},
                        Case{"<html>forbidden", "/closed-beta-test"},
                        Case{R"({"applyUrl":5})", "/closed-beta-test"}}) {
    site_.script("GET", "/api/launcher/modpacks/rpg-mmorpg", {.status = 403, .body = c.body});
    const auto result = sync_modpack_spec(settings_, json{{"id", "rpg-mmorpg"}}, local);
    ASSERT_TRUE(result) << c.body;
    EXPECT_EQ((*result)["betaLocked"], true);
    EXPECT_EQ((*result)["betaApplyUrl"], c.apply_url);
    EXPECT_EQ((*result)["modSource"], "explicit");
    EXPECT_EQ((*result)["clientMods"], json::array());
  }
}

// Under the lock the input's own list is still normalised, so the LockOnMod jar is dropped and one
// mod remains.
TEST_F(ModpackSyncTest, LockedSpecKeepsTheBaseOwnModsNormalised) {
  site_.script("GET", "/api/launcher/modpacks/rpg-mmorpg", {.status = 403, .body = "{}"});
  const json input{{"id", "rpg-mmorpg"}, {"clientMods", {mod("z-1.jar"), mod("LockOnMod-2.jar")}}};
  const auto result = sync_modpack_spec(settings_, input, json::object());
  ASSERT_TRUE(result);
  ASSERT_EQ((*result)["clientMods"].size(), 1u);
  EXPECT_EQ((*result)["clientMods"][0]["filename"], "z-1.jar");
}

// Each answer lacks usable mods, so the local copy's list is used, yet the id stays "rpg-mmorpg"
// rather than the copy's "x".
TEST_F(ModpackSyncTest, LocalCopyStandsInForAnEmptyOrFailingSite) {
  const json local = local_packs({{"rpg-mmorpg", {{"id", "x"}, {"clientMods", {mod("l-1.jar")}}}},
                                  {"empty", {{"clientMods", json::array()}}}});
  // An answer without mods, a server error, an answer that is not JSON.
  const std::vector<fakes::ScriptedAnswer> answers = {
      {.body = R"({"id":"rpg-mmorpg","clientMods":[]})"},
      {.status = 500, .body = "{}"},
      {.body = "not json"},
  };
  for (const auto& answer : answers) {
    site_.script("GET", "/api/launcher/modpacks/rpg-mmorpg", answer);
    const auto result = sync_modpack_spec(settings_, json{{"id", "rpg-mmorpg"}}, local);
    ASSERT_TRUE(result) << answer.body;
    EXPECT_EQ((*result)["id"], "rpg-mmorpg");
    EXPECT_EQ((*result)["clientMods"][0]["filename"], "l-1.jar") << answer.body;
  }
}

// With no local copy, a site answer without mods is taken as it is and still marked explicit.
TEST_F(ModpackSyncTest, EmptySiteAnswerIsUsedWithoutALocalCopy) {
  site_.set_modpack("pack", {{"id", "pack"}, {"clientMods", json::array()}, {"loader", "forge"}});
  const auto result = sync_modpack_spec(settings_, json{{"id", "pack"}}, json::object());
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["loader"], "forge");
  EXPECT_EQ((*result)["modSource"], "explicit");
}

// An id known to neither the site nor the local packs returns the input untouched, its list left
// unsorted.
TEST_F(ModpackSyncTest, NeitherSiteNorLocalCopyGivesTheInputUnchanged) {
  const json input{{"id", "unknown-pack"}, {"clientMods", {mod("b-1.jar"), mod("a-1.jar")}}};
  const auto result = sync_modpack_spec(settings_, input, json::object());
  EXPECT_EQ(result, input);
}

// Leading blanks are trimmed before the request. After the 403 the alias is still asked. With
// nothing under the alias, the result keeps the trimmed id and the lock.
TEST_F(ModpackSyncTest, BlankPaddedIdIsTrimmedAndItsAliasAskedToo) {
  site_.script("GET", "/api/launcher/modpacks/rpg-bdo", {.status = 403, .body = "{}"});
  const auto result = sync_modpack_spec(settings_, json{{"id", "  rpg-bdo"}}, json::object());
  EXPECT_EQ(asked_ids(), (std::vector<std::string>{"rpg-bdo", "rpg-mmorpg"}));
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["id"], "rpg-bdo");
  EXPECT_EQ((*result)["betaLocked"], true);
}

// A space becomes "+" and a slash becomes "%2F", so the id stays a single path segment. The return
// value is not checked here.
TEST_F(ModpackSyncTest, IdIsFormEncodedInThePath) {
  sync_modpack_spec(settings_, json{{"id", "a b/c"}}, json::object());
  ASSERT_FALSE(site_.requests().empty());
  EXPECT_TRUE(site_.requests()[0].target.starts_with("/api/launcher/modpacks/a+b%2Fc?_="))
      << site_.requests()[0].target;
}

}  // namespace
}  // namespace veldoran::core::mc
