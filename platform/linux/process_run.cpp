/*
 * Runs a program with stdin from /dev/null, collecting stdout and stderr through pipes up to a
 * byte limit each, all within one time limit. The child gets its own process group, an empty
 * signal mask and default SIGPIPE and SIGCHLD handling, and on timeout the whole group is killed
 * and reaped. Fd owns one descriptor and closes it when replaced or destroyed; SpawnActions pairs
 * posix_spawn's setup objects with their destroy calls.
 */
#include "platform/process_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

extern char** environ;

namespace veldoran::platform {

namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Both ends are close-on-exec, so the child keeps only the copies duplicated onto descriptors 1
// and 2.
bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

// Status as a shell reports it: a normal exit gives its code, death by a signal gives 128 plus the
// signal (SIGKILL, 9, gives 137), anything else -1.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnActions() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnActions() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

std::optional<CapturedRun> run_and_capture(const std::vector<std::string>& argv,
                                           std::chrono::milliseconds timeout,
                                           std::size_t max_bytes) {
  if (argv.empty()) return std::nullopt;
  Fd out_read, out_write, err_read, err_write;
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) return std::nullopt;

  SpawnActions spawn;
  posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&spawn.actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&spawn.actions, err_write.get(), 2);
  posix_spawnattr_setflags(&spawn.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 makes a new group whose id is the child's pid, which kill(-pid) later targets along
  // with anything the child started.
  posix_spawnattr_setpgroup(&spawn.attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&spawn.attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&spawn.attr, &defaults);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] has to name the program by path.
  if (::posix_spawn(&pid, argv.front().c_str(), &spawn.actions, &spawn.attr, args.data(),
                    environ) != 0) {
    return std::nullopt;
  }
  // The parent's write ends must be closed here, or reads would never see end of file and every
  // run would last until the deadline.
  out_write.reset();
  err_write.reset();

  CapturedRun run;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::array<pollfd, 2> polls{{{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&run.standard_output, &run.standard_error};
  int open_streams = 2;
  char buffer[8192];
  while (open_streams > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      break;
    }
    const int ready = ::poll(polls.data(), polls.size(), static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < polls.size(); ++i) {
      if (polls[i].fd < 0 || polls[i].revents == 0) continue;
      const ssize_t n = ::read(polls[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        // Bytes past max_bytes are read and dropped so the pipe keeps draining and the child never
        // blocks writing: with max_bytes 10 and 6 kept, a read of 100 keeps 4.
        const std::size_t room = max_bytes - std::min(max_bytes, sinks[i]->size());
        sinks[i]->append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        polls[i].fd = -1;
        --open_streams;
      }
    }
  }

  int status = 0;
  if (run.timed_out) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    run.exit_code = decode_status(status);
    return run;
  }
  // Both outputs closed; the program may still be finishing. Wait within the same limit.
  while (true) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      run.timed_out = true;
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    ::usleep(5'000);
  }
  run.exit_code = decode_status(status);
  return run;
}

}  // namespace veldoran::platform
