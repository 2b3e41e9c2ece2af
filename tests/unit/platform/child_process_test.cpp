// The captured run of a helper program (the loader installers, the Java probe): both outputs
// read side by side, the size cap, and the time limit that kills the child's whole group.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "tests/unit/test_support.h"

namespace veldoran::platform {
namespace {

using namespace std::chrono_literals;

TEST(RunAndCapture, BothOutputsInFullWithoutALimit) {
  // More than a pipe holds on each stream, written alternately: a reader that drained one
  // stream before the other would deadlock here.
  auto run = run_and_capture(
      {.program = "/bin/sh",
       .args = {"-c",
                "i=0; while [ $i -lt 2000 ]; do echo 0123456789012345678901234567890123456789; "
                "echo abcdefghijabcdefghijabcdefghijabcdefghij >&2; i=$((i+1)); done; exit 5"}});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->exit_code, 5);
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->out.size(), 2000u * 41);
  EXPECT_EQ(run->err.size(), 2000u * 41);
}

TEST(RunAndCapture, OutputCapAndTimeLimitThatKillsTheWholeGroup) {
  auto capped = run_and_capture(
      {.program = "/bin/sh", .args = {"-c", "head -c 100000 /dev/zero; echo done >&2"}},
      {.timeout = 10s, .max_bytes = 1000});
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->out.size(), 1000u);
  EXPECT_EQ(capped->err, "done\n");
  EXPECT_EQ(capped->exit_code, 0);

  // The shell leaves a grandchild behind that keeps the pipes open; the limit must end both.
  testing::TempDir dir;
  auto pid_file = dir.path() / "grandchild.pid";
  const auto start = std::chrono::steady_clock::now();
  auto hung =
      run_and_capture({.program = "/bin/sh",
                       .args = {"-c", "sleep 30 & echo $! > '" + pid_file.string() + "'; wait"}},
                      {.timeout = 500ms});
  ASSERT_TRUE(hung);
  EXPECT_TRUE(hung->timed_out);
  EXPECT_EQ(hung->exit_code, 128 + SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  pid_t grandchild = 0;
  std::ifstream(pid_file) >> grandchild;
  ASSERT_GT(grandchild, 0);
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = !process_is_alive(grandchild);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);

  EXPECT_FALSE(run_and_capture({.program = "/nonexistent/program"}, {.timeout = 1s}));
}

TEST(ProcessRecord, StateAndParentReadPastACommandNameWithParenthesesAndSpaces) {
  testing::TempDir dir;
  const auto program = dir.path() / "odd) (name 1";
  std::filesystem::create_symlink("/bin/sleep", program);
  auto spawned = spawn_child({.program = program, .args = {"30"}, .capture_output = false});
  ASSERT_TRUE(spawned);
  const pid_t pid = spawned->process.pid();
  EXPECT_TRUE(process_is_alive(pid));
  EXPECT_EQ(parent_process_of(pid), ::getpid());
  ::kill(pid, SIGKILL);
  spawned->process.wait();
  EXPECT_FALSE(process_is_alive(pid));
  EXPECT_EQ(parent_process_of(pid), std::nullopt);
}

