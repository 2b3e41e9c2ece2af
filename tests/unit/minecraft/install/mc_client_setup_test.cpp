// Client set-up against the site and Modrinth fakes, with the pinned sizes and digests
// pointed at files made here: every step's files, warm runs that download nothing, a
// tampered OptiFine replaced, each step failing alone while the others run, the Tessark and
// Adventure steps' files and options, and the player's own choices kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/minecraft/install/client_setup.h"
#include "core/minecraft/install/modpack_definition.h"
#include "core/minecraft/install/mods_sync.h"
#include "core/settings/settings.h"
#include "tests/unit/client_files_test_support.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::noise;
using testing::slurp;
using testing::small_jar;
using testing::spit;

constexpr const char* kOptiFine120 = "OptiFine_1.20.1_HD_U_I6.jar";
constexpr const char* kOptiFine119 = "OptiFine_1.19.2_HD_U_I1.jar";
constexpr const char* kShaderZip = "MakeUp-UltraFast-9.5b.zip";
constexpr const char* kShaderCdnPath = "/data/izsIPI7a/versions/V5pgSLtI/MakeUp-UltraFast-9.5b.zip";

class ClientSetupTest : public testing::ClientFilesTest {
 protected:
  void SetUp() override {
    ClientFilesTest::SetUp();
    optifine120_ = small_jar(1, 3000);
    optifine119_ = small_jar(2, 3000);
    shader_zip_ = fakes::make_zip({
        fakes::ArchiveItem::directory("shaders/"),
        fakes::ArchiveItem::file("shaders/shaders.properties", "oldLighting=false\n"),
        fakes::ArchiveItem::file("shaders/final.fsh", noise(6000, 3)),
        fakes::ArchiveItem::file("../../escaped.txt", "outside"),
    });
    pack_ = fakes::make_zip({fakes::ArchiveItem::file("pack.mcmeta", noise(300, 4))});
    pin_files({
        {kOptiFine120, {{"size", optifine120_.size()}, {"sha1", fakes::sha1_hex(optifine120_)}}},
        {kOptiFine119, {{"size", optifine119_.size()}, {"sha1", fakes::sha1_hex(optifine119_)}}},
        {kShaderZip, {{"size", shader_zip_.size()}, {"sha512", fakes::sha512_hex(shader_zip_)}}},
    });
  }

  void serve_everything() {
    site_.serve(std::string("/assets/client/") + kOptiFine120, {.body = optifine120_});
    site_.serve(std::string("/assets/client/") + kOptiFine119, {.body = optifine119_});
    modrinth_.serve_cdn(kShaderCdnPath, shader_zip_);
    site_.serve("/tessark/Tessark-Emotes-RP.zip", {.body = pack_});
    for (const char* name : {"meditation", "sit"}) {
      site_.serve(std::string("/storage/emotes/") + name + ".emotecraft",
                  {.body = json{{"name", name}, {"emote", {{"beginTick", 0}}}}.dump()},
                  "media.veldoran.net");
    }
    site_.serve("/api/launcher/emotes/anarchy-emotecraft",
                {.body = json::array({{{"type", "dance"},
                                       {"url", "https://media.veldoran.net/storage/emotes/d"}}})
                             .dump()});
    site_.serve("/storage/emotes/d", {.body = "{\"dance emote body\": true}"},
                "media.veldoran.net");
  }

  // The servers' packs are for 1.20.1: options are written the way it reads them.
  void run(std::optional<std::string_view> server, const std::optional<json>& spec) {
    setup_client_extras(server, "1.20.1", root_, profile_, spec, progress_.sink);
  }

  // Requests for files (not listings) on both fakes.
  std::size_t file_downloads() const {
    std::size_t n = modrinth_.cdn_requests().size();
    for (const auto& r : site_.requests()) {
      if (r.path.starts_with("/assets/") || r.path.starts_with("/storage/") ||
          r.path.starts_with("/tessark/")) {
        ++n;
      }
    }
    return n;
  }

  std::string options() const { return slurp(profile_ / "options.txt"); }

