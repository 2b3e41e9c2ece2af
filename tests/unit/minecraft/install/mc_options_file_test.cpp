// options.txt edited key by key: unknown keys, order and line ends kept, empty lines dropped,
// prefix keys kept apart; the Oculus switch and the light profile with its marker.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/minecraft/install/options_file.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;
using testing::TempDir;

TEST(SetOptions, EditsKeyByKeyAndKeepsEverythingElse) {
  struct Case {
    std::string name;
    std::string before;
    std::vector<OptionPair> pairs;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"missing file holds only the pairs",
       "",
       {{"lang", "ru_ru"}, {"guiScale", "2"}},
       "lang:ru_ru\nguiScale:2\n"},
      {"unknown keys and order kept, value replaced in place",
       "version:3465\nlang:en_us\nmodded_key:x:y\nguiScale:0\n",
       {{"guiScale", "2"}, {"lang", "ru_ru"}},
       "version:3465\nlang:ru_ru\nmodded_key:x:y\nguiScale:2\n"},
      {"windows line ends kept",
       "a:1\r\nlang:en_us\r\n",
       {{"lang", "ru_ru"}, {"new", "v"}},
       "a:1\r\nlang:ru_ru\r\nnew:v\r\n"},
      {"empty lines dropped, final line end added",
       "a:1\n\n\nb:2",
       {{"c", "3"}},
       "a:1\nb:2\nc:3\n"},
      {"a key never takes a longer key's line",
       "mipmapLevels:4\n",
       {{"mipmaps", "1"}},
       "mipmapLevels:4\nmipmaps:1\n"},
      {"only the first matching line changes", "k:1\nk:2\n", {{"k", "9"}}, "k:9\nk:2\n"},
      {"a key without its colon is not that key",
       "lang\nlang :x\n",
       {{"lang", "ru_ru"}},
       "lang\nlang :x\nlang:ru_ru\n"},
      {"lines that are not UTF-8 keep their bytes",
       "fov:0.0\nlastServer:mc.caf\xe9.net\r\nlang:\xff\xfe\n",
       {{"lang", "ru_ru"}},
       "fov:0.0\nlastServer:mc.caf\xe9.net\nlang:ru_ru\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (!c.before.empty()) spit(dir.path() / "options.txt", c.before);
    set_options(dir.path(), c.pairs);
    EXPECT_EQ(slurp(dir.path() / "options.txt"), c.after) << c.name;
  }
}

TEST(LightProfile, SetsTheLightPairsTurnsShadersOffAndLeavesTheMarker) {
  TempDir dir;
  spit(dir.path() / "options.txt", "renderDistance:12\n\nlang:ru_ru\n");
  spit(dir.path() / "config" / "oculus.properties",
       "# Oculus\nenableShaders=true\nshaderPack=Complementary.zip\n");
  EXPECT_FALSE(light_perf_marker_exists(dir.path()));

  apply_light_performance_profile(dir.path());

  EXPECT_EQ(slurp(dir.path() / "options.txt"),
            "renderDistance:6\nlang:ru_ru\nsimulationDistance:5\ngraphicsMode:0\nclouds:false\n"
            "entityShadows:false\nparticles:0\nentityDistanceScaling:0.6\nmipmapLevels:1\n"
            "mipmaps:1\nbiomeBlendRadius:1\nao:false\nfancyGraphics:false\nshaderPack:OFF\n");
  EXPECT_EQ(slurp(dir.path() / "config" / "oculus.properties"),
            "# Oculus\nenableShaders=true\nshaderPack=OFF\n");
  EXPECT_TRUE(light_perf_marker_exists(dir.path()));
  EXPECT_EQ(slurp(dir.path() / ".veldoran-light-perf"), "veldoran light performance profile\n");
  EXPECT_EQ(fs::file_size(dir.path() / ".veldoran-light-perf"), 35u);
}

TEST(LightProfile, CreatesAMissingProfileFolderAndOculusFile) {
  TempDir dir;
  const auto game = dir.path() / "profiles" / "new";
  apply_light_performance_profile(game);
  EXPECT_TRUE(light_perf_marker_exists(game));
  EXPECT_EQ(slurp(game / "config" / "oculus.properties"), "shaderPack=OFF\n");
}

TEST(OptionLines, WriteDropsEmptyLinesAndAnEmptyListWritesAnEmptyFile) {
  TempDir dir;
  const auto file = dir.path() / "sub" / "x.txt";
  ASSERT_TRUE(write_option_lines(file, {.lines = {"", ""}}));
  EXPECT_EQ(slurp(file), "");
  spit(file, "a\r\nb");
  const auto read = read_option_lines(file);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->crlf);
  EXPECT_EQ(read->lines, (std::vector<std::string>{"a", "b"}));
  const auto missing = read_option_lines(dir.path() / "missing");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->lines.empty());
}

std::string game_options(const std::string& version) {
  return testing::game_format_text("options-" + version + ".txt");
}

// A file carried over from another system: one Latin-1 byte must not cost the player the other
// settings.
TEST(SetOptions, AFileInAnotherEncodingKeepsEveryLine) {
  TempDir dir;
  std::string before = game_options("1.20.1");
  const auto server = before.find("lastServer:\n");
  ASSERT_NE(server, std::string::npos);
  before.replace(server, 12, "lastServer:mc.caf\xe9.net\n");
  spit(dir.path() / "options.txt", before);
  set_options(dir.path(), kLanguageOptions);
  std::string expected = before;
  expected.replace(expected.find("lang:en_us\n"), 11, "lang:ru_ru\n");
  expected.replace(expected.find("guiScale:0\n"), 11, "guiScale:2\n");
  EXPECT_TRUE(slurp(dir.path() / "options.txt") == expected);
}

}  // namespace
}  // namespace veldoran::core::mc
