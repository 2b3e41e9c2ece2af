/*
 * Checks the install root's helpers: reading version texts as number triples and comparing them,
 * naming folders inside a root and vetting version texts used in them, reading and writing
 * current.json with its UTC time stamp, and making the updates folder. The tests on switching the
 * app-current link require that a reader running alongside, and a switch killed midway, always
 * find a link to one of the two builds. Copying the program puts a new file with mode 0755 at the
 * target's name, leaving open readers of the old file their old contents, and copies nothing when
 * source and target are one file.
 */
#include "core/update/install_root.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/common/version.h"
#include "tests/unit/test_support.h"

namespace veldoran::core {
namespace {
namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;
using testing::TempDir;

TEST(VersionTriple, ReadsTheLeadingNumbersOfAText) {
  struct Case {
    std::string_view text;
    VersionTriple want;
  };
  // Each dot-separated component is read as digits; the first character other than a digit or dot
  // ends the text, empty components are skipped, a component too big for 32 bits is dropped so
  // later numbers move up, and anything past three is ignored. For example
  // "4294967295.4294967296.1" keeps 4294967295, drops 4294967296 and reads 1 as the minor number.
  // A text starting with anything else reads as 0.0.0.
  const Case cases[] = {
      {"1.5.84", {1, 5, 84}},
      {"1.5.84-beta", {1, 5, 84}},
      {"1.6", {1, 6, 0}},
      {"1..7", {1, 7, 0}},
      {"1.5.84.9", {1, 5, 84}},
      {"v1.6.0", {0, 0, 0}},
      {" 1.6.0", {0, 0, 0}},
      {"", {0, 0, 0}},
      {"2", {2, 0, 0}},
      {".3.", {3, 0, 0}},
      {"1.5.99999999999.3", {1, 5, 3}},
      {"4294967295.4294967296.1", {4294967295u, 1, 0}},
      {"01.005.0084", {1, 5, 84}},
  };
  for (const auto& c : cases) {
    const VersionTriple got = parse_version_triple(c.text);
    EXPECT_EQ(got, c.want) << c.text << " read as " << got.major << "." << got.minor << "."
                           << got.patch;
  }
}

TEST(VersionTriple, NewerComparesNumbersNotText) {
  struct Case {
    std::string_view a, b;
    bool newer;
  };
  // Both sides go through the same reading, so suffixes and a fourth number are ignored and an
  // unreadable text counts as 0.0.0; "1.5.99999999999.3" reads as 1.5.3, older than 1.5.84.
  const Case cases[] = {
      {"1.5.100", "1.5.84", true},   {"1.5.84-hotfix", "1.5.84", false},
      {"2", "1.99.99", true},        {"v9.9.9", "1.5.84", false},
      {"1.5.84", "1.5.84", false},   {"1.5.84", "1.5.100", false},
      {"1.6", "1.5.999", true},      {"1.5.99999999999.3", "1.5.84", false},
      {"1.5.85", "1.5.84.99", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(version_is_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
  }
  // These three hold only while kLauncherVersion reads at least 1.5.80 and below 1.5.90, and must
  // move with it.
  EXPECT_FALSE(is_newer_than_current(kLauncherVersion));
  EXPECT_TRUE(is_newer_than_current("1.5.90"));
  EXPECT_FALSE(is_newer_than_current("1.5.80"));
}

TEST(InstallRootPaths, NamesFoldersInsideTheRoot) {
  const fs::path root = "/home/u/.local/share/Veldoran";
  EXPECT_EQ(app_version_dir(root, "1.5.84"), root / "app-1.5.84");
  // The path helpers only join names and do not vet the version, so " odd " passes through as it
  // is.
  EXPECT_EQ(app_version_dir(root, " odd "), root / "app- odd ");
  EXPECT_EQ(app_current_path(root), root / "app-current");
  EXPECT_EQ(program_in(root / "app-1.5.84"), root / "app-1.5.84" / "Veldoran");
  EXPECT_EQ(updater_exe_path(root), root / "Update");
}

TEST(InstallRootPaths, SafeVersionTexts) {
  // Dots, dashes, plus signs and underscores are fine inside; a path separator, a leading dot or
  // dash, whitespace, an empty text and 65 characters are each refused.
  for (std::string_view ok : {"1.5.84", "1.5.90-beta+2", "2", "1.6.0_rc1"}) {
    EXPECT_TRUE(is_safe_version_text(ok)) << ok;
  }
  for (std::string_view bad :
       {"", "../1.5.90", "1.5/../../x", ".hidden", "-rf", "1.5 84", "1.5.84\n", "/abs"}) {
    EXPECT_FALSE(is_safe_version_text(bad)) << bad;
  }
  EXPECT_FALSE(is_safe_version_text(std::string(65, '1')));
}

TEST(CurrentJson, ReadsTheRecordStrictly) {
  struct Case {
    std::string_view text;
    std::optional<std::string> version;  // nothing: unreadable
    std::string updated_at;
  };
  // The top-level object must have a string version and may have a string updatedAt; other keys
  // may hold anything, but any key given twice, even an unknown one, makes the whole text
  // unreadable. A "version" nested inside another value does not count.
  const Case cases[] = {
      {R"({"version":"1.5.90","updatedAt":"2026-01-02T03:04:05+00:00"})", "1.5.90",
       "2026-01-02T03:04:05+00:00"},
      {R"({"version":"1.5.90"})", "1.5.90", ""},
      {R"({"updatedAt":"x","version":"1.5.90","extra":[1,{"version":2}],"n":null})", "1.5.90", "x"},
      {R"({"version":"1.5.90","version":"1.5.91"})", std::nullopt, ""},
      {R"({"version":"1.5.90","updatedAt":"a","updatedAt":"b"})", std::nullopt, ""},
      {R"({"version":"1.5.90","extra":1,"extra":2})", std::nullopt, ""},
      {R"({"version":1.5})", std::nullopt, ""},
      {R"({"version":null})", std::nullopt, ""},
      {R"({"version":"1.5.90","updatedAt":5})", std::nullopt, ""},
      {R"({"updatedAt":"x"})", std::nullopt, ""},
      {R"(["1.5.90"])", std::nullopt, ""},
      {R"({"version":"1.5.90")", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto got = parse_current_json(c.text);
    // ASSERT returns on a mismatch, so *c.version below is only reached when both sides have a
    // value.
    ASSERT_EQ(got.has_value(), c.version.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->version, *c.version) << c.text;
      EXPECT_EQ(got->updated_at, c.updated_at) << c.text;
    }
  }
}

TEST(CurrentJson, ReadVersionTrimsAndRefusesBlanks) {
  struct Case {
    std::optional<std::string> file;  // nothing: no file
    std::optional<std::string> want;
  };
  // Trimming also removes Unicode spaces, the no-break and ideographic spaces here; a version
  // empty after trimming reads as none, as does a missing file or a file that is no valid record.
  const Case cases[] = {
      {R"({"version":"  1.5.90 \t"})", "1.5.90"},
      {R"({"version":"\u00a01.5.90\u3000"})", "1.5.90"},
      {R"({"version":""})", std::nullopt},
      {R"({"version":"   "})", std::nullopt},
      {R"({"version":7})", std::nullopt},
      {R"({"other":"1.5.90"})", std::nullopt},
      {"not json", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh folder per case, so the missing-file case really has no file.
    TempDir dir;
    if (c.file) spit(dir.path() / "current.json", *c.file);
    EXPECT_EQ(read_current_version(dir.path()), c.want) << c.file.value_or("<none>");
  }
  TempDir dir;
  // A folder at the record's name reads as none rather than failing.
  fs::create_directory(dir.path() / "current.json");
  EXPECT_EQ(read_current_version(dir.path()), std::nullopt) << "a folder is no record";
}

TEST(CurrentJson, WritesVersionThenTimeWithoutFinalNewline) {
  TempDir dir;
  // Taken before writing so its date can be compared with the stamp.
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(write_current_json(dir.path(), "1.5.84"));
  const std::string text = slurp(dir.path() / "current.json");
  // Version comes first, then updatedAt with an explicit +00:00 offset, and no newline after the
  // closing brace.
  ASSERT_TRUE(text.starts_with("{\n  \"version\": \"1.5.84\",\n  \"updatedAt\": \"")) << text;
  EXPECT_TRUE(text.ends_with("+00:00\"\n}")) << text;
  const auto record = parse_current_json(text);
  ASSERT_TRUE(record);
  // The stamp is today's date in UTC.
  EXPECT_EQ(record->updated_at.substr(0, 10), rfc3339_utc(before).substr(0, 10));
  EXPECT_EQ(read_current_version(dir.path()), "1.5.84");
}

TEST(CurrentJson, WriteIntoAMissingRootFailsAndCreatesNothing) {
  TempDir dir;
  const fs::path root = dir.path() / "missing";
  // The root is not created: writing current.json needs it in place and fails with an Io error.
  const auto written = write_current_json(root, "1.5.84");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), CoreError::Kind::Io);
  EXPECT_FALSE(fs::exists(root));
}

TEST(CurrentJson, TimeStampsUseTheShortestExactFraction) {
  using namespace std::chrono;
  const sys_seconds base = sys_days{2026y / 12 / 14} + 16h + 5min + 9s;
  struct Case {
    nanoseconds fraction;
    std::string_view want;
  };
  // The fraction is printed in groups of three digits, using the fewest groups that hold it
  // exactly: 500 ms is .500, 123456 µs is .123456, and a whole second prints no fraction at all.
  const Case cases[] = {
      {0ns, "2026-12-14T16:05:09+00:00"},
      {500ms, "2026-12-14T16:05:09.500+00:00"},
      {1ms, "2026-12-14T16:05:09.001+00:00"},
      {123456us, "2026-12-14T16:05:09.123456+00:00"},
      {1us, "2026-12-14T16:05:09.000001+00:00"},
      {123456789ns, "2026-12-14T16:05:09.123456789+00:00"},
      {1ns, "2026-12-14T16:05:09.000000001+00:00"},
  };
  for (const auto& c : cases) {
    // duration_cast truncates to the clock's tick, so the nanosecond cases need a system_clock
    // that counts nanoseconds.
    const system_clock::time_point t = base + duration_cast<system_clock::duration>(c.fraction);
    EXPECT_EQ(rfc3339_utc(t), c.want);
  }
  // The clock's epoch prints with no fraction.
  EXPECT_EQ(rfc3339_utc(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
}

TEST(InstallRoot, EnsureUpdatesDirCreatesBothFolders) {
  TempDir dir;
  const fs::path root = dir.path() / "a" / "b" / "Veldoran";
  // Creates the root and every missing parent along with updates.
  ASSERT_TRUE(ensure_updates_dir(root));
  EXPECT_TRUE(fs::is_directory(root / "updates"));
  ASSERT_TRUE(ensure_updates_dir(root)) << "a second call finds them in place";

  spit(dir.path() / "file", "x");
  // A regular file on the way makes creation fail with an Io error rather than throw.
  const auto blocked = ensure_updates_dir(dir.path() / "file" / "Veldoran");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), CoreError::Kind::Io);
}

class SwitchAppCurrent : public ::testing::Test {
 protected:
  // The two program files differ, so reading through the link tells which build it points at.
  void SetUp() override {
    fs::create_directories(build_a_);
    fs::create_directories(build_b_);
    spit(build_a_ / "Veldoran", "a");
    spit(build_b_ / "Veldoran", "b");
  }
  TempDir dir_;
  fs::path root_ = dir_.path();
  fs::path link_ = root_ / "app-current";
  fs::path build_a_ = root_ / "app-1.5.84";
  fs::path build_b_ = root_ / "app-1.5.90";
};

TEST_F(SwitchAppCurrent, CreatesAndThenReplacesTheLink) {
  ASSERT_TRUE(switch_app_current(link_, build_a_));
  EXPECT_TRUE(fs::is_symlink(link_));
  EXPECT_EQ(slurp(link_ / "Veldoran"), "a");
  ASSERT_TRUE(switch_app_current(link_, build_b_));
  // The stored target is the absolute build path.
  EXPECT_EQ(fs::read_symlink(link_), build_b_);
  EXPECT_EQ(slurp(link_ / "Veldoran"), "b");
  EXPECT_EQ(slurp(build_a_ / "Veldoran"), "a") << "the old build is not touched";
  // No entry ending in .tmp may be left in the root after a switch.
  for (const auto& entry : fs::directory_iterator(root_)) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
}

TEST_F(SwitchAppCurrent, RelativePathsAreMadeAbsolute) {
  const fs::path old_cwd = fs::current_path();
  // Both names are relative to this working directory; it is restored before any ASSERT can
  // return, so a failure does not leave later tests running in root_.
  fs::current_path(root_);
  const auto switched = switch_app_current("app-current", "app-1.5.90");
  fs::current_path(old_cwd);
  ASSERT_TRUE(switched) << switched.error().display();
  EXPECT_EQ(fs::read_symlink(link_), build_b_);
}

TEST_F(SwitchAppCurrent, MissingTargetLeavesTheLinkAlone) {
  ASSERT_TRUE(switch_app_current(link_, build_a_));
  const fs::path missing = root_ / "app-9.9.9";
  // A target that does not exist fails with a Message error naming it, and the link still points
  // at the old build.
  const auto switched = switch_app_current(link_, missing);
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error().kind(), CoreError::Kind::Message);
  EXPECT_EQ(switched.error().text(), "целевая папка версии не найдена: " + missing.string());
  EXPECT_EQ(fs::read_symlink(link_), build_a_);

  spit(root_ / "plain-file", "x");
  EXPECT_FALSE(switch_app_current(link_, root_ / "plain-file")) << "a file is no version folder";
  EXPECT_EQ(fs::read_symlink(link_), build_a_);
}

TEST_F(SwitchAppCurrent, AnEmptyRealFolderIsReplacedAFullOneIsNot) {
  // An empty real folder at the link's name is replaced by the link; a folder with contents makes
  // the switch fail and keeps them.
  fs::create_directory(link_);
  ASSERT_TRUE(switch_app_current(link_, build_a_));
  EXPECT_TRUE(fs::is_symlink(link_));

  fs::remove(link_);
  fs::create_directory(link_);
  spit(link_ / "keep", "data");
  EXPECT_FALSE(switch_app_current(link_, build_a_));
  EXPECT_EQ(slurp(link_ / "keep"), "data");
}

TEST_F(SwitchAppCurrent, ReadersNeverFindTheLinkMissing) {
  ASSERT_TRUE(switch_app_current(link_, build_a_));
  std::atomic<bool> done{false};
  std::atomic<int> missing{0};
  // The reader keeps checking the program through the link while the main thread flips it 400
  // times; every moment the name was absent is counted.
  std::thread reader([&] {
    while (!done) {
      if (!path_exists(link_ / "Veldoran")) ++missing;
    }
  });
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(switch_app_current(link_, i % 2 ? build_a_ : build_b_));
  }
  done = true;
  reader.join();
  EXPECT_EQ(missing.load(), 0);
}

TEST_F(SwitchAppCurrent, AKilledSwitchLeavesOneOfTheTwoLinks) {
  ASSERT_TRUE(switch_app_current(link_, build_a_));
  for (int round = 0; round < 5; ++round) {
    // The child flips the link forever and is killed after 20 ms plus 7 ms per round, so each
    // round stops it at a different point of a switch.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) (void)switch_app_current(link_, i % 2 ? build_a_ : build_b_);
    }
    ::usleep(20'000 + round * 7'000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Whatever the moment of the kill, the name must still be a link to one of the two builds.
    ASSERT_TRUE(fs::is_symlink(link_));
    const fs::path points_at = fs::read_symlink(link_);
    EXPECT_TRUE(points_at == build_a_ || points_at == build_b_) << points_at;
  }
}

class CopyProgram : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path program_ = dir_.path() / "build" / "Veldoran";
  // Not made here; the first copy creates it.
  fs::path folder_ = dir_.path() / "root" / "app-1.5.84";
  void SetUp() override { spit(program_, "new program"); }
};

