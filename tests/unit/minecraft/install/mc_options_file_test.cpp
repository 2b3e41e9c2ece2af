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
      {"a file that is not UTF-8 counts as empty",
       "lang:\xff\xfe\n",
       {{"lang", "ru_ru"}},
       "lang:ru_ru\n"},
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
  const OptionLines read = read_option_lines(file);
  EXPECT_TRUE(read.crlf);
  EXPECT_EQ(read.lines, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(read_option_lines(dir.path() / "missing").lines.empty());
}

}  // namespace
}  // namespace veldoran::core::mc
