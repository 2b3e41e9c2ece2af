#include "platform/open.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace veldoran::platform {
namespace {

struct Started {
  pid_t pid = -1;
  int error = 0;
};

Started spawn_opener(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener's chatter must not mix with the launcher's own output, and a browser it
  // leaves running must not hold the launcher's streams open.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  Started started;
  started.error = posix_spawnp(&started.pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return started;
}

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit code: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal: " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

std::expected<void, std::string> open_with_default_handler(std::string_view target,
                                                           std::chrono::milliseconds grace) {
  const std::string text(target);
  std::string opener = "xdg-open";
  Started started = spawn_opener({"xdg-open", text});
  if (started.error == ENOENT) {
    opener = "gio";
    started = spawn_opener({"gio", "open", text});
  }
  if (started.error != 0) return std::unexpected(std::string(std::strerror(started.error)));

  // Some openers run the browser in the foreground and only end with it. Past the grace
  // time the target counts as handed over; a detached waiter reaps the opener later.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  int status = 0;
  while (true) {
    const pid_t waited = waitpid(started.pid, &status, WNOHANG);
    if (waited == started.pid) break;
    if (waited < 0 && errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
    if (std::chrono::steady_clock::now() >= deadline) {
      std::thread([pid = started.pid] {
        int ignored = 0;
        while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
      }).detach();
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return std::unexpected("Launcher " + opener + " failed with " + describe_status(status));
}

}  // namespace veldoran::platform
