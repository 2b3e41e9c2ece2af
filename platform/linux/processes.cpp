/*
 * Finds and stops the current user's processes by reading /proc: a process counts when its /proc
 * entry belongs to the user's uid and its exe link resolves below a given folder. Each OwnProcess
 * keeps the pid with that executable path, and still_ours checks both again before any signal, so
 * a pid since taken by another program is left alone. stop_processes sends SIGTERM, polls until
 * the grace time ends, then sends SIGKILL to those still running.
 */
#include "platform/processes.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/child_process.h"
#include "platform/program_files.h"

namespace veldoran::platform {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> exe_of(pid_t pid) {
  std::error_code ec;
  fs::path exe = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
  if (ec) return std::nullopt;
  std::string text = exe.native();
  constexpr std::string_view kDeleted = " (deleted)";
  // The kernel appends " (deleted)" to the link of a program whose file was removed or replaced;
  // stripping it keeps such a process matched to its folder.
  if (text.size() > kDeleted.size() && text.ends_with(kDeleted)) {
    text.resize(text.size() - kDeleted.size());
  }
  return fs::path(text);
}

bool owned_by_us(pid_t pid) {
  struct stat st {};
  const std::string dir = "/proc/" + std::to_string(pid);
  return ::stat(dir.c_str(), &st) == 0 && st.st_uid == ::getuid();
}

bool lies_below(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    // A folder written as /a/b/ iterates as "/", "a", "b" and an empty last element, which must
    // not fail the match.
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  // The path needs at least one part beyond the folder: /a/b/c lies below /a/b, /a/b itself does
  // not.
  return p != path.end();
}

// Still the same program of ours.
bool still_ours(const OwnProcess& process) {
  if (!owned_by_us(process.pid)) return false;
  auto exe = exe_of(process.pid);
  return exe && *exe == process.exe;
}

}  // namespace

std::vector<OwnProcess> processes_under(const fs::path& folder) {
  std::error_code ec;
  // The exe links are resolved paths, so the folder is resolved too; when that fails it is
  // compared as given.
  fs::path root = fs::weakly_canonical(folder, ec);
  if (ec) root = folder;
  std::vector<OwnProcess> out;
  fs::directory_iterator it("/proc", ec);
  if (ec) return out;
  const pid_t self = ::getpid();
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    // Only all-digit entries of /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
    if (pid == self || !owned_by_us(pid)) continue;
    auto exe = exe_of(pid);
    if (exe && lies_below(*exe, root)) out.push_back({pid, *exe});
  }
  return out;
}

std::optional<OwnProcess> parent_process() {
  const pid_t parent = ::getppid();
  // A parent of 1 or less, as when this process has been handed to init, gives nothing.
  if (parent <= 1 || !owned_by_us(parent)) return std::nullopt;
  auto exe = exe_of(parent);
  if (!exe) return std::nullopt;
  return OwnProcess{parent, *exe};
}

bool runs_program_of_ours(const OwnProcess& process) {
  if (!still_ours(process)) return false;
  // Opened through the /proc link, following it, so the running image is read even when its file
  // has been deleted.
  return carries_program_mark(fs::path("/proc") / std::to_string(process.pid) / "exe", true);
}

void stop_processes(const std::vector<OwnProcess>& processes, std::chrono::milliseconds grace) {
  for (const auto& p : processes) {
    if (still_ours(p)) ::kill(p.pid, SIGTERM);
  }
  const auto deadline = std::chrono::steady_clock::now() + grace;
  auto any_alive = [&] {
    for (const auto& p : processes) {
      if (process_is_alive(p.pid) && still_ours(p)) return true;
    }
    return false;
  };
  while (any_alive() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (const auto& p : processes) {
    if (process_is_alive(p.pid) && still_ours(p)) ::kill(p.pid, SIGKILL);
  }
}

}  // namespace veldoran::platform
