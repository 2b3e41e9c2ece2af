#include "platform/open.h"

#include <errno.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "platform/child_process.h"

namespace veldoran::platform {
namespace {

// The opener's chatter must not mix with the launcher's own output, and a browser it leaves
// running must not hold the launcher's streams open: no captured output. It stays in the
// launcher's session, as a program the user started would.
std::expected<ChildProcess, std::error_code> spawn_opener(std::vector<std::string> argv) {
  SpawnSpec spec;
  spec.program = argv.front();
  spec.search_path = true;
  spec.args.assign(argv.begin() + 1, argv.end());
  spec.capture_output = false;
  spec.new_session = false;
  auto spawned = spawn_child(spec);
  if (!spawned) return std::unexpected(spawned.error());
  return std::move(spawned->process);
}

// What the player reads when the opener failed, after "Не удалось открыть папку: " and the like:
// Russian, and naming what is missing where the opener's status tells it.
std::string failure_text(const std::string& opener, int status) {
  if (opener == "gio") return std::string(kNoOpenerText);
  if (WIFSIGNALED(status)) return "xdg-open прерван сигналом " + std::to_string(WTERMSIG(status));
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : status;
  // xdg-open's own codes: 3 a tool it needs is missing, 4 the opening failed.
  if (code == 3) {
    return "xdg-open не нашёл программу, которая это открывает (браузер или файловый менеджер)";
  }
  if (code == 4) return "нет программы по умолчанию, которая это открывает (xdg-open: код 4)";
  return "xdg-open завершился с ошибкой (код " + std::to_string(code) + ")";
}

}  // namespace

std::expected<void, std::string> open_with_default_handler(std::string_view target,
                                                           std::chrono::milliseconds grace) {
  const std::string text(target);
  std::string opener = "xdg-open";
  auto started = [&] {
    auto first = spawn_opener({"xdg-open", text});
    if (first || first.error() != std::errc::no_such_file_or_directory) return first;
    opener = "gio";
    return spawn_opener({"gio", "open", text});
  }();
  if (!started) {
    if (started.error() == std::errc::no_such_file_or_directory) {
      return std::unexpected(std::string(kNoOpenerText));
    }
    return std::unexpected("не удалось запустить " + opener + ": " + started.error().message());
  }

  // Some openers run the browser in the foreground and only end with it. Past the grace
  // time the target counts as handed over; a detached waiter reaps the opener later.
  const pid_t pid = started->pid();
  const auto deadline = std::chrono::steady_clock::now() + grace;
  int status = 0;
  while (true) {
    const pid_t waited = waitpid(pid, &status, WNOHANG);
    if (waited == pid) break;
    if (waited < 0 && errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
    if (std::chrono::steady_clock::now() >= deadline) {
      std::thread([child = std::move(*started)]() mutable { child.wait(); }).detach();
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return std::unexpected(failure_text(opener, status));
}

}  // namespace veldoran::platform
