// Child processes started by argv, never through a shell: the game, the loader installers,
// the Java "-version" probe and the URL opener. On Linux: posix_spawn with the standard
// streams set up by file actions. A child gets only its three standard streams: every other
// descriptor of the launcher (network sockets above all) is closed in it before it runs.
//
// A child stays a zombie after it ends until its one owner (the `ChildProcess` handle) waits
// for it; nothing else in the program reaps children, so a pid held by a live handle never
// names a stranger's process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace veldoran::platform {

struct SpawnSpec {
  std::filesystem::path program;
  // The arguments after the program's own name, each passed as one argument.
  std::vector<std::string> args;
  // Empty: the launcher's own working folder.
  std::filesystem::path working_dir;
  // Set on top of the launcher's own environment (replacing a variable of the same name).
  std::vector<std::pair<std::string, std::string>> env;
  // Standard output and error to pipes the caller reads; otherwise to the null device (or, for
  // development, appended to the file VELDORAN_DETACHED_OUTPUT names by an absolute path).
  bool capture_output = true;
  // Runs the child in a session of its own, so that the launcher's terminal and process
  // group signals do not reach it.
  bool new_session = true;
  // Looks a bare program name up in PATH, as a shell would.
  bool search_path = false;
};

// The owner of one started child. Move-only; waiting reaps it exactly once.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), reaped_(other.reaped_) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child never waited for is left to end on its own (it is not killed).
  ~ChildProcess() = default;

  pid_t pid() const { return pid_; }

  // Blocks until the child ends and reaps it. The exit status for a normal end, 128 + the
  // signal number for an end by a signal (137 for SIGKILL, as the out-of-memory killer
  // sends), nothing when waiting failed or the child was already reaped.
  std::optional<int> wait();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

struct SpawnedChild {
  ChildProcess process;
  // Valid only with `capture_output`.
  UniqueFd out;
  UniqueFd err;
};

// Starts the program. The error is the system's (ENOENT for a missing program, EACCES for
// one that may not be run, the working folder's error …).
std::expected<SpawnedChild, std::error_code> spawn_child(const SpawnSpec& spec);

// True while `pid` names a process that has not ended. An ended child that its owner has not
// reaped yet (a zombie) counts as ended. Never reaps anything.
bool process_is_alive(pid_t pid);

// The parent of `pid` as the system records it; nothing when `pid` names no process.
std::optional<pid_t> parent_process_of(pid_t pid);

// Whether the process numbered `pid` may be the one that last changed a file at `last_change`,
// and so may still be writing it. No: no process has the number, or it has ended (a zombie),
// or it started after that change (it took the number once the writer was gone). Yes in every
// other case, also when the system will not say. A process counts as started after the change
// only when it started a few seconds later: file times are kept coarsely (two seconds on FAT)
// and on another clock than process start times.
bool may_have_written_since(pid_t pid, std::chrono::system_clock::time_point last_change);

struct CaptureLimits {
  // How long the run may take; when it is over the child is killed (its whole process group
  // when it runs in a session of its own). Nothing: no limit.
  std::optional<std::chrono::milliseconds> timeout;
  // Each output keeps at most this many bytes; the rest is read and dropped.
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
};

struct CapturedRun {
  // As `ChildProcess::wait` (137 for a child killed at the time limit).
  std::optional<int> exit_code;
  std::string out;
  std::string err;
  // The child outlived the time limit and was killed.
  bool timed_out = false;
};

// Starts the program, collects both outputs (read side by side, so a child that fills one
// pipe never blocks) and waits for it, within `limits`.
std::expected<CapturedRun, std::error_code> run_and_capture(SpawnSpec spec,
                                                            const CaptureLimits& limits = {});

}  // namespace veldoran::platform