  std::string optifine120_, optifine119_, shader_zip_, pack_;
};

const json kRpgSpec{{"id", "rpg-mmorpg"}, {"optifine", true}};

TEST_F(ClientSetupTest, RpgPackGetsOptiFineShadersAndEmotesOnceOnly) {
  serve_everything();
  const json spec{{"id", "rpg-mmorpg"}, {"optifine", true}, {"gameVersions", {"1.20.4", "1.19.2"}}};
  run(std::nullopt, spec);

  EXPECT_TRUE(slurp(profile_ / "mods" / kOptiFine119) == optifine119_);
  EXPECT_FALSE(fs::exists(profile_ / "mods" / kOptiFine120));
  EXPECT_TRUE(slurp(root_ / "cache" / "shaders" / kShaderZip) == shader_zip_);
  const fs::path pack = profile_ / "shaderpacks" / "MakeUp-UltraFast-9.5b";
  EXPECT_EQ(slurp(pack / "shaders" / "shaders.properties"), "oldLighting=false\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "escaped.txt"));
  EXPECT_FALSE(fs::exists(root_ / "escaped.txt"));
  EXPECT_EQ(json::parse(slurp(profile_ / "config" / "embeddium-options.json")),
            json::parse(R"({"quality":{"weather_quality":"FAST","leaves_quality":"FAST",
              "enable_vignette":false},"advanced":{"enable_memory_tracing":false,
              "use_advanced_staging_buffers":true},"performance":{"chunk_builder_threads":0,
              "always_defer_chunk_updates":true}})"));
  EXPECT_EQ(slurp(profile_ / "config" / "oculus.properties"), "shaderPack=MakeUp-UltraFast-9.5b\n");
  EXPECT_EQ(options(),
            "renderDistance:8\nsimulationDistance:6\nmaxFps:120\nentityShadows:false\n"
            "particles:2\ngraphicsMode:0\nrenderClouds:\"false\"\nlang:ru_ru\nguiScale:2\n");
  // The built-in emotes carry their uuid, pretty-printed.
  const json sit = json::parse(slurp(profile_ / "emotes" / "sit.emotecraft"));
  EXPECT_EQ(sit["uuid"], "87d4eeb7-dec7-3864-9074-8d174c0e0a11");
  EXPECT_EQ(sit["name"], "sit");
  const json state = json::parse(slurp(profile_ / "emotes" / ".veldoran-emotes.json"));
  EXPECT_EQ(state["meditation"]["name"], "meditation.emotecraft");
  EXPECT_EQ(
      progress_.messages(),
      (std::vector<std::string>{"Скачивание OptiFine (OptiFine_1.19.2_HD_U_I1.jar)…",
                                "OptiFine установлен", "Скачивание лёгких шейдеров (~0.4 МБ)…",
                                "Установка лёгких шейдеров…", "Шейдеры: MakeUp Ultra Fast",
                                "Проверка анимаций Emotecraft…", "Загрузка meditation.emotecraft…",
                                "Загрузка sit.emotecraft…", "Анимации Emotecraft готовы (2)"}));

  const std::size_t downloads = file_downloads();
  progress_.clear();
  run(std::nullopt, spec);
  EXPECT_EQ(file_downloads(), downloads);
  EXPECT_EQ(progress_.messages(),
            (std::vector<std::string>{"OptiFine готов", "Шейдеры: MakeUp Ultra Fast",
                                      "Проверка анимаций Emotecraft…",
                                      "Анимации Emotecraft готовы (2)"}));
}

TEST_F(ClientSetupTest, TamperedOptiFineAndShaderArchiveAreReplaced) {
  serve_everything();
  run(std::nullopt, kRpgSpec);
  const fs::path jar = profile_ / "mods" / kOptiFine120;
  std::string altered = optifine120_;
  altered[100] ^= 1;
  spit(jar, altered);
  std::string shader = shader_zip_;
  shader[shader.size() - 1] ^= 1;
  spit(root_ / "cache" / "shaders" / kShaderZip, shader);
  run(std::nullopt, kRpgSpec);
  EXPECT_TRUE(slurp(jar) == optifine120_);
  EXPECT_TRUE(slurp(root_ / "cache" / "shaders" / kShaderZip) == shader_zip_);
}

