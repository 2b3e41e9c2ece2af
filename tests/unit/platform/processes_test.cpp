#include "platform/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "tests/unit/test_support.h"

namespace veldoran::platform {
namespace {
namespace fs = std::filesystem;

// The marked stand-in of our programs (tests/fakes/programs/veldoran-record-args.cpp).
const fs::path kStandin =
    fs::path(VELDORAN_BINARY_DIR) / "tests" / "fakes" / "veldoran-record-args";

// A process that runs the program file `program` until it is killed: the stand-in waits for its
// record file, a FIFO nobody reads; another program sleeps.
struct Running {
  SpawnedChild child;
  OwnProcess process;
};

std::optional<Running> start(const fs::path& program, const fs::path& fifo, bool standin) {
  SpawnSpec spec{.program = program, .capture_output = false};
  if (standin) {
    spec.env = {{"VELDORAN_LAUNCH_RECORD", fifo.string()}};
  } else {
    spec.args = {"30"};
  }
  auto spawned = spawn_child(spec);
  if (!spawned) return std::nullopt;
  const pid_t pid = spawned->process.pid();
  // Until it runs its own program.
  const fs::path exe = "/proc/" + std::to_string(pid) + "/exe";
  std::error_code ec;
  for (int i = 0; i < 200 && fs::read_symlink(exe, ec) != fs::canonical(program); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Running{std::move(*spawned), OwnProcess{pid, fs::canonical(program)}};
}

// A process runs a program of ours only when the file it was started from carries our mark,
// whatever its name, also once that name holds something else; its name alone is nothing.
TEST(RunsProgramOfOurs, OnlyTheMarkOfTheFileItStartedFromCounts) {
  struct Case {
    const char* what;
    fs::path source;
    bool standin;
    // Done to the program's name once it runs.
    std::function<void(const fs::path&)> then;
    bool ours;
  } cases[] = {
      {"our stand-in named like the launcher", kStandin, true, nullptr, true},
      {"our stand-in whose file was replaced by a script since", kStandin, true,
       [](const fs::path& p) {
         fs::remove(p);
         testing::spit(p, "#!/bin/sh\nexit 0\n");
       },
       true},
      {"a copy of sleep named like the launcher", "/bin/sleep", false, nullptr, false},
      {"a copy of sleep whose file was replaced by our program since", "/bin/sleep", false,
       [](const fs::path& p) {
         fs::remove(p);
         fs::copy_file(kStandin, p);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    const fs::path program = tmp.path() / "Veldoran";
    fs::copy_file(c.source, program);
    fs::permissions(program, static_cast<fs::perms>(0755));
    const fs::path fifo = tmp.path() / "record";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto running = start(program, fifo, c.standin);
    ASSERT_TRUE(running);
    if (c.then) c.then(program);
    EXPECT_EQ(runs_program_of_ours(running->process), c.ours);
    ::kill(running->process.pid, SIGKILL);
    running->child.process.wait();
    // An ended process runs nothing.
    EXPECT_FALSE(runs_program_of_ours(running->process));
  }
}

}  // namespace
}  // namespace veldoran::platform
