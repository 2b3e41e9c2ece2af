#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

extern char** environ;

namespace veldoran::platform {
namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// The launcher's environment with the spawn request's variables laid over it, as "NAME=value"
// texts.
std::vector<std::string> child_environment(const SpawnSpec& spec) {
  std::map<std::string, std::string> overrides(spec.env.begin(), spec.env.end());
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    std::string name(text.substr(0, eq));
    if (overrides.contains(name)) continue;
    out.emplace_back(text);
  }
  for (const auto& [name, value] : spec.env) out.push_back(name + "=" + value);
  return out;
}

// Where a child's standard output and error go when nobody reads them: the null device, or the
// file that the development setting VELDORAN_DETACHED_OUTPUT names by an absolute path, appended
// to (the demo keeps there what its updater and the build it updated to print). A file that
// cannot be opened leaves the null device.
UniqueFd unread_output_file() {
  const char* path = std::getenv("VELDORAN_DETACHED_OUTPUT");
  if (path == nullptr || path[0] != '/') return UniqueFd();
  auto file = open_regular(AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  return file ? std::move(*file) : UniqueFd();
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Owns the posix_spawn attribute objects for one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

std::optional<int> ChildProcess::wait() {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
  reaped_ = true;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return std::nullopt;
}

std::expected<SpawnedChild, std::error_code> spawn_child(const SpawnSpec& spec) {
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (spec.capture_output) {
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(last_error());
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
      auto ec = last_error();
      ::close(out_pipe[0]);
      ::close(out_pipe[1]);
      return std::unexpected(ec);
    }
  }
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);
  const UniqueFd unread_output = spec.capture_output ? UniqueFd() : unread_output_file();

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (spec.capture_output) {
    posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), STDERR_FILENO);
  } else if (unread_output.valid()) {
    posix_spawn_file_actions_adddup2(&setup.actions, unread_output.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, unread_output.get(), STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // libcurl's sockets and other descriptors opened without close-on-exec would otherwise
  // live on in the child (and in whatever it leaves running) after the launcher closes them.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  std::string working_dir = spec.working_dir.string();
  if (!working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir.c_str());
  }

  // The launcher may ignore or block signals (SIGPIPE above all); a child inherits ignored
  // dispositions and the mask through exec, so both are reset for it.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (spec.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&setup.attr, flags);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  posix_spawnattr_setsigmask(&setup.attr, &empty_mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) {
    sigaddset(&defaults, sig);
  }
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);

  std::string program = spec.program.string();
  std::vector<std::string> argv_texts;
  argv_texts.reserve(spec.args.size() + 1);
  argv_texts.push_back(program);
  argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
  auto argv = pointers(argv_texts);
  auto env_texts = child_environment(spec);
  auto envp = pointers(env_texts);

  pid_t pid = -1;
  auto start = spec.search_path ? ::posix_spawnp : ::posix_spawn;
  int rc = start(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()));

  SpawnedChild child{ChildProcess(pid), std::move(out_read), std::move(err_read)};
  return child;
}

namespace {

// The fields of /proc/PID/stat after the command name ("S 1 …"), which is in parentheses and
// may itself hold spaces and parentheses: they start after the last ")".
std::optional<std::string> stat_after_name(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
  return line.substr(close + 2);
}

}  // namespace

bool process_is_alive(pid_t pid) {
  const auto fields = stat_after_name(pid);
  if (!fields) return false;
  const char state = fields->front();
  return state != 'Z' && state != 'X' && state != 'x';
}

std::optional<pid_t> parent_process_of(pid_t pid) {
  const auto fields = stat_after_name(pid);
  if (!fields) return std::nullopt;
  std::istringstream rest(*fields);
  char state = 0;
  pid_t parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return parent;
}

bool may_have_written_since(pid_t pid, std::chrono::system_clock::time_point last_change) {
  using namespace std::chrono;
  // Wider than any file system's time step and any small clock correction.
  constexpr seconds kSlack{5};
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  // Hidden from this user (another user's process under "hidepid"), or ended just now.
  const auto fields = stat_after_name(pid);
  if (!fields) return true;
  const char state = fields->front();
  if (state == 'Z' || state == 'X' || state == 'x') return false;
  // The start time is the 22nd field, the 20th after the name: clock ticks after boot.
  std::istringstream rest(*fields);
  std::string field;
  for (int i = 0; i < 20; ++i) rest >> field;
  std::uint64_t ticks = 0;
  const long per_second = ::sysconf(_SC_CLK_TCK);
  timespec since_boot{};
  timespec now{};
  if (!rest || per_second <= 0 || std::sscanf(field.c_str(), "%" SCNu64, &ticks) != 1 ||
      ::clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0 ||
      ::clock_gettime(CLOCK_REALTIME, &now) != 0) {
    return true;
  }
  const auto as_duration = [](const timespec& t) {
    return seconds(t.tv_sec) + nanoseconds(t.tv_nsec);
  };
  const auto hz = static_cast<std::uint64_t>(per_second);
  const nanoseconds started_after_boot =
      seconds(ticks / hz) + nanoseconds((ticks % hz) * 1'000'000'000 / hz);
  const auto started_ago = as_duration(since_boot) - started_after_boot;
  const system_clock::time_point started{
      duration_cast<system_clock::duration>(as_duration(now) - started_ago)};
  return started <= last_change + kSlack;
}

std::expected<CapturedRun, std::error_code> run_and_capture(SpawnSpec spec,
                                                            const CaptureLimits& limits) {
  using Clock = std::chrono::steady_clock;
  spec.capture_output = true;
  auto spawned = spawn_child(spec);
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = spawned->process.pid();
  std::optional<Clock::time_point> deadline;
  if (limits.timeout) deadline = Clock::now() + *limits.timeout;
  // Milliseconds left for a wait, -1 for none; nothing once the time is over.
  auto time_left = [&]() -> std::optional<int> {
    if (!deadline) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    return static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
  };

  CapturedRun run;
  struct Stream {
    UniqueFd* fd;
    std::string* text;
  } streams[2] = {{&spawned->out, &run.out}, {&spawned->err, &run.err}};
  char buffer[8192];
  for (;;) {
    pollfd fds[2];
    int count = 0;
    Stream* order[2];
    for (auto& stream : streams) {
      if (!stream.fd->valid()) continue;
      fds[count] = {stream.fd->get(), POLLIN, 0};
      order[count++] = &stream;
    }
    if (count == 0) break;
    auto left = time_left();
    if (!left) {
      run.timed_out = true;
      break;
    }
    int ready = ::poll(fds, count, *left);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < count; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      auto n = order[i]->fd->read_some(buffer, sizeof buffer);
      if (!n || *n == 0) {
        order[i]->fd->reset();
        continue;
      }
      auto& text = *order[i]->text;
      auto room = limits.max_bytes - std::min(limits.max_bytes, text.size());
      text.append(buffer, std::min(room, *n));
    }
  }
  spawned->out.reset();
  spawned->err.reset();
  // Both outputs are closed; the child may still be finishing: wait within the same limit.
  while (!run.timed_out && deadline && process_is_alive(pid)) {
    if (!time_left()) {
      run.timed_out = true;
      break;
    }
    ::usleep(5'000);
  }
  if (run.timed_out) ::kill(spec.new_session ? -pid : pid, SIGKILL);
  run.exit_code = spawned->process.wait();
  return run;
}

}  // namespace veldoran::platform