TEST_F(ClientSetupTest, OptiFineThatFailsItsCheckNeverReplacesTheJar) {
  site_.serve(std::string("/assets/client/") + kOptiFine120, {.body = small_jar(9, 3000)});
  spit(profile_ / "mods" / kOptiFine120, "the player's own copy");
  run(std::nullopt, json{{"id", "x"}, {"optifine", true}});
  EXPECT_EQ(slurp(profile_ / "mods" / kOptiFine120), "the player's own copy");
  EXPECT_EQ(testing::entry_count(profile_ / "mods"), 1);
}

// Vanilla-family server with an RPG definition: OptiFine, shaders, remote emotes and the resource
// pack all run; each is broken in turn and the others must still land.
TEST_F(ClientSetupTest, EachStepFailsAloneWhileTheOthersRun) {
  struct Case {
    std::string broken;
    std::function<void()> breaker;
  };
  const std::vector<Case> cases = {
      {"optifine",
       [this] { site_.serve(std::string("/assets/client/") + kOptiFine120, {.status = 404}); }},
      {"shaders", [this] { modrinth_.fail_path(kShaderCdnPath, 503); }},
      {"emotes", [this] { spit(profile_ / "emotes", "a file, not a folder"); }},
      {"tessark",
       [this] {
         site_.serve("/tessark/Tessark-Emotes-RP.zip", {.body = "<html>not a zip</html>"});
       }},
  };
  const std::vector<std::pair<std::string, fs::path>> landmarks = {
      {"optifine", fs::path("mods") / kOptiFine120},
      {"shaders", "shaderpacks/MakeUp-UltraFast-9.5b/shaders/shaders.properties"},
      {"emotes", "emotes/.veldoran-emotes.json"},
      {"tessark", "resourcepacks/Tessark-Emotes-RP.zip"},
  };
  for (const auto& c : cases) {
    fs::remove_all(profile_);
    fs::remove_all(root_ / "cache");
    serve_everything();
    c.breaker();
    run("Tessark", kRpgSpec);
    for (const auto& [step, file] : landmarks) {
      EXPECT_EQ(fs::is_regular_file(profile_ / file), step != c.broken)
          << "broken " << c.broken << ", looking at " << step;
    }
    EXPECT_NE(options().find("lang:ru_ru\nguiScale:2\n"), std::string::npos) << c.broken;
    modrinth_.clear_failures();
  }
}

TEST_F(ClientSetupTest, VanillaFamilyGetsTheResourcePackFirstAndRemoteEmotes) {
  serve_everything();
  spit(profile_ / "resourcepacks" / "Veldoran-Tessark-old.zip", "old");
  spit(profile_ / "resourcepacks" / "other.zip", "kept");
  spit(profile_ / "options.txt",
       "resourcePacksDisabled:[]\nresourcePacks:[\"vanilla\",\"file/Tessark-Emotes-RP.zip\"]\n"
       "resourcePacksDisabled:[\"x\"]\nlang:en_us\n");
  run("Ванилла", std::nullopt);

  const std::string digest = fakes::sha1_hex(pack_);
  EXPECT_EQ(files_under(profile_ / "resourcepacks"),
            (std::vector<std::string>{"Tessark-Emotes-RP.zip", "other.zip"}));
  for (const char* folder : {"server-resource-packs", "downloads"}) {
    EXPECT_EQ(files_under(profile_ / folder), (std::vector<std::string>{digest, digest + ".zip"}));
    EXPECT_TRUE(slurp(profile_ / folder / digest) == pack_);
  }
  EXPECT_EQ(options(),
            "resourcePacks:[\"file/Tessark-Emotes-RP.zip\",\"vanilla\"]\nlang:ru_ru\n"
            "renderDistance:8\nsimulationDistance:8\nmaxFps:120\nentityShadows:false\n"
            "particles:1\nbiomeBlendRadius:2\nrenderClouds:\"false\"\nentityDistanceScaling:0.8\n"
            "mipmapLevels:2\ngraphicsMode:1\ndarkMojangStudiosBackground:true\n"
            "key_key.swapOffhand:key.keyboard.y\nguiScale:2\n");
  // The remote list's file is stored as served.
  EXPECT_EQ(slurp(profile_ / "emotes" / "dance.emotecraft"), "{\"dance emote body\": true}");
  EXPECT_FALSE(fs::exists(profile_ / "mods"));
}

