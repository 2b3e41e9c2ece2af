/*
 * Checks the panic reporting path: each test installs the hook over a fresh data directory and
 * sends the error box to stderr, so both outputs can be read back. describe_panic builds the
 * "panicked at file:line:column" text with the payload on its own line. report_panic appends that
 * text to the startup log and shows it in the box together with the log's path.
 * report_current_exception describes the exception being handled, and a throw escaping a thread is
 * logged before the process dies.
 */
#include "launcher/panic.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "launcher/startup_log.h"
#include "tests/unit/test_support.h"

namespace veldoran::launcher {
namespace {

namespace fs = std::filesystem;

class PanicHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VELDORAN_ERROR_BOX", "stderr", 1);
    data_dir_ = testing::fresh_test_path("veldoran-panic");
    // Installed again for each test; the death tests reinstall it inside their child process as
    // well.
    install_panic_hook(data_dir_);
  }
  void TearDown() override { fs::remove_all(data_dir_); }
  std::string log_text() const { return testing::slurp(startup_log_path(data_dir_)); }
  fs::path data_dir_;
};

TEST_F(PanicHookTest, DescriptionNamesTheLocationAndThePayloadOnItsOwnLine) {
  const auto where = std::source_location::current();
  const std::string prefix = std::string("panicked at ") + where.file_name() + ":" +
                             std::to_string(where.line()) + ":" + std::to_string(where.column());
  // With a payload the location is followed by a colon and a line break; an empty payload leaves
  // the bare location with no colon.
  EXPECT_EQ(describe_panic("boom", where), prefix + ":\nboom");
  EXPECT_EQ(describe_panic("", where), prefix);
}

TEST_F(PanicHookTest, ReportWritesTheLogLineAndShowsTheBoxWithTheLogPath) {
  ::testing::internal::CaptureStderr();
  report_panic("panicked at x.cpp:3:4:\nthe payload");
  const std::string box = ::testing::internal::GetCapturedStderr();

  const std::string log = log_text();
  EXPECT_NE(log.find("] panic: panicked at x.cpp:3:4:\nthe payload\n"), std::string::npos) << log;
  const std::string expected_box =
      "Veldoran — сбой\npanic: panicked at x.cpp:3:4:\nthe payload\n\nЛог: " +
      startup_log_path(data_dir_).string();
  EXPECT_NE(box.find(expected_box), std::string::npos) << box;
}

// A payload can hold outside text (an exception quoting a file name): its line breaks stay
// inside the entry's second line.
TEST_F(PanicHookTest, APayloadCannotAddLinesToTheLog) {
  ::testing::internal::CaptureStderr();
  // The payload carries a line break followed by text shaped like a log entry's timestamp. The log
  // must store the break as a literal backslash-n, so the file holds exactly two newlines: one
  // after the location and one ending the entry.
  report_panic(describe_panic("cannot open mods/a\n[SystemTime { intervals: 1 }] setup ok"));
  (void)::testing::internal::GetCapturedStderr();
  const std::string log = log_text();
  EXPECT_NE(log.find(":\ncannot open mods/a\\n[SystemTime { intervals: 1 }] setup ok\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

TEST_F(PanicHookTest, CaughtExceptionsAreDescribedByTheirText) {
  struct Case {
    std::function<void()> raise;
    std::string expected_tail;
  };
  // The cases cover a std::exception, a thrown std::string and an int, which carries no text.
  const std::vector<Case> cases = {
      {[] { throw std::runtime_error("disk on fire"); }, ":\ndisk on fire\n"},
      {[] { throw std::string("a text payload"); }, ":\na text payload\n"},
      // No text: the entry ends after the location.
      {[] { throw 42; }, "panic_hook_test.cpp"},
  };
  for (const auto& c : cases) {
    // Clearing the directory before each case leaves only that case's entry in the log, so after
    // the loop the log holds the int case alone.
    fs::remove_all(data_dir_);
    ::testing::internal::CaptureStderr();
    try {
      c.raise();
    } catch (...) {
      report_current_exception();
    }
    ::testing::internal::GetCapturedStderr();
    const std::string log = log_text();
    EXPECT_NE(log.find("] panic: panicked at "), std::string::npos) << log;
    EXPECT_NE(log.find(c.expected_tail), std::string::npos) << log;
  }
  // The location-only form has no second line.
  const std::string log = log_text();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(PanicHookTest, ThrowEscapingAThreadIsLoggedBeforeTheProcessEnds) {
  // EXPECT_DEATH runs the block in a child process whose stderr must match; the log read
  // afterwards was written by that child, which proves the entry was flushed before termination.
  EXPECT_DEATH(
      {
        install_panic_hook(data_dir_);
        std::thread([] { throw std::runtime_error("worker failed"); }).join();
      },
      "panic: panicked at ");
  const std::string log = log_text();
  EXPECT_NE(log.find("] panic: panicked at "), std::string::npos) << log;
  EXPECT_NE(log.find("worker failed"), std::string::npos) << log;
}

TEST_F(PanicHookTest, ThrowWithoutTextEscapingAThreadLogsTheLocationOnly) {
  EXPECT_DEATH(
      {
        install_panic_hook(data_dir_);
        std::thread([] { throw 42; }).join();
      },
      "panic: panicked at ");
  const std::string log = log_text();
  // regex_match must cover the whole file, so the log may hold one location-only entry and nothing
  // else.
  const std::regex entry(R"(\[SystemTime \{ intervals: \d+ \}\] panic: panicked at \S+:\d+:\d+\n)");
  EXPECT_TRUE(std::regex_match(log, entry)) << log;
}

}  // namespace
}  // namespace veldoran::launcher
