#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/fs_util.h"
#include "core/common/json_util.h"
#include "core/common/utilities.h"
#include "tests/unit/test_support.h"

namespace veldoran::core {
namespace {

using veldoran::testing::entry_count;
using veldoran::testing::file_mode;
using veldoran::testing::slurp;
using veldoran::testing::spit;
using veldoran::testing::TempDir;

TEST(ToPrettyJson, SortsKeysAndUsesTheLauncherFormat) {
  nlohmann::json job = nlohmann::json::object();
  job["target"] = "1.5.90";
  job["apiBase"] = "https://veldoran.net";
  job["installDir"] = "/opt/Вельдоран";
  job["empty"] = nlohmann::json::array();
  job["nested"] = nlohmann::json::object();
  job["list"] = {1, "два"};
  auto text = to_pretty_json(job);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({
  "apiBase": "https://veldoran.net",
  "empty": [],
  "installDir": "/opt/Вельдоран",
  "list": [
    1,
    "два"
  ],
  "nested": {},
  "target": "1.5.90"
})");
}

TEST(ToPrettyJson, InvalidUtf8IsAJsonError) {
  auto text = to_pretty_json(nlohmann::json("\xff"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind(), CoreError::Kind::Json);
}

// Remote answers (the site, the game's hosts, loader services) all go through parse_json: a
// text nested thousands deep must be refused, not overflow the stack.
TEST(ParseJson, RefusesNestingThatWouldOverflowTheStack) {
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  auto deep = parse_json(nested(200'000));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().display(), "json: recursion limit exceeded");
  EXPECT_FALSE(parse_json(nested(kJsonDepthLimit)));
  EXPECT_TRUE(parse_json(nested(kJsonDepthLimit - 1)));
  // Brackets inside strings are text, not nesting.
  auto quoted = parse_json("{\"a\":\"" + std::string(5'000, '[') + "\\\"[\"}");
  ASSERT_TRUE(quoted) << quoted.error().display();
  EXPECT_EQ((*quoted)["a"].get<std::string>().size(), 5'002u);
  EXPECT_EQ(parse_json("{\"a\": 1,}").error().kind(), CoreError::Kind::Json);
}

TEST(ParseJson, RefusesANulByteWhereverItIs) {
  // The library would stop reading at the NUL and take what came before for the whole text.
  const std::pair<std::string, std::string> cases[] = {
      {std::string("{\"a\":1}\0<html>", 14), "json: NUL byte at offset 7"},
      {std::string("{\"a\":1}\0", 8), "json: NUL byte at offset 7"},
      {std::string("\0{\"a\":1}", 8), "json: NUL byte at offset 0"},
      {std::string("{\"a\":\"x\0y\"}", 11), "json: NUL byte at offset 7"},
  };
  for (const auto& [text, error] : cases) {
    auto parsed = parse_json(text);
    ASSERT_FALSE(parsed) << parsed->dump();
    EXPECT_EQ(parsed.error().display(), error);
  }
  EXPECT_TRUE(parse_json("{\"a\":\"\\u0000\"}")) << "an escaped NUL is text";
}

TEST(IsSafeJarFileName, AcceptsPlainJarNamesOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"sodium-fabric-0.5.8+mc1.20.4.jar", false},  // "+" is not allowed
      {"sodium-fabric-0.5.8_mc1.20.4.jar", true},
      {"Mod.JAR", true},
      {"  lithium-1.0.jar \t", true},
      {"mods/evil.jar", false},
      {"..\\evil.jar", false},
      {"a..b.jar", false},
      {"my mod.jar", false},
      {"mod.zip", false},
      {"C:evil.jar", false},
      {"", false},
      {"   ", false},
      {std::string(176, 'a') + ".jar", true},   // 180 bytes
      {std::string(177, 'a') + ".jar", false},  // 181 bytes
      {"мод.jar", false},
      {"\u00A0sodium.jar\u3000", true},  // Unicode white space around is trimmed too
      {"sodium.jar\u00A0x", false},
  };
  for (const auto& [name, safe] : cases) {
    EXPECT_EQ(is_safe_jar_file_name(name), safe) << "'" << name << "'";
  }
}

TEST(VdfPathValues, YieldsEachLibraryPath) {
  const std::string vdf =
      "\"libraryfolders\"\r\n{\r\n\t\"0\"\r\n\t{\r\n"
      "\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\r\n"
      "\t\t\"label\"\t\t\"\"\r\n\t}\r\n\t\"1\"\r\n\t{\r\n"
      "\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\r\n\t}\r\n"
      "\t\"label\" \"path\"\r\n"  // "path" as the last token yields nothing
      "}\r\n";
  EXPECT_EQ(vdf_path_values(vdf),
            (std::vector<std::string>{"C:\\Program Files (x86)\\Steam", "D:\\SteamLibrary"}));
  EXPECT_TRUE(vdf_path_values("").empty());
  EXPECT_EQ(vdf_path_values("\" path \" \"/a\" \"path\" \"/b\""), std::vector<std::string>{"/a"});
}

TEST(TrimSpace, TrimsUnicodeWhiteSpaceOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {" \t\r\n\v\fa b\t", "a b"},
      {"\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000\u0085x\u3000", "x"},
      {"\u00A0\u3000", ""},
      {"\u200Bx\uFEFF", "\u200Bx\uFEFF"},  // zero-width and BOM are not white space
      {"Путь \u00A0", "Путь"},
      {"a\xC2", "a\xC2"},  // a cut sequence is kept
      {"", ""},
  };
  for (const auto& [text, trimmed] : cases) {
    EXPECT_EQ(trim_space(text), trimmed) << "'" << text << "'";
  }
}

TEST(UpdaterExePath, IsUpdateInTheInstallRoot) {
  EXPECT_EQ(updater_exe_path("/home/u/.local/share/Veldoran"),
            std::filesystem::path("/home/u/.local/share/Veldoran/Update"));
}

TEST(Utf8Lossy, ReplacesIllFormedBytes) {
  EXPECT_EQ(utf8_lossy("plain Путь"), "plain Путь");
  EXPECT_EQ(utf8_lossy("a\xff"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_lossy("\xD0"), "\xEF\xBF\xBD");  // cut short
  EXPECT_EQ(utf8_lossy("\xE2\x82"
                       "x"),
            "\xEF\xBF\xBD"
            "x");  // one unit for the start
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_TRUE(is_valid_utf8(utf8_lossy("\xC0\xAF\xF5")));
}

TEST(WriteFileAtomic, ReplacesWholeAndKeepsNoTemporaryFiles) {
  TempDir dir;
  const auto path = dir.path() / "sub" / "file.json";
  ASSERT_TRUE(write_file_atomic(path, "first"));
  ASSERT_TRUE(write_file_atomic(path, "second", {.mode = 0600}));
  EXPECT_EQ(slurp(path), "second");
  EXPECT_EQ(file_mode(path), 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(entry_count(path.parent_path()), 1);
}

TEST(WriteFileAtomic, FailureLeavesTheTargetAlone) {
  TempDir dir;
  const auto blocker = dir.path() / "blocker";
  spit(blocker, "a file, not a folder");
  auto written = write_file_atomic(blocker / "x.json", "data");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), CoreError::Kind::Io);

  // A folder in the target's place cannot be replaced by a file.
  const auto folder = dir.path() / "folder";
  std::filesystem::create_directories(folder / "inner");
  EXPECT_FALSE(write_file_atomic(folder, "data"));
  EXPECT_TRUE(std::filesystem::is_directory(folder / "inner"));
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2);  // no temporary file left behind
}

// A save killed between creating its temporary file and the rename leaves that file behind,
// often holding the stored cookie: the next write of the same file clears such leftovers, and
// nothing that is not certainly one.
TEST(WriteFileAtomic, ClearsTemporariesOfInterruptedSavesAndNothingElse) {
  TempDir dir;
  const std::string gone = std::to_string(testing::gone_process_id());
  const std::string hex = ".0123456789abcdef.tmp";
  struct Case {
    std::string name;
    bool removed;
  };
  const std::vector<Case> cases = {
      {".settings.json." + gone + hex, true},
      {".settings.json." + gone + ".fedcba9876543210.tmp", true},
      {".registry." + gone + hex, true},  // a hidden target keeps its one dot
      // A save in progress: in another process, or in another thread of this one.
      {".settings.json." + std::to_string(::getppid()) + hex, false},
      {".settings.json." + std::to_string(::getpid()) + hex, false},
      // Another file's leftover waits for that file's next write.
      {".other.json." + gone + hex, false},
      {"..registry." + gone + hex, false},
      // Near misses of the pattern.
      {".settings.json." + gone + hex + ".bak", false},
      {"settings.json." + gone + hex, false},
      {".settings.json." + gone + ".0123456789ABCDEF.tmp", false},
      {".settings.json." + gone + ".0123456789abcde.tmp", false},
      {".settings.json.x" + gone + hex, false},
      {".settings.json.-" + gone + hex, false},
      {".settings.json..0123456789abcdef.tmp", false},
      {".settings.json.tmp", false},
      {"settings.json.bak", false},
  };
  for (const auto& c : cases) spit(dir.path() / c.name, "leftover");
  // Only files are taken: a folder of that name is not ours to empty.
  const auto folder = dir.path() / (".settings.json." + gone + ".00000000000000ff.tmp");
  std::filesystem::create_directories(folder / "inner");

  ASSERT_TRUE(write_file_atomic(dir.path() / "settings.json", "new"));
  ASSERT_TRUE(write_file_atomic(dir.path() / ".registry", "new"));
  for (const auto& c : cases) {
    EXPECT_EQ(std::filesystem::exists(dir.path() / c.name), !c.removed) << c.name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder / "inner"));
  EXPECT_EQ(slurp(dir.path() / "settings.json"), "new");
  EXPECT_EQ(entry_count(dir.path()), static_cast<int>(cases.size()) - 3 + 2 + 1);
}

TEST(WriteFileAtomic, TemporaryNamesSitBesideTheTarget) {
  const auto name = temporary_sibling("/a/b/settings.json");
  EXPECT_EQ(name.parent_path(), std::filesystem::path("/a/b"));
  const std::string file = name.filename().string();
  const std::string head = ".settings.json." + std::to_string(::getpid()) + ".";
  EXPECT_TRUE(file.starts_with(head)) << file;
  EXPECT_TRUE(file.ends_with(".tmp")) << file;
  EXPECT_EQ(file.size(), head.size() + 16 + 4) << file;
  EXPECT_NE(temporary_sibling("/a/b/settings.json"), name);
  EXPECT_TRUE(temporary_sibling(".hidden").filename().string().starts_with(".hidden."));
}

TEST(ReadFile, ReadsBytesAndReportsMissingFiles) {
  TempDir dir;
  spit(dir.path() / "f", std::string("a\0b", 3));
  EXPECT_EQ(read_file(dir.path() / "f"), std::string("a\0b", 3));
  auto missing = read_file(dir.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::Io);
  // A FIFO (a player's, in a game folder) is refused, never waited on.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  auto fifo = veldoran::testing::finishes_despite_fifo(
      dir.path() / "fifo", [&] { return read_file(dir.path() / "fifo"); });
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().display(), "io: not a regular file");
}

TEST(ReadRegularFile, ReadsOnlyRegularFilesUpToTheLimit) {
  TempDir dir;
  const auto& d = dir.path();
  spit(d / "three", "abc");
  spit(d / "four", "abcd");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(d / "three", d / "link-to-file");
  std::filesystem::create_symlink(d / "fifo", d / "link-to-fifo");
  std::filesystem::create_directory(d / "folder");

  spit(d / "big", std::string(100'000, 'b'));
  struct Case {
    std::filesystem::path path;
    OverLimit over_limit;
    std::string expected;  // the text, or the error as displayed
    bool ok;
  };
  const auto refuse = OverLimit::Refuse;
  const auto head = OverLimit::KeepHead;
  const Case cases[] = {
      {d / "three", refuse, "abc", true},
      {d / "three", head, "abc", true},
      {d / "link-to-file", refuse, "abc", true},
      {d / "four", refuse, "io: file larger than 3 bytes", false},
      {d / "four", head, "abc", true},
      {d / "big", head, "bbb", true},
      {d / "fifo", refuse, "io: not a regular file", false},
      {d / "fifo", head, "io: not a regular file", false},
      {d / "link-to-fifo", refuse, "io: not a regular file", false},
      {"/dev/null", refuse, "io: not a regular file", false},
      {"/dev/zero", head, "io: not a regular file", false},
      {d / "folder", refuse, "io: not a regular file", false},
      {d / "none", refuse, "io: No such file or directory", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string() + (c.over_limit == head ? ", head kept" : ", refused"));
    auto text = veldoran::testing::finishes_despite_fifo(
        d / "fifo", [&] { return read_regular_file(c.path, 3, c.over_limit); });
    ASSERT_EQ(text.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *text : text.error().display(), c.expected);
  }
}

}  // namespace
}  // namespace veldoran::core