TEST_F(ClientSetupTest, UnreadableResourcePackListBecomesTheOneEntry) {
  serve_everything();
  spit(profile_ / "options.txt", "resourcePacks:not json\n");
  run("GRIEF", std::nullopt);
  EXPECT_TRUE(options().starts_with("resourcePacks:[\"file/Tessark-Emotes-RP.zip\"]\n"));
}

TEST_F(ClientSetupTest, AdventureGetsItsConfigurationWithoutASpec) {
  spit(profile_ / "config" / "forge-client.toml", "player's own\n");
  spit(profile_ / "config" / "fml.toml", "stale\n");
  spit(profile_ / "mods" / "SimpleCustomEarlyLoading-1.2.jar", "x");
  spit(profile_ / "mods" / "keep-1.jar", "x");
  run("Journey", std::nullopt);

  const fs::path config = profile_ / "config";
  EXPECT_EQ(fs::file_size(config / "fml.toml"), 392u);
  EXPECT_EQ(fs::file_size(config / "neoforge-client.toml"), 116u);
  EXPECT_EQ(fs::file_size(config / "modernfix-mixins.properties"), 160u);
  EXPECT_EQ(slurp(config / "forge-client.toml"), "player's own\n");
  EXPECT_EQ(files_under(profile_ / "mods"), std::vector<std::string>{"keep-1.jar"});
  EXPECT_NE(options().find("key_key.jade.narrate:key.keyboard.unknown\n"), std::string::npos);
  EXPECT_EQ(progress_.messages(),
            std::vector<std::string>{"Настройка Adventure (NeoForge early window)…"});
  EXPECT_TRUE(site_.requests().empty());
}

TEST_F(ClientSetupTest, AdventureFailureStillSetsItsKeysAndTheLanguage) {
  spit(profile_ / "config", "a file where the folder should be");
  run(std::nullopt, json{{"id", "veldoran-journey"}});
  EXPECT_NE(options().find("key_key.jade.config:key.keyboard.unknown\n"), std::string::npos);
  EXPECT_TRUE(options().ends_with("lang:ru_ru\nguiScale:2\n"));
}

TEST_F(ClientSetupTest, NoSpecAndNoServerSetsOnlyTheLanguage) {
  run(std::nullopt, std::nullopt);
  EXPECT_EQ(options(), "lang:ru_ru\nguiScale:2\n");
  EXPECT_TRUE(site_.requests().empty());
  EXPECT_TRUE(modrinth_.requests().empty());
  EXPECT_EQ(files_under(profile_), std::vector<std::string>{"options.txt"});
}

TEST_F(ClientSetupTest, LightProfileKeepsShadersOffAndWinsLast) {
  serve_everything();
  spit(profile_ / ".veldoran-light-perf", "veldoran light performance profile\n");
  spit(profile_ / "config" / "oculus.properties", "shaderPack=ComplementaryReimagined_r5.zip\n");
  run(std::nullopt, json{{"id", "rpg-bdo"}});
  EXPECT_EQ(slurp(profile_ / "config" / "oculus.properties"), "shaderPack=OFF\n");
  const auto messages = progress_.messages();
  EXPECT_NE(std::ranges::find(messages, "Шейдеры готовы (сохранён выбор игрока)"), messages.end());
  // The light pairs come after everything the steps set.
  EXPECT_EQ(options(),
            "shaderPack:OFF\nlang:ru_ru\nguiScale:2\nrenderDistance:6\nsimulationDistance:5\n"
            "graphicsMode:0\nrenderClouds:\"false\"\nentityShadows:false\nparticles:2\n"
            "entityDistanceScaling:0.6\nmipmapLevels:0\nbiomeBlendRadius:1\nao:false\n");
}

