/*
 * Starts a program under test on an Xvfb and a D-Bus session bus of its own (optionally with a
 * tray watcher, or with openbox and an xlogo window that can take the focus), in fresh temporary
 * folders, and turns its standard output into lines stamped with milliseconds since its start.
 * Session::start reads the display and bus address from the first line each prints, then hands
 * their pipes to a drain thread. RunningWindow::start builds the environment, writes any settings
 * file and spawns the program. pump polls the program pipes and calls read_available, and
 * wait_for_line and take_line consume the collected lines in order. The /proc helpers walk a
 * process tree and read each process's Private_Clean and Private_Dirty or CPU time.
 */
#include "bench/window_session.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "core/common/fs_util.h"

namespace veldoran::bench {

namespace {

// Bounds every run made through Session::tool, so a stuck xdotool or xprop makes that one call
// fail after 20 s instead of blocking the bench.
constexpr auto kToolLimit = std::chrono::seconds(20);
constexpr const char* kTrayHostScript = VELDORAN_SOURCE_DIR "/tests/e2e/lib/sni_watcher.py";

// Reads `fd` until a line arrives or `deadline` passes; the first line, without its end.
std::optional<std::string> first_line(int fd, Clock::time_point deadline) {
  std::string text;
  // Bytes read past the first newline are dropped with `text`; the descriptor stays open and is
  // drained later.
  while (text.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The time left is worked out again on each pass, so partial reads or interrupted polls still
    // end at the deadline.
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    // A timeout (0) or an interrupted poll (-1) goes back to the top, where the deadline check
    // ends the loop.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // End of file or a read error before any newline gives no line, even if some text arrived.
    if (got <= 0) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text.substr(0, text.find('\n'));
}

// Starts `spec` into `child` and returns the first line it prints (within 15 s).
std::optional<std::string> start_telling(const platform::SpawnSpec& spec,
                                         std::optional<platform::SpawnedChild>& child) {
  // On a failed spawn `child` is left empty and no line is read.
  auto started = platform::spawn_child(spec);
  if (!started) return std::nullopt;
  child.emplace(std::move(*started));
  // Only standard output is read; standard error is drained later with it.
  return first_line(child->out.get(), Clock::now() + std::chrono::seconds(15));
}

// Reads `fds` until they close or `stop` is asked for: the X server writes its keyboard
// compiler's warnings to its output all along, and would stop once a pipe is full.
void drain(std::vector<int> fds, const std::stop_token& stop) {
  std::vector<pollfd> polled;
  for (int fd : fds) polled.push_back({fd, POLLIN, 0});
  while (!stop.stop_requested()) {
    // The 200 ms poll timeout means a stop request is noticed within about that long.
    if (::poll(polled.data(), polled.size(), 200) <= 0) continue;
    bool open = false;
    for (auto& p : polled) {
      char buffer[4096];
      // A descriptor that reports input, hangup or error but reads nothing is set to -1; poll
      // ignores negative descriptors, so it is never looked at again.
      if (p.fd >= 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
          ::read(p.fd, buffer, sizeof buffer) <= 0) {
        p.fd = -1;
      }
      open = open || p.fd >= 0;
    }
    // Returns once every pipe has closed, without waiting for a stop request.
    if (!open) return;
  }
}

// `base` with `over` laid on it: a name in both keeps the value of `over`.
Env merged(Env base, const Env& over) {
  // Every entry of `base` with the name is overwritten and new names are appended in order; for
  // example {HOME=/a, DISPLAY=:1} with {DISPLAY=:2, X=1} gives {HOME=/a, DISPLAY=:2, X=1}.
  for (const auto& [name, value] : over) {
    bool replaced = false;
    for (auto& entry : base) {
      if (entry.first == name) {
        entry.second = value;
        replaced = true;
      }
    }
    if (!replaced) base.emplace_back(name, value);
  }
  return base;
}

// The rest of the line after the first `label` in a tool's output.
std::optional<std::string> after_label(const std::string& output, std::string_view label) {
  const auto at = output.find(label);
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + label.size();
  // With no newline after the label, find gives npos, and substr then takes the rest of the
  // output; "Map State: IsViewable\n" gives "IsViewable".
  return output.substr(start, output.find('\n', start) - start);
}

}  // namespace

// ---- /proc ----

std::vector<pid_t> process_tree(pid_t root) {
  // Maps every numeric /proc entry to its parent first; a process for which parent_process_of
  // yields nothing is left out of the map.
  std::map<pid_t, pid_t> parents;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (auto parent = platform::parent_process_of(pid)) parents[pid] = *parent;
  }
  std::vector<pid_t> tree{root};
  // The vector grows while it is walked by index, so each child found is searched for children in
  // turn; the root always comes first, even if it has exited.
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

// An unreadable comm file (process gone) gives an empty name.
std::string command_name(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/comm", pid));
  std::string name;
  std::getline(in, name);
  return name;
}

PrivateMemory& PrivateMemory::operator+=(const PrivateMemory& other) {
  clean_kib += other.clean_kib;
  dirty_kib += other.dirty_kib;
  return *this;
}

PrivateMemory private_memory_of(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  PrivateMemory memory;
  std::string line;
  // The first line names the rolled-up range; the rest are "Key:  value kB".
  while (std::getline(in, line)) {
    // strtol skips the spaces after the colon and stops at " kB"; values of lines other than the
    // two keys are read but unused, and a missing file leaves both at zero.
    const long kib = std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
    if (line.starts_with("Private_Clean:")) memory.clean_kib += kib;
    if (line.starts_with("Private_Dirty:")) memory.dirty_kib += kib;
  }
  return memory;
}

double cpu_seconds_of(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces; the fields after it are plain. utime and stime
  // are fields 14 and 15, the 12th and 13th after the name.
  const auto close = text.rfind(')');
  // A missing or unreadable stat file leaves `text` empty and gives 0 seconds.
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::strtod(field.c_str(), nullptr);
  }
  // Ticks become seconds through the clock rate, for example 250 ticks at 100 per second give 2.5
  // s.
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string role_of(const std::string& name, bool is_root) {
  // The root counts as "program" whatever its name.
  if (is_root) return "program";
  // The kernel cuts comm to 15 characters, so WebKit's processes are matched on those cut
  // prefixes.
  if (name.starts_with("WebKitWebProces")) return "web";
  if (name.starts_with("WebKitNetworkPr")) return "network";
  return "other";
}

double load_average() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

double mib(long kib) {
  return static_cast<double>(kib) / 1024.0;
}

std::map<std::string, double> cpu_between(const CpuSnapshot& before, const CpuSnapshot& after) {
  std::map<std::string, double> by_role;
  for (const auto& [pid, entry] : after.by_pid) {
    const auto& [role, seconds] = entry;
    const auto earlier = before.by_pid.find(pid);
    // A pid absent from `before` counts from zero; a pid gone by `after` adds nothing to its role.
    by_role[role] += seconds - (earlier == before.by_pid.end() ? 0.0 : earlier->second.second);
  }
  return by_role;
}

// ---- an X server and a session bus ----

void stop_group(platform::SpawnedChild& child) {
  const pid_t group = child.process.pid();
  // kill(-1) would signal every process the caller may signal and kill(-0) the caller's own group,
  // so such pids are left alone.
  if (group <= 1) return;
  ::kill(-group, SIGTERM);
  // Waits up to 50 × 100 ms = 5 s for SIGTERM; SIGKILL is sent anyway to take down any member of
  // the group still running, and wait then reaps the child.
  for (int i = 0; i < 50 && platform::process_is_alive(group); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(-group, SIGKILL);
  child.process.wait();
}

std::unique_ptr<Session> Session::start(const SessionOptions& options) {
  auto session = std::make_unique<Session>();
  // Xvfb names its display and the bus its address on the first line of their output.
  auto display =
      start_telling({.program = "Xvfb",
                     .args = {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                     .search_path = true},
                    session->x_);
  // An early return destroys `session`, whose destructor stops whatever was already started.
  if (!display) return nullptr;
  // Xvfb's -displayfd 1 prints only the display number, for example "99", which becomes ":99".
  session->display_ = ":" + *display;
  auto address = start_telling({.program = "dbus-daemon",
                                .args = {"--session", "--nofork", "--print-address=1"},
                                .search_path = true},
                               session->bus_);
  if (!address) return nullptr;
  session->bus_address_ = *address;
  // These pipes keep being written after their first line; without a reader the X server would
  // stop once one fills.
  std::vector<int> chatty{session->x_->out.get(), session->x_->err.get(), session->bus_->out.get(),
                          session->bus_->err.get()};
  if (options.tray_host) {
    // The watcher says "ready" once it holds the watcher's name on the bus.
    auto ready = start_telling({.program = "/usr/bin/python3",
                                .args = {kTrayHostScript, "/dev/null"},
                                .env = {{"DBUS_SESSION_BUS_ADDRESS", session->bus_address_}}},
                               session->tray_host_);
    if (!ready || *ready != "ready") {
      std::fprintf(stderr, "no StatusNotifierWatcher on the bus %s\n",
                   session->bus_address_.c_str());
      return nullptr;
    }
    chatty.push_back(session->tray_host_->out.get());
    chatty.push_back(session->tray_host_->err.get());
  }
  // The thread holds only descriptor numbers; the pipes belong to x_, bus_ and tray_host_, which
  // the destructor keeps until after the join.
  session->drain_ =
      std::jthread([fds = std::move(chatty)](std::stop_token stop) { drain(fds, stop); });
  if (!options.window_manager) return session;

  const Env display_env{{"DISPLAY", session->display_}};
  auto manager = platform::spawn_child(
      {.program = "openbox", .env = display_env, .capture_output = false, .search_path = true});
  if (!manager) {
    std::fprintf(stderr, "openbox: %s\n", manager.error().message().c_str());
    return nullptr;
  }
  session->window_manager_.emplace(std::move(*manager));
  // The manager announces itself on the root window once it manages the screen.
  bool managing = false;
  // Polls for up to 100 × 100 ms = 10 s.
  for (int i = 0; i < 100 && !managing; ++i) {
    auto check = session->tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
    managing = check && check->find("window id") != std::string::npos;
    if (!managing) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!managing) {
    std::fprintf(stderr, "no window manager on %s\n", session->display_.c_str());
    return nullptr;
  }
  // openbox names itself on the root window before it is done starting, and a window mapped
  // in between is never managed: the xlogo window is started again until it is shown, and
  // after that openbox manages what comes.
  for (int attempt = 0; attempt < 10 && session->focus_window_.empty(); ++attempt) {
    // Up to 10 xlogo starts, each watched for 30 × 100 ms = 3 s; the previous one is stopped first
    // so only one xlogo runs.
    if (session->focus_taker_) stop_group(*session->focus_taker_);
    session->focus_taker_.reset();
    auto taker = platform::spawn_child({.program = "xlogo",
                                        .args = {"-geometry", "64x64+0+0"},
                                        .env = display_env,
                                        .capture_output = false,
                                        .search_path = true});
    if (!taker) {
      std::fprintf(stderr, "xlogo: %s\n", taker.error().message().c_str());
      return nullptr;
    }
    session->focus_taker_.emplace(std::move(*taker));
    // xlogo does not name its process on its window; its class tells it.
    for (int i = 0; i < 30 && session->focus_window_.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      auto found = session->tool("xdotool", {"search", "--onlyvisible", "--class", "xlogo"});
      // The first window id of xdotool's output is kept.
      if (found && !found->empty()) session->focus_window_ = found->substr(0, found->find('\n'));
    }
  }
  if (session->focus_window_.empty()) {
    std::fprintf(stderr, "no xlogo window on %s\n", session->display_.c_str());
    return nullptr;
  }
  return session;
}

Session::~Session() {
  // The drain thread reads the X and bus pipes, so it is joined before they are stopped; the rest
  // go in reverse order of starting, the X server last.
  drain_.request_stop();
  if (drain_.joinable()) drain_.join();
  if (focus_taker_) stop_group(*focus_taker_);
  if (window_manager_) stop_group(*window_manager_);
  if (tray_host_) stop_group(*tray_host_);
  if (bus_) stop_group(*bus_);
  if (x_) stop_group(*x_);
}

pid_t Session::x_server() const {
  // -1 when no X server was started.
  return x_ ? x_->process.pid() : -1;
}

std::optional<std::string> Session::tool(const std::string& program,
                                         const std::vector<std::string>& args) const {
  auto run = platform::run_and_capture(
      {.program = program, .args = args, .env = {{"DISPLAY", display_}}, .search_path = true},
      {.timeout = kToolLimit});
  // A failure to run, a timeout and a nonzero exit all give nullopt, so callers cannot tell them
  // apart.
  if (!run || run->exit_code != 0) return std::nullopt;
  return run->out;
}

void Session::shot(const fs::path& file) const {
  (void)tool("import", {"-window", "root", file.string()});
}

std::optional<std::string> Session::window_of(pid_t pid) const {
  // --sync makes xdotool wait for a matching window to appear, bounded by kToolLimit.
  auto found = tool("xdotool", {"search", "--sync", "--onlyvisible", "--pid", std::to_string(pid)});
  if (!found || found->empty()) return std::nullopt;
  return found->substr(0, found->find('\n'));
}

bool Session::activate(const std::string& window) const {
  return tool("xdotool", {"windowactivate", "--sync", window}).has_value();
}

bool Session::unfocus() const {
  // Only a session started with a window manager has a focus window, so elsewhere this returns
  // false.
  return !focus_window_.empty() && activate(focus_window_);
}

bool Session::minimise(const std::string& window) const {
  return tool("xdotool", {"windowminimize", "--sync", window}).has_value();
}

bool Session::close(const std::string& window) const {
  // The window is activated first so that the alt+F4 keystroke goes to it; turning that key into a
  // close is left to the window manager.
  return tool("xdotool", {"windowactivate", "--sync", window, "key", "--clearmodifiers", "alt+F4"})
      .has_value();
}

bool Session::move_pointer(int x, int y) const {
  // Without --sync: xdotool waits for the pointer to move, forever when it is already there.
  return tool("xdotool", {"mousemove", std::to_string(x), std::to_string(y)}).has_value();
}

std::string Session::map_state(const std::string& window) const {
  auto info = tool("xwininfo", {"-id", window});
  if (!info) return "";
  return after_label(*info, "Map State: ").value_or("");
}

std::string Session::wm_state(const std::string& window) const {
  auto property = tool("xprop", {"-id", window, "WM_STATE"});
  if (!property) return "";
  // xprop succeeding without a "window state: " line (no WM_STATE property) is reported as
  // "Withdrawn", while a failed xprop gives "".
  return after_label(*property, "window state: ").value_or("Withdrawn");
}

std::string Session::net_wm_state(const std::string& window) const {
  auto property = tool("xprop", {"-id", window, "_NET_WM_STATE"});
  if (!property) return "";
  return after_label(*property, " = ").value_or("");
}

std::string Session::active_window() const {
  auto active = tool("xdotool", {"getactivewindow"});
  // Gives "" when xdotool fails, so a comparison with a window id then reads as not focused.
  return active ? active->substr(0, active->find('\n')) : "";
}

// ---- one program in empty folders ----

std::unique_ptr<RunningWindow> RunningWindow::start(const Target& target, const Env& extra_env,
                                                    const SessionOptions& session_options) {
  auto running = std::make_unique<RunningWindow>();
  running->label_ = target.label;
  running->session_ = Session::start(session_options);
  if (!running->session_) {
    std::fprintf(stderr, "%s: no Xvfb, session bus or window manager\n", target.label.c_str());
    return nullptr;
  }
  char folder_template[] = "/tmp/window-bench-XXXXXX";
  if (::mkdtemp(folder_template) == nullptr) return nullptr;
  running->home_ = folder_template;
  const fs::path& home = running->home_;
  // extra_env and then target.env are laid over these, so target.env wins; VELDORAN_TEST_SCENARIO
  // is empty unless a target sets it.
  Env env{{"HOME", (home / "home").string()},
          {"XDG_CONFIG_HOME", (home / "home/.config").string()},
          {"XDG_DATA_HOME", (home / "home/.local/share").string()},
          {"XDG_CACHE_HOME", (home / "home/.cache").string()},
          {"XDG_RUNTIME_DIR", (home / "runtime").string()},
          {"APPDATA", (home / "roaming").string()},
          {"LOCALAPPDATA", (home / "local").string()},
          {"ProgramData", (home / "programdata").string()},
          {"DISPLAY", running->session_->display()},
          {"DBUS_SESSION_BUS_ADDRESS", running->session_->bus_address()},
          {"GDK_BACKEND", "x11"},
          {"WAYLAND_DISPLAY", ""},
          {"VELDORAN_TEST_SCENARIO", ""},
          {"VELDORAN_LOG", "info"},
          {"NO_COLOR", "1"}};
  env = merged(merged(std::move(env), extra_env), target.env);
  std::error_code ec;
  fs::create_directories(home / "home", ec);
  fs::create_directories(home / "runtime", ec);
  // owner_all leaves the runtime folder at mode 0700, the owner-only access XDG_RUNTIME_DIR calls
  // for.
  fs::permissions(home / "runtime", fs::perms::owner_all, ec);
  if (!target.settings_json.empty()) {
    // The path sits under the folder APPDATA points to; a failed write is only reported and the
    // program still starts.
    const fs::path settings = home / "roaming/veldoran-launcher/settings.json";
    if (!core::write_file_atomic(settings, target.settings_json)) {
      std::fprintf(stderr, "%s: settings not written\n", target.label.c_str());
    }
  }
  // Taken before the spawn, so every line time includes starting the process.
  running->started_ = Clock::now();
  auto child = platform::spawn_child(
      {.program = target.program, .args = target.args, .env = env, .capture_output = true});
  if (!child) {
    std::fprintf(stderr, "%s: %s\n", target.label.c_str(), child.error().message().c_str());
    return nullptr;
  }
  running->child_.emplace(std::move(*child));
  running->out_fd_ = running->child_->out.get();
  running->err_fd_ = running->child_->err.get();
  return running;
}

RunningWindow::~RunningWindow() {
  // The program's group is stopped before its session, since it talks to that display and bus, and
  // its folder is removed last.
  if (child_) stop_group(*child_);
  session_.reset();
  std::error_code ec;
  if (!home_.empty()) fs::remove_all(home_, ec);
}

pid_t RunningWindow::pid() const {
  // Needs child_ to be set; RunningWindow::start returns nullptr on every path that leaves it
  // empty.
  return child_->process.pid();
}

bool RunningWindow::alive() const {
  return platform::process_is_alive(pid());
}

std::optional<double> RunningWindow::take_line(std::string_view marker) {
  // A match consumes it and every line before it; with lines "a", "page ready", "cards shown",
  // take_line("cards") returns the third line's time and a later take_line("page ready") finds
  // nothing.
  for (std::size_t i = taken_; i < lines_.size(); ++i) {
    if (lines_[i].first.find(marker) == std::string::npos) continue;
    taken_ = i + 1;
    last_taken_ = lines_[i].first;
    return lines_[i].second;
  }
  return std::nullopt;
}

std::map<std::string, PrivateMemory> RunningWindow::private_memory() const {
  std::map<std::string, PrivateMemory> by_role;
  const pid_t root = pid();
  for (pid_t p : process_tree(root)) {
    by_role[role_of(command_name(p), p == root)] += private_memory_of(p);
  }
  return by_role;
}

CpuSnapshot RunningWindow::cpu() const {
  CpuSnapshot snapshot;
  const pid_t root = pid();
  for (pid_t p : process_tree(root)) {
    snapshot.by_pid[p] = {role_of(command_name(p), p == root), cpu_seconds_of(p)};
  }
  return snapshot;
}

std::vector<int> RunningWindow::open_fds() const {
  std::vector<int> fds;
  if (out_fd_ >= 0) fds.push_back(out_fd_);
  if (err_fd_ >= 0) fds.push_back(err_fd_);
  return fds;
}

void RunningWindow::log_to(const fs::path& file) {
  log_.reset(std::fopen(file.c_str(), "ab"));
}

// Makes at most one non-blocking read per pipe per call; standard error only goes to the log,
// while standard output is split at newlines and the unfinished rest kept in partial_.
bool RunningWindow::read_available() {
  for (int* fd : {&out_fd_, &err_fd_}) {
    if (*fd < 0) continue;
    pollfd p{*fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) continue;
    char buffer[8192];
    const ssize_t got = ::read(*fd, buffer, sizeof buffer);
    if (got <= 0) {
      *fd = -1;
      continue;
    }
    if (log_) std::fwrite(buffer, 1, static_cast<std::size_t>(got), log_.get());
    if (fd != &out_fd_) continue;
    partial_.append(buffer, static_cast<std::size_t>(got));
    // Each line is stamped when read, not when printed, so its time is as fine as the caller's
    // polling.
    const double at = std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
    for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
      lines_.emplace_back(partial_.substr(0, end), at);
      partial_.erase(0, end + 1);
    }
  }
  // True while either pipe is still open.
  return out_fd_ >= 0 || err_fd_ >= 0;
}

bool pump(const std::vector<RunningWindow*>& windows, Clock::time_point until,
          const std::function<bool()>& done) {
  for (;;) {
    if (done && done()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    // At the deadline `done` gets one last look, so a line read on the final pass still counts.
    if (left.count() <= 0) return done ? done() : false;
    std::vector<pollfd> polled;
    for (RunningWindow* window : windows) {
      for (int fd : window->open_fds()) polled.push_back({fd, POLLIN, 0});
    }
    // Looks at `done` at least every 100 ms while nothing arrives.
    const int wait = static_cast<int>(std::min<long>(left.count() + 1, done ? 100 : 1000));
    // With every pipe closed there is nothing to poll, so it only sleeps until `done` or the
    // deadline.
    if (polled.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
      continue;
    }
    if (::poll(polled.data(), polled.size(), wait) <= 0) continue;
    // Every window is read, not only the one that woke the poll, so other windows' pipes are
    // emptied too.
    for (RunningWindow* window : windows) window->read_available();
  }
}

std::optional<double> wait_for_line(const std::vector<RunningWindow*>& windows,
                                    RunningWindow& which, std::string_view marker,
                                    std::chrono::milliseconds limit) {
  std::optional<double> at;
  // Ends early if `which` exits; a line already collected satisfies it at once, and the result is
  // milliseconds since that window's start.
  pump(windows, Clock::now() + limit, [&] {
    at = which.take_line(marker);
    return at.has_value() || !which.alive();
  });
  return at;
}

}  // namespace veldoran::bench
