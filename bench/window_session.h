// What the window benches share: a program started on an X server and a D-Bus session bus of
// its own, in empty home and data folders, and what /proc tells about it and the processes
// below it (WebKit's web and network processes).
//
//   auto window = RunningWindow::start(target, env, {.window_manager = true});
//   wait_for_line({window.get()}, *window, "page ready", std::chrono::seconds(30));
//   const CpuSnapshot before = window->cpu();
//   pump({window.get()}, Clock::now() + std::chrono::seconds(60));
//   const auto by_role = cpu_between(before, window->cpu());
//
// A program's output is read only while `pump` (or `wait_for_line`) runs: a chatty program
// whose pipe fills would stop, so a bench keeps pumping every window it runs for as long as
// the window runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/child_process.h"

namespace veldoran::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

// ---- /proc ----

// `root` and every process below it.
std::vector<pid_t> process_tree(pid_t root);
// The kernel's 15-byte name of the process ("WebKitWebProces").
std::string command_name(pid_t pid);

// Private_Clean and Private_Dirty of /proc/PID/smaps_rollup. Shared pages depend on what else
// runs on the machine, so PSS would not be stable; private ones are the process's own.
struct PrivateMemory {
  long clean_kib = 0;
  long dirty_kib = 0;
  long total_kib() const { return clean_kib + dirty_kib; }
  PrivateMemory& operator+=(const PrivateMemory& other);
};
PrivateMemory private_memory_of(pid_t pid);

// User and system time the process has used so far, its threads included.
double cpu_seconds_of(pid_t pid);

// The part of a tree a process stands for in the breakdowns: "program" (the root), "web",
// "network" or "other".
std::string role_of(const std::string& name, bool is_root);

// The one-minute load average of the machine.
double load_average();

double mib(long kib);

// CPU time of each process of a tree at one moment, with the role it stands for.
struct CpuSnapshot {
  std::map<pid_t, std::pair<std::string, double>> by_pid;
};
// CPU-seconds used between two snapshots of one tree, by role. A process that appeared in
// between counts from its start; one that ended in between is lost (WebKit's processes live
// as long as the window).
std::map<std::string, double> cpu_between(const CpuSnapshot& before, const CpuSnapshot& after);

// ---- an X server and a session bus ----

struct SessionOptions {
  // openbox manages the windows, so focus, minimising and closing behave as on a desktop; a
  // small xlogo window in the top-left corner is there to take the focus away.
  bool window_manager = false;
  // A StatusNotifierWatcher with a panel's host registered on the session bus (the end-to-end
  // tests' stand-in), as a desktop with a tray has: without one the launcher's close request
  // minimises the window instead of hiding it to the tray.
  bool tray_host = false;
};

class Session {
 public:
  static std::unique_ptr<Session> start(const SessionOptions& options);
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  const std::string& display() const { return display_; }
  const std::string& bus_address() const { return bus_address_; }
  pid_t x_server() const;

  // Runs an X tool (xdotool, xwininfo, import …) on this display, within 20 s; its standard
  // output, or nothing when it failed.
  std::optional<std::string> tool(const std::string& program,
                                  const std::vector<std::string>& args) const;
  void shot(const fs::path& file) const;

  // The window of `pid` that is mapped, as a decimal X id (waits up to 20 s for it).
  std::optional<std::string> window_of(pid_t pid) const;
  // With a window manager: gives `window` the focus (un-minimising it), or takes the focus
  // away to the xlogo window.
  bool activate(const std::string& window) const;
  bool unfocus() const;
  bool minimise(const std::string& window) const;
  // Alt+F4 on `window`, as the window manager sends it: a close request.
  bool close(const std::string& window) const;
  bool move_pointer(int x, int y) const;
  // "IsViewable", "IsUnMapped" or "IsUnviewable".
  std::string map_state(const std::string& window) const;
  // The window's ICCCM WM_STATE as the window manager keeps it: "Normal", "Iconic" (minimised)
  // or "Withdrawn" (the program unmapped it itself, or the property is gone).
  std::string wm_state(const std::string& window) const;
  // The atoms of its _NET_WM_STATE ("_NET_WM_STATE_HIDDEN, _NET_WM_STATE_FOCUSED" …).
  std::string net_wm_state(const std::string& window) const;
  std::string active_window() const;