// A marked folder launched with Forge 1.12.2 gets the light profile in that version's keys.
TEST_F(ClientSetupTest, TheOptionsFollowTheGameVersionThatStarts) {
  spit(profile_ / ".veldoran-light-perf", "veldoran light performance profile\n");
  setup_client_extras(std::nullopt, "1.12.2", root_, profile_, std::nullopt, progress_.sink);
  EXPECT_EQ(
      options(),
      "lang:ru_ru\nguiScale:2\nrenderDistance:6\nsimulationDistance:5\n"
      "fancyGraphics:false\nrenderClouds:false\nentityShadows:false\nparticles:2\n"
      "entityDistanceScaling:0.6\nmipmapLevels:0\nbiomeBlendRadius:1\nao:0\nshaderPack:OFF\n");
}

// One profile folder played on 1.8.9 after a newer game: every launch writes the language code
// the starting version looks up, so the code an earlier launch left is mended either way.
TEST_F(ClientSetupTest, EachLaunchWritesTheLanguageCodeOfItsGameVersion) {
  spit(profile_ / "options.txt", "lang:ru_ru\nguiScale:2\n");
  setup_client_extras(std::nullopt, "1.8.9", root_, profile_, std::nullopt, progress_.sink);
  EXPECT_EQ(options(), "lang:ru_RU\nguiScale:2\n");
  setup_client_extras(std::nullopt, "1.12.2", root_, profile_, std::nullopt, progress_.sink);
  EXPECT_EQ(options(), "lang:ru_ru\nguiScale:2\n");
}

TEST_F(ClientSetupTest, ShaderChoiceAndEmbeddiumSettingsOfThePlayerAreKept) {
  serve_everything();
  struct Case {
    std::string oculus;
    std::string embeddium;
    std::string oculus_after;
    json embeddium_after;
  };
  const json advanced_only = json{{"advanced", {{"x", 1}}}};
  const std::vector<Case> cases = {
      {"shaderPack=BSL_v8.zip\n# note\n", advanced_only.dump(), "shaderPack=BSL_v8.zip\n# note\n",
       json{{"advanced", {{"x", 1}}},
            {"quality",
             {{"weather_quality", "FAST"}, {"leaves_quality", "FAST"}, {"enable_vignette", false}}},
            {"performance", {{"chunk_builder_threads", 0}, {"always_defer_chunk_updates", true}}}}},
      {"# c\n  shaderPack = ComplementaryReimagined_r5 \nbad line\nb=2\na=1\n", "{not json",
       "a=1\nb=2\nshaderPack=MakeUp-UltraFast-9.5b\n", nullptr},
  };
  for (const auto& c : cases) {
    fs::remove_all(profile_);
    spit(profile_ / "config" / "oculus.properties", c.oculus);
    spit(profile_ / "config" / "embeddium-options.json", c.embeddium);
    run(std::nullopt, json{{"id", "rpg-fabric"}});
    EXPECT_EQ(slurp(profile_ / "config" / "oculus.properties"), c.oculus_after);
    if (c.embeddium_after.is_null()) {
      EXPECT_EQ(slurp(profile_ / "config" / "embeddium-options.json"), c.embeddium);
    } else {
      EXPECT_EQ(json::parse(slurp(profile_ / "config" / "embeddium-options.json")),
                c.embeddium_after);
    }
  }
}

