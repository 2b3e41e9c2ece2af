// Runs a short-lived helper program and captures what it prints (the Java "-version" probe).
// The program is started directly from its argument list, never through a shell.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace veldoran::platform {

struct CapturedRun {
  // The exit status, or 128 + the signal for a program ended by a signal.
  int exit_code = 0;
  std::string standard_output;
  std::string standard_error;
  // The program outlived the time limit and was killed.
  bool timed_out = false;
};

// Starts argv[0] with the arguments that follow, standard input on /dev/null, in a process
// group of its own, and waits for it for at most `timeout` (then kills the group). Each output
// keeps at most `max_bytes`. Nothing when the program cannot be started.
std::optional<CapturedRun> run_and_capture(const std::vector<std::string>& argv,
                                           std::chrono::milliseconds timeout,
                                           std::size_t max_bytes = 1 << 20);

}  // namespace veldoran::platform