// The writer of a temporary file may still be at work only while it runs and only if it had
// started by the file's last change: a process that took the number later is another one. The
// odd program name checks that the start time is read past it.
TEST(ProcessRecord, MayHaveWrittenSinceTellsAWriterFromAProcessThatTookItsNumber) {
  using Clock = std::chrono::system_clock;
  testing::TempDir dir;
  const auto program = dir.path() / "odd) (name 2";
  std::filesystem::create_symlink("/bin/sleep", program);
  auto running = spawn_child({.program = program, .args = {"30"}, .capture_output = false});
  ASSERT_TRUE(running);
  const auto after_start = Clock::now();
  const pid_t live = running->process.pid();

  auto ended = spawn_child({.program = "/bin/true", .capture_output = false});
  ASSERT_TRUE(ended);
  const pid_t zombie = ended->process.pid();
  for (int i = 0; i < 500 && process_is_alive(zombie); ++i) std::this_thread::sleep_for(10ms);
  auto reaped = spawn_child({.program = "/bin/true", .capture_output = false});
  ASSERT_TRUE(reaped);
  const pid_t gone = reaped->process.pid();
  reaped->process.wait();

  struct Case {
    const char* what;
    pid_t pid;
    Clock::time_point changed;
    bool may;
  };
  const Case cases[] = {
      {"this process", ::getpid(), after_start, true},
      {"the first process", 1, after_start, true},
      {"a running process, changed after it started", live, after_start, true},
      // File times are coarse (two seconds on FAT): a start just after the change still counts.
      {"a running process, changed just before it started", live, after_start - 2s, true},
      {"a running process started an hour after the change", live, after_start - 1h, false},
      {"an ended process not reaped yet", zombie, after_start, false},
      {"an ended and reaped process", gone, after_start, false},
      {"no process number", 0, after_start, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(may_have_written_since(c.pid, c.changed), c.may) << c.what;
  }
  ::kill(live, SIGKILL);
  running->process.wait();
  ended->process.wait();
}

TEST(SpawnChild, ChildGetsOnlyItsStandardStreams) {
  testing::InheritableDescriptors inheritable;
  ASSERT_TRUE(inheritable.valid());

  auto captured = run_and_capture({.program = "/bin/ls", .args = {"/proc/self/fd"}});
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->out, testing::kOnlyStandardStreams);

  // Standard streams on the null device, a working folder and a PATH search.
  testing::TempDir dir;
  auto spawned = spawn_child({.program = "sh",
                              .args = {"-c", "exec ls /proc/self/fd > fds"},
                              .working_dir = dir.path(),
                              .capture_output = false,
                              .search_path = true});
  ASSERT_TRUE(spawned);
  EXPECT_EQ(spawned->process.wait(), 0);
  EXPECT_EQ(testing::slurp(dir.path() / "fds"), testing::kOnlyStandardStreams);
}

// Output nobody reads goes to the null device, unless the development setting names a file by
// an absolute path: then both streams of every such child are appended to it, and a child whose
// output is read keeps its pipes.
TEST(SpawnChild, UnreadOutputToTheFileTheDevelopmentSettingNames) {
  testing::TempDir dir;
  const auto log = dir.path() / "detached.log";
  const std::string relative = "veldoran-detached-relative.log";
  const auto speak = [&](const std::string& word) {
    auto spawned = spawn_child({.program = "/bin/sh",
                                .args = {"-c", "echo " + word + "; echo " + word + "-err >&2"},
                                .working_dir = dir.path(),
                                .capture_output = false});
    ASSERT_TRUE(spawned);
    EXPECT_EQ(spawned->process.wait(), 0);
  };
  {
    testing::ScopedEnv unset("VELDORAN_DETACHED_OUTPUT", std::nullopt);
    speak("unset");
  }
  {
    testing::ScopedEnv set("VELDORAN_DETACHED_OUTPUT", relative);
    speak("relative");
  }
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / relative));
  EXPECT_FALSE(std::filesystem::exists(relative));

  testing::ScopedEnv set("VELDORAN_DETACHED_OUTPUT", log.string());
  speak("one");
  speak("two");
  auto captured = run_and_capture({.program = "/bin/echo", .args = {"read"}});
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->out, "read\n");
  // The file is the child's standard streams, not a descriptor more.
  auto listing =
      spawn_child({.program = "/bin/ls", .args = {"/proc/self/fd"}, .capture_output = false});
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->process.wait(), 0);
  EXPECT_EQ(testing::slurp(log),
            "one\none-err\ntwo\ntwo-err\n" + std::string(testing::kOnlyStandardStreams));
}

}  // namespace
}  // namespace veldoran::platform