// The whole preparation of a modded server's profile, as a launch runs it: the modpack definition
// from the site, its mods, then the client extras; a second run fetches nothing.
TEST_F(ClientSetupTest, ModpackFromTheSiteLeavesExactlyTheProfileItDescribes) {
  serve_everything();
  const std::string sodium = small_jar(30), create = small_jar(31);
  modrinth_.add_version({.project_id = "AANobbMI",
                         .id = "vgceLbdH",
                         .files = {{"sodium-fabric-0.5.8+mc1.20.1.jar", sodium}}});
  modrinth_.serve_cdn("/data/create/create-1.20.1-0.5.1.jar", create);
  const json version = modrinth_.version_json("vgceLbdH");
  const json sodium_file = version["files"][0];
  site_.set_modpack(
      "rpg-mmorpg",
      {{"id", "rpg-mmorpg"},
       {"optifine", true},
       {"clientMods",
        {{{"filename", sodium_file["filename"]},
          {"url", sodium_file["url"]},
          {"sha512", sodium_file["hashes"]["sha512"]},
          {"size", sodium_file["size"]}},
         {{"fileName", "create-1.20.1-0.5.1.jar"},
          {"downloadUrl", "https://cdn.modrinth.com/data/create/create-1.20.1-0.5.1.jar"},
          {"hashes", {{"sha256", fakes::sha256_hex(create)}}}},
         {{"filename", "LockOnMod-1.0.jar"}, {"url", "https://cdn.modrinth.com/x"}}}}});
  spit(profile_ / "mods" / "leftover-1.jar", small_jar(32));
  spit(profile_ / "mods" / "lockonmod-0.9.jar", small_jar(33));

  auto prepare = [&] {
    const auto spec =
        sync_modpack_spec(settings_defaults(), json{{"id", "rpg-bdo"}}, json::object());
    ASSERT_TRUE(spec);
    ASSERT_TRUE(sync_mods(profile_, *spec, progress_.sink));
    setup_client_extras("MMORPG", "1.20.1", root_, profile_, spec, progress_.sink);
  };
  prepare();
  EXPECT_EQ(files_under(profile_),
            (std::vector<std::string>{
                "config/embeddium-options.json", "config/oculus.properties",
                "emotes/.veldoran-emotes.json", "emotes/meditation.emotecraft",
                "emotes/sit.emotecraft", "mods/.veldoran-mods-verified.json",
                "mods/.veldoran-mods.json", std::string("mods/") + kOptiFine120,
                "mods/create-1.20.1-0.5.1.jar", "mods/sodium-fabric-0.5.8+mc1.20.1.jar",
                "options.txt", "shaderpacks/MakeUp-UltraFast-9.5b/shaders/final.fsh",
                "shaderpacks/MakeUp-UltraFast-9.5b/shaders/shaders.properties"}));
  EXPECT_TRUE(slurp(profile_ / "mods" / "sodium-fabric-0.5.8+mc1.20.1.jar") == sodium);
  EXPECT_TRUE(slurp(profile_ / "mods" / "create-1.20.1-0.5.1.jar") == create);
  // Every download names the launcher and the maker's contact.
  for (const auto& request : modrinth_.cdn_requests()) {
    const auto agent = request.header("User-Agent").value_or("");
    EXPECT_TRUE(agent == "Veldoran-Launcher/1.5.84/mods (launcher@veldoran.net)" ||
                agent == "Veldoran-Launcher/1.5 (launcher@veldoran.net)")
        << agent;
  }

  const std::size_t downloads = file_downloads();
  const auto listing = files_under(profile_);
  prepare();
  EXPECT_EQ(file_downloads(), downloads);
  EXPECT_EQ(files_under(profile_), listing);
}

TEST(WriteIfAbsent, WritesOnlyWhenNothingIsThere) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "a" / "b.txt";
  ASSERT_TRUE(write_if_absent(file, "first"));
  ASSERT_TRUE(write_if_absent(file, "second"));
  EXPECT_EQ(slurp(file), "first");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  ASSERT_TRUE(write_if_absent(dir.path() / "dangling", "x"));
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
}

TEST(FileSha1Matches, IgnoresCaseAndReportsUnreadableFiles) {
  testing::TempDir dir;
  spit(dir.path() / "f", "abc");
  const std::string sha = fakes::sha1_hex("abc");
  std::string upper = sha;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(file_sha1_matches(dir.path() / "f", upper), true);
  EXPECT_EQ(file_sha1_matches(dir.path() / "f", fakes::sha1_hex("abd")), false);
  EXPECT_FALSE(file_sha1_matches(dir.path() / "missing", sha).has_value());
}

}  // namespace
}  // namespace veldoran::core::mc