TEST_F(CopyProgram, CopiesWithExecutableModeAndReplacesAnOldCopy) {
  ASSERT_TRUE(copy_program_to(program_, folder_));
  const fs::path target = folder_ / "Veldoran";
  EXPECT_EQ(slurp(target), "new program");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // Mode 0755 whatever the mode of the file it replaces, as the 0600 case below checks.
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  spit(target, "old program");
  fs::permissions(target, static_cast<fs::perms>(0600));
  ASSERT_TRUE(copy_program_to(program_, folder_));
  EXPECT_EQ(slurp(target), "new program");
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  for (const auto& entry : fs::directory_iterator(folder_)) {
    EXPECT_EQ(entry.path().filename(), "Veldoran") << "no temporary copy is left";
  }
}

TEST_F(CopyProgram, AReaderOfTheOldCopyKeepsItsFile) {
  const fs::path target = folder_ / "Veldoran";
  spit(target, "old program");
  // The stream keeps the old file open; after the copy it must still read the old text, so the
  // copy put a new file at the name rather than writing into the old one.
  std::ifstream open_old(target, std::ios::binary);  // as a running copy keeps its file
  ASSERT_TRUE(copy_program_to(program_, folder_));
  std::string old_text((std::istreambuf_iterator<char>(open_old)), {});
  EXPECT_EQ(old_text, "old program") << "the new copy is a new file, not written into the old";
  EXPECT_EQ(slurp(target), "new program");
}

