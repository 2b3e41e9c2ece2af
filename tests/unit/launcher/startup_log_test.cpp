#include "launcher/startup_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/test_support.h"

namespace veldoran::launcher {
namespace {

namespace fs = std::filesystem;

class StartupLogTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = testing::fresh_test_path("veldoran-startup-log"); }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

TEST_F(StartupLogTest, EntryCountsHundredNanosecondIntervalsSince1601) {
  using namespace std::chrono;
  struct Case {
    system_clock::time_point at;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {system_clock::time_point{},
       "[SystemTime { intervals: 116444736000000000 }] start v1.5.84\n"},
      // 2024-01-01T00:00:00Z plus 1.2345678 s: the sub-interval nanoseconds are dropped.
      {system_clock::time_point{seconds{1704067200} + nanoseconds{1234567890}},
       "[SystemTime { intervals: 133485408012345678 }] start v1.5.84\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(startup_log_entry("start v1.5.84", c.at), c.expected);
  }
}

// An entry's second line is the log's own; a line break or other control character inside a
// text (a tray error, a payload holding a file name) cannot start a line of its own.
TEST_F(StartupLogTest, AnEntryKeepsItsOwnSecondLineAndEscapesItsTexts) {
  const std::string stamp = "[SystemTime { intervals: 116444736000000000 }] ";
  const struct {
    std::string_view text;
    std::string_view detail;
    std::string expected;
  } cases[] = {
      {"panic: panicked at a.cpp:1:2:", "boom", stamp + "panic: panicked at a.cpp:1:2:\nboom\n"},
      {"panic: panicked at a.cpp:1:2:", "", stamp + "panic: panicked at a.cpp:1:2:\n"},
      {"tray menu failed: no\n[SystemTime { intervals: 1 }] setup ok", "",
       stamp + "tray menu failed: no\\n[SystemTime { intervals: 1 }] setup ok\n"},
      {"panic: panicked at a.cpp:1:2:", std::string_view("mod\r\nx\0y\x1b[2J\x7f", 13),
       stamp + "panic: panicked at a.cpp:1:2:\nmod\\x0d\\nx\\x00y\\x1b[2J\\x7f\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(startup_log_entry(c.text, c.detail, {}), c.expected) << c.text;
  }
  const auto data_dir = root_ / "data";
  append_startup_log(data_dir, "tray skipped: a\nb", "c\nd");
  EXPECT_EQ(testing::slurp(startup_log_path(data_dir)).substr(stamp.size()),
            "tray skipped: a\\nb\nc\\nd\n");
}

TEST_F(StartupLogTest, FirstAppendCreatesTheFolderAndLaterOnesKeepOldLines) {
  const auto data_dir = root_ / "nested" / "veldoran-launcher";
  append_startup_log(data_dir, "start v1.5.84");
  append_startup_log(data_dir, "setup ok");
  const auto text = testing::slurp(startup_log_path(data_dir));
  const std::regex shape(R"(\[SystemTime \{ intervals: \d{18} \}\] start v1\.5\.84\n)"
                         R"(\[SystemTime \{ intervals: \d{18} \}\] setup ok\n)");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;
  EXPECT_EQ(startup_log_path(data_dir), data_dir / "startup.log");
}

TEST_F(StartupLogTest, UnwritableFolderLosesTheEntrySilently) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes through folder permissions";
  fs::create_directories(root_);
  fs::permissions(root_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_NO_THROW(append_startup_log(root_ / "data", "start v1.5.84"));
  EXPECT_FALSE(fs::exists(root_ / "data" / "startup.log"));
}

TEST_F(StartupLogTest, DataPathThatIsAFileLosesTheEntrySilently) {
  fs::create_directories(root_);
  std::ofstream(root_ / "blocker") << "x";
  EXPECT_NO_THROW(append_startup_log(root_ / "blocker", "start v1.5.84"));
  EXPECT_EQ(testing::slurp(root_ / "blocker"), "x");
}

// A FIFO at the log's name would hold the launcher's start until someone read it: the entry is
// lost at once and the FIFO stays as it was.
TEST_F(StartupLogTest, AFifoAtTheLogsNameLosesTheEntryWithoutWaiting) {
  const auto data_dir = root_ / "data";
  fs::create_directories(data_dir);
  const auto log = startup_log_path(data_dir);
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  testing::finishes_despite_fifo(log, [&] { append_startup_log(data_dir, "start v1.5.84"); });
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(log)));
}

TEST_F(StartupLogTest, EntriesFromSeveralThreadsStayWhole) {
  const auto data_dir = root_ / "data";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) append_startup_log(data_dir, "thread " + std::to_string(t));
    });
  }
  for (auto& thread : threads) thread.join();
  std::istringstream lines(testing::slurp(startup_log_path(data_dir)));
  const std::regex shape(R"(\[SystemTime \{ intervals: \d{18} \}\] thread \d)");
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
  }
  EXPECT_EQ(count, 400);
}

}  // namespace
}  // namespace veldoran::launcher