 private:
  std::optional<platform::SpawnedChild> x_;
  std::optional<platform::SpawnedChild> bus_;
  std::optional<platform::SpawnedChild> tray_host_;
  std::optional<platform::SpawnedChild> window_manager_;
  std::optional<platform::SpawnedChild> focus_taker_;
  std::string focus_window_;
  // Keeps the X server's and the bus's pipes empty.
  std::jthread drain_;
  std::string display_;
  std::string bus_address_;
};

// ---- one program in empty folders ----

// What the benches' launcher is started with: the site fake's hosts (`connect_to`, as its
// server gives them), the certificates it trusts (`trust`, a PEM file) and no keyring.
inline Env launcher_env(const std::string& connect_to, const fs::path& trust) {
  return {{"VELDORAN_CONNECT_TO", connect_to},
          {"VELDORAN_EXTRA_CA", trust.string()},
          {"VELDORAN_NO_SECRET_SERVICE", "1"}};
}

struct Target {
  std::string label;
  fs::path program;
  std::vector<std::string> args;
  // The line the program prints when its page is up.
  std::string ready_marker;
  // Settings the launcher finds at start; empty: a fresh start, or not the launcher.
  std::string settings_json;
  bool launcher = false;
  // Set for this target only, on top of the bench's own environment for it.
  Env env;
};

class RunningWindow {
 public:
  static std::unique_ptr<RunningWindow> start(const Target& target, const Env& extra_env,
                                              const SessionOptions& session_options = {});
  RunningWindow() = default;
  RunningWindow(const RunningWindow&) = delete;
  RunningWindow& operator=(const RunningWindow&) = delete;
  ~RunningWindow();

  pid_t pid() const;
  const Session& session() const { return *session_; }
  const std::string& label() const { return label_; }
  Clock::time_point started() const { return started_; }
  bool alive() const;

  // Milliseconds from the start to the first line holding `marker` that was printed after
  // the line a previous `take_line` returned; that line then counts as taken.
  std::optional<double> take_line(std::string_view marker);
  // The text of the last line taken.
  const std::string& last_taken() const { return last_taken_; }

  std::map<std::string, PrivateMemory> private_memory() const;
  CpuSnapshot cpu() const;

  // Everything the program prints from now on is also written to `file`.
  void log_to(const fs::path& file);

  // Reads what the program printed so far without waiting; false once both pipes closed.
  bool read_available();
  std::vector<int> open_fds() const;

 private:
  std::unique_ptr<Session> session_;
  std::optional<platform::SpawnedChild> child_;
  fs::path home_;
  std::string label_;
  Clock::time_point started_;
  std::string partial_;
  // Complete lines of standard output, each with the milliseconds since the start at which
  // it was read.
  std::vector<std::pair<std::string, double>> lines_;
  std::size_t taken_ = 0;
  std::string last_taken_;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> log_{nullptr, &std::fclose};
};

// Keeps the pipes of `windows` empty until `until` passes or `done` (when given) holds; the
// value of `done` at the end.
bool pump(const std::vector<RunningWindow*>& windows, Clock::time_point until,
          const std::function<bool()>& done = {});

// Pumps `windows` until `which` prints a line holding `marker`, for at most `limit`; the
// milliseconds from the start of `which` to that line.
std::optional<double> wait_for_line(const std::vector<RunningWindow*>& windows,
                                    RunningWindow& which, std::string_view marker,
                                    std::chrono::milliseconds limit);

// Ends a child's whole process group: SIGTERM, then SIGKILL after 5 s.
void stop_group(platform::SpawnedChild& child);

}  // namespace veldoran::bench
