// options.txt edited key by key: unknown keys, order and line ends kept, empty lines dropped,
// prefix keys kept apart; the Oculus switch and the light profile with its marker.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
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

  // A file without a "version:" line is written for the newest game.
  EXPECT_EQ(slurp(dir.path() / "options.txt"),
            "renderDistance:6\nlang:ru_ru\nsimulationDistance:5\ngraphicsMode:0\n"
            "renderClouds:\"false\"\nentityShadows:false\nparticles:2\n"
            "entityDistanceScaling:0.6\nmipmapLevels:0\nbiomeBlendRadius:1\nao:false\n"
            "shaderPack:OFF\n");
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

// ---- What real game versions wrote -------------------------------------------------------

std::string game_options(const std::string& version) {
  return testing::game_format_text("options-" + version + ".txt");
}

struct KeyValue {
  std::string key;
  std::string value;
};

// The "key:value" lines of an options file in order (a line without ":" has no value).
std::vector<KeyValue> key_values(const std::string& text) {
  std::vector<KeyValue> out;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    const auto colon = line.find(':');
    out.push_back({std::string(line.substr(0, colon)),
                   colon == std::string_view::npos ? "" : std::string(line.substr(colon + 1))});
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

std::optional<std::string> value_of(const std::vector<KeyValue>& lines, std::string_view key) {
  for (const auto& line : lines) {
    if (line.key == key) return line.value;
  }
  return std::nullopt;
}

// The kind of value as the game's reader tells them apart.
std::string value_type(const std::string& value) {
  if (value == "true" || value == "false") return "boolean";
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return "JSON text";
  if (value.starts_with('[')) return "list";
  if (std::regex_match(value, std::regex("-?[0-9]+"))) return "integer";
  if (std::regex_match(value, std::regex("-?[0-9]+\\.[0-9]+"))) return "decimal";
  return "word";
}

const char* const kGameVersions[] = {"1.8.9", "1.12.2", "1.16.5", "1.18.2", "1.20.1"};

// Every option set on a file as each game version writes it: every key of the game stays, in
// its order; a line the set does not change stays byte for byte; a value the set changes
// keeps the type that version's own value has.
TEST(OptionSets, KeepEveryKeyOfEachGameVersionAndWriteItsValueTypes) {
  struct Set {
    const char* name;
    std::function<void(const fs::path&, std::string_view)> apply;
  } sets[] = {
      {"light profile",
       [](const fs::path& dir, std::string_view v) { apply_light_performance_profile(dir, v); }},
      {"shader options",
       [](const fs::path& dir, std::string_view v) { set_options(dir, kShaderOptions, v); }},
      {"Tessark options",
       [](const fs::path& dir, std::string_view v) { set_options(dir, kTessarkOptions, v); }},
      {"language options",
       [](const fs::path& dir, std::string_view v) { set_options(dir, kLanguageOptions, v); }},
  };
  for (const char* version : kGameVersions) {
    for (const auto& set : sets) {
      const std::string name = std::string(version) + ", " + set.name;
      TempDir dir;
      const std::string before_text = game_options(version);
      spit(dir.path() / "options.txt", before_text);
      set.apply(dir.path(), version);
      const auto before = key_values(before_text);
      const auto after = key_values(slurp(dir.path() / "options.txt"));
      ASSERT_GE(after.size(), before.size()) << name;
      for (std::size_t i = 0; i < before.size(); ++i) {
        // The game's own lines keep their places; the set's new keys come after them.
        EXPECT_EQ(after[i].key, before[i].key) << name;
        if (after[i].value == before[i].value) continue;
        EXPECT_EQ(value_type(after[i].value), value_type(before[i].value))
            << name << ": " << before[i].key << ":" << before[i].value << " became "
            << after[i].value;
      }
      for (std::size_t i = before.size(); i < after.size(); ++i) {
        // Keys no version of the game reads are never added.
        for (const char* unread : {"clouds", "mipmaps"}) EXPECT_NE(after[i].key, unread) << name;
      }
    }
  }
}

// The light profile's intent (fewest particles, no clouds, no mipmaps, fast graphics, no smooth
// lighting) in the keys each version reads; without a version from the caller, the version
// that last wrote the file decides, and without that the newest game.
TEST(LightProfile, WritesItsIntentInTheKeysAndTypesOfEachGameVersion) {
  using Values = std::vector<std::pair<std::string, std::optional<std::string>>>;
  const Values before_116 = {{"fancyGraphics", "false"},
                             {"graphicsMode", std::nullopt},
                             {"ao", "0"},
                             {"renderClouds", "false"},
                             {"particles", "2"},
                             {"mipmapLevels", "0"}};
  const Values from_116 = {
      {"fancyGraphics", std::nullopt}, {"graphicsMode", "0"}, {"ao", "0"},
      {"renderClouds", "false"},       {"particles", "2"},    {"mipmapLevels", "0"}};
  const Values from_119 = {
      {"fancyGraphics", std::nullopt}, {"graphicsMode", "0"}, {"ao", "false"},
      {"renderClouds", "\"false\""},   {"particles", "2"},    {"mipmapLevels", "0"}};
  struct Case {
    std::string file;
    std::optional<std::string_view> version;
    Values expected;
  } cases[] = {
      {"1.12.2", "1.12.2", before_116},
      {"1.16.5", "1.16.5", from_116},
      {"1.18.2", "1.18.2", from_116},
      {"1.20.1", "1.20.1", from_119},
      {"1.12.2", std::nullopt, before_116},
      {"1.18.2", std::nullopt, from_116},
      {"1.20.1", std::nullopt, from_119},
      // The game about to start wins over the one that wrote the file last.
      {"1.20.1", "1.12.2", before_116},
      {"", std::nullopt, from_119},
      {"", "1.18.2", from_116},
      {"", "24w14a", from_119},
  };
  for (const auto& c : cases) {
    const std::string name = (c.file.empty() ? "no file" : c.file) + " for " +
                             std::string(c.version.value_or("no version"));
    TempDir dir;
    if (!c.file.empty()) spit(dir.path() / "options.txt", game_options(c.file));
    apply_light_performance_profile(dir.path(), c.version);
    const auto after = key_values(slurp(dir.path() / "options.txt"));
    for (const auto& [key, value] : c.expected) {
      // A key is added only when it is the version's own; a line the file had stays.
      const bool had = !c.file.empty() && value_of(key_values(game_options(c.file)), key);
      if (value || !had) {
        EXPECT_EQ(value_of(after, key), value) << name << ": " << key;
      }
    }
    EXPECT_EQ(value_of(after, "renderDistance"), "6") << name;
    EXPECT_EQ(value_of(after, "entityShadows"), "false") << name;
  }
}

TEST(OptionsFormat, FromTheGameVersionAndFromTheFilesDataVersion) {
  const OptionsFormat mixed_case{
      .graphics_mode = false, .typed_values = false, .lower_case_language = false};
  const OptionsFormat old{.graphics_mode = false, .typed_values = false};
  const OptionsFormat middle{.graphics_mode = true, .typed_values = false};
  const OptionsFormat newest{.graphics_mode = true, .typed_values = true};
  struct Case {
    std::string_view version;
    std::optional<OptionsFormat> format;
  } versions[] = {
      {"1.8.9", mixed_case},
      {"1.10.2", mixed_case},
      {"1.11", old},
      {"1.15.2", old},
      {"1.16", middle},
      {"1.18.2", middle},
      {"1.19", newest},
      {"1.21.5", newest},
      {"23w31a", std::nullopt},
      {"1.20.1-forge", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : versions) {
    EXPECT_EQ(options_format_for_version(c.version), c.format) << c.version;
  }
  struct Lines {
    std::vector<std::string> lines;
    std::optional<OptionsFormat> format;
  } files[] = {
      {{"version:512"}, mixed_case},
      {{"version:818"}, mixed_case},
      {{"version:819"}, old},
      {{"version:1343", "ao:2"}, old},
      {{"version:2565"}, old},
      {{"version:2566"}, middle},
      {{"version:3104"}, middle},
      {{"version:3105"}, newest},
      {{"lang:en_us", "version:3465"}, newest},
      {{"lang:en_us"}, std::nullopt},
      {{"version:x"}, std::nullopt},
  };
  for (const auto& c : files) {
    EXPECT_EQ(options_format_of_lines({.lines = c.lines}), c.format) << c.lines.front();
  }
}

// Before 1.11 the game looks its language up by the exact mixed-case code its assets name the
// file with ("lang/ru_RU.lang"); any other spelling falls back to English. From 1.11 on the codes
// are lower case. The set is written at every launch, so a code an earlier build wrote in the
// wrong case is mended by the next launch.
TEST(LanguageOptions, WriteTheCodeInTheCaseTheGameVersionLooksUp) {
  const std::string old_game = game_options("1.8.9");
  std::string written_earlier = old_game;
  written_earlier.replace(written_earlier.find("lang:en_US\n"), 11, "lang:ru_ru\n");
  struct Case {
    std::string name;
    std::string before;
    std::optional<std::string_view> version;
    std::string lang;
  } cases[] = {
      {"1.8.9 as the game wrote it", old_game, "1.8.9", "ru_RU"},
      {"1.8.9 holding an earlier build's code", written_earlier, "1.8.9", "ru_RU"},
      {"1.10.2 without a file", "", "1.10.2", "ru_RU"},
      {"a 1.10.2 file, no version given", "version:512\nlang:en_US\nguiScale:0\n", std::nullopt,
       "ru_RU"},
      {"1.12.2", game_options("1.12.2"), "1.12.2", "ru_ru"},
      {"1.11 without a file", "", "1.11", "ru_ru"},
      {"1.20.1", game_options("1.20.1"), "1.20.1", "ru_ru"},
      {"1.20.1 that an old game wrote last", old_game, "1.20.1", "ru_ru"},
      {"a snapshot without a file", "", "24w14a", "ru_ru"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (!c.before.empty()) spit(dir.path() / "options.txt", c.before);
    set_options(dir.path(), kLanguageOptions, c.version);
    const std::string after = slurp(dir.path() / "options.txt");
    EXPECT_EQ(value_of(key_values(after), "lang"), c.lang) << c.name;
    EXPECT_EQ(value_of(key_values(after), "guiScale"), "2") << c.name;
    if (c.before.empty()) continue;
    // Only the two lines of the set change.
    std::string expected = c.before;
    const auto lang = expected.find("\nlang:") + 1;
    expected.replace(lang, expected.find('\n', lang) - lang, "lang:" + c.lang);
    expected.replace(expected.find("guiScale:0\n"), 11, "guiScale:2\n");
    EXPECT_EQ(after, expected) << c.name;
  }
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
  set_options(dir.path(), kLanguageOptions, "1.20.1");
  std::string expected = before;
  expected.replace(expected.find("lang:en_us\n"), 11, "lang:ru_ru\n");
  expected.replace(expected.find("guiScale:0\n"), 11, "guiScale:2\n");
  EXPECT_TRUE(slurp(dir.path() / "options.txt") == expected);
}

}  // namespace
}  // namespace veldoran::core::mc