TEST_F(CopyProgram, TheSameFileIsNotCopied) {
  fs::create_directories(folder_);
  fs::rename(program_, folder_ / "Veldoran");
  // The inode tells a file from a copy of it.
  auto inode = [&] {
    struct stat st {};
    ::stat((folder_ / "Veldoran").c_str(), &st);
    return st.st_ino;
  };
  const auto inode_before = inode();
  ASSERT_TRUE(copy_program_to(folder_ / "Veldoran", folder_));
  // Through a link to the folder (as "app-current") it is still the same file.
  fs::create_directory_symlink(folder_, dir_.path() / "root" / "app-current");
  // The source reached through a link to the folder resolves to the same file, so nothing is
  // copied.
  ASSERT_TRUE(copy_program_to(dir_.path() / "root" / "app-current" / "Veldoran", folder_));
  EXPECT_EQ(inode(), inode_before) << "a copy would be a new file";
  for (const auto& entry : fs::directory_iterator(folder_)) {
    EXPECT_EQ(entry.path().filename(), "Veldoran");
  }
  EXPECT_EQ(slurp(folder_ / "Veldoran"), "new program");
}

TEST_F(CopyProgram, AMissingSourceFailsAndKeepsTheTarget) {
  spit(folder_ / "Veldoran", "kept");
  EXPECT_FALSE(copy_program_to(dir_.path() / "nothing-here", folder_));
  EXPECT_EQ(slurp(folder_ / "Veldoran"), "kept");
  spit(dir_.path() / "a-file", "x");
  // The destination lies under a regular file, so nothing can be created; the call reports nothing
  // and the path stays absent.
  copy_running_exe(dir_.path() / "a-file" / "below");  // fails quietly
  EXPECT_FALSE(fs::exists(dir_.path() / "a-file" / "below"));
}

TEST(InstallRoot, PathExistsFollowsLinks) {
  TempDir dir;
  spit(dir.path() / "file", "x");
  // A link counts when its target exists; a dangling link does not.
  fs::create_symlink(dir.path() / "file", dir.path() / "good-link");
  fs::create_symlink(dir.path() / "gone", dir.path() / "dangling-link");
  EXPECT_TRUE(path_exists(dir.path() / "file"));
  EXPECT_TRUE(path_exists(dir.path() / "good-link"));
  EXPECT_FALSE(path_exists(dir.path() / "dangling-link"));
  EXPECT_FALSE(path_exists(dir.path() / "gone"));
}

}  // namespace
}  // namespace veldoran::core
