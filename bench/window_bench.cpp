// Sets the launcher's window against a bare WebKitGTK window (bare_window): private memory of
// each one's process tree after it has settled, and the time from start to its page being up.
//
//   window_bench [--runs N] [--settle S] [--shots DIR] [--only bare|login|servers]
//                [--no-pin] [--launcher PATH] [--bare PATH] [--baseline PATH]
//
// Each run starts the program on an Xvfb and a D-Bus session bus of its own, in empty home and
// data folders, and reads its standard output: the launcher's "page ready" and the bare
// window's "load finished" mark the page as up. S seconds (15) after the start the private
// memory (Private_Clean + Private_Dirty of /proc/PID/smaps_rollup: shared pages depend on what
// else runs, so PSS would not be stable) is summed over the program and every process below it
// (WebKit's web and network processes), not over Xvfb or the bus.
//
// The launcher is measured on two screens: the login screen of a fresh start, and the servers
// screen with its cards, signed in against the site fake that runs in this process. Runs are
// interleaved (bare, login, servers, bare, …) so that a busy moment of the machine spreads over
// all three. With --shots the screen of each first run is saved as DIR/<target>.png.
// --baseline measures a second launcher build the same way, interleaved with the first, so a
// change is judged under the same load of the machine.
//
// Private_Clean also holds a shared library's code pages that no other process on the machine
// maps at that moment; so that the figures do not swing with what else runs, a bare window and
// a launcher stay up beside the runs and keep those pages shared (--no-pin leaves them out).
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "bench/bench_stats.h"
#include "core/common/fs_util.h"
#include "platform/child_process.h"
#include "tests/fakes/lib/site_fake.h"
#include "tests/fakes/lib/tls_material.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using veldoran::bench::median_of;
using veldoran::bench::spread_of;
using veldoran::platform::SpawnedChild;
using veldoran::platform::SpawnSpec;
using Env = std::vector<std::pair<std::string, std::string>>;

// ---- process tree and its private memory ----

// `root` and every process below it.
std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parents;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (auto parent = veldoran::platform::parent_process_of(pid)) parents[pid] = *parent;
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

std::string command_name(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/comm", pid));
  std::string name;
  std::getline(in, name);
  return name;
}

long private_kib(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
  long total = 0;
  std::string line;
  // The first line names the rolled-up range; the rest are "Key:  value kB".
  while (std::getline(in, line)) {
    if (!line.starts_with("Private_Clean:") && !line.starts_with("Private_Dirty:")) continue;
    total += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
  }
  return total;
}

// The part of the tree a process stands for in the breakdown.
std::string role_of(const std::string& name, bool is_root) {
  if (is_root) return "program";
  if (name.starts_with("WebKitWebProces")) return "web";
  if (name.starts_with("WebKitNetworkPr")) return "network";
  return "other";
}

// ---- one program on an X server and a session bus of its own ----

void stop_group(SpawnedChild& child) {
  const pid_t group = child.process.pid();
  if (group <= 1) return;
  ::kill(-group, SIGTERM);
  for (int i = 0; i < 50 && veldoran::platform::process_is_alive(group); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(-group, SIGKILL);
  child.process.wait();
}

// Reads `fd` until a line holding `marker` arrives or `deadline` passes; the text read so far
// goes to `text`.
bool read_until(int fd, std::string_view marker, Clock::time_point deadline, std::string& text) {
  while (text.find(marker) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

// Keeps a child's pipes empty until `until`, so that a chatty program never blocks on them.
void drain_until(const std::vector<int>& fds, Clock::time_point until) {
  std::vector<pollfd> polled;
  for (int fd : fds) polled.push_back({fd, POLLIN, 0});
  while (Clock::now() < until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (::poll(polled.data(), polled.size(), static_cast<int>(left.count()) + 1) <= 0) continue;
    for (auto& p : polled) {
      char buffer[4096];
      if ((p.revents & POLLIN) != 0 && ::read(p.fd, buffer, sizeof buffer) <= 0) p.fd = -1;
      if ((p.revents & (POLLHUP | POLLERR)) != 0 && (p.revents & POLLIN) == 0) p.fd = -1;
    }
  }
}

// Starts `spec` into `child` and returns the first line it prints (within 15 s).
std::optional<std::string> start_telling(const SpawnSpec& spec,
                                         std::optional<SpawnedChild>& child) {
  auto started = veldoran::platform::spawn_child(spec);
  if (!started) return std::nullopt;
  child.emplace(std::move(*started));
  std::string text;
  if (!read_until(child->out.get(), "\n", Clock::now() + std::chrono::seconds(15), text)) {
    return std::nullopt;
  }
  return text.substr(0, text.find('\n'));
}

// An Xvfb and a session bus, ended with the object.
class Session {
 public:
  static std::unique_ptr<Session> start() {
    auto session = std::make_unique<Session>();
    // Xvfb names its display and the bus its address on the first line of their output.
    auto display = start_telling(
        {.program = "Xvfb",
         .args = {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
         .search_path = true},
        session->x_);
    if (!display) return nullptr;
    session->display_ = ":" + *display;
    auto address = start_telling({.program = "dbus-daemon",
                                  .args = {"--session", "--nofork", "--print-address=1"},
                                  .search_path = true},
                                 session->bus_);
    if (!address) return nullptr;
    session->bus_address_ = *address;
    return session;
  }
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (bus_) stop_group(*bus_);
    if (x_) stop_group(*x_);
  }

  const std::string& display() const { return display_; }
  const std::string& bus_address() const { return bus_address_; }

 private:
  std::optional<SpawnedChild> x_;
  std::optional<SpawnedChild> bus_;
  std::string display_;
  std::string bus_address_;
};

struct Measured {
  bool ok = false;
  double ready_ms = 0;
  long private_kib = 0;
  std::map<std::string, long> by_role;
};

struct Target {
  std::string label;
  fs::path program;
  std::string ready_marker;
  // Settings the launcher finds at start; empty: a fresh start, or not the launcher.
  std::string settings_json;
  bool launcher = false;
};

struct RunOptions {
  std::chrono::seconds settle{15};
  Env extra_env;
  std::optional<fs::path> shot;
};

void take_shot(const Session& session, const fs::path& file) {
  veldoran::platform::run_and_capture({.program = "import",
                                       .args = {"-window", "root", file.string()},
                                       .env = {{"DISPLAY", session.display()}},
                                       .search_path = true},
                                      {.timeout = std::chrono::seconds(20)});
}

// One program started on its own session in empty folders; stopped, and its folders removed,
// with the object.
class RunningWindow {
 public:
  static std::unique_ptr<RunningWindow> start(const Target& target, const Env& extra_env) {
    auto running = std::make_unique<RunningWindow>();
    running->session_ = Session::start();
    if (!running->session_) {
      std::fprintf(stderr, "%s: no Xvfb or session bus\n", target.label.c_str());
      return nullptr;
    }
    char folder_template[] = "/tmp/window-bench-XXXXXX";
    if (::mkdtemp(folder_template) == nullptr) return nullptr;
    running->home_ = folder_template;
    const fs::path& home = running->home_;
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
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::error_code ec;
    fs::create_directories(home / "home", ec);
    fs::create_directories(home / "runtime", ec);
    fs::permissions(home / "runtime", fs::perms::owner_all, ec);
    if (!target.settings_json.empty()) {
      const fs::path settings = home / "roaming/veldoran-launcher/settings.json";
      if (!veldoran::core::write_file_atomic(settings, target.settings_json)) {
        std::fprintf(stderr, "%s: settings not written\n", target.label.c_str());
      }
    }
    running->started_ = Clock::now();
    auto child = veldoran::platform::spawn_child(
        {.program = target.program, .args = {}, .env = env, .capture_output = true});
    if (!child) {
      std::fprintf(stderr, "%s: %s\n", target.label.c_str(), child.error().message().c_str());
      return nullptr;
    }
    running->child_.emplace(std::move(*child));
    return running;
  }

  RunningWindow() = default;
  RunningWindow(const RunningWindow&) = delete;
  RunningWindow& operator=(const RunningWindow&) = delete;
  ~RunningWindow() {
    if (child_) stop_group(*child_);
    session_.reset();
    std::error_code ec;
    if (!home_.empty()) fs::remove_all(home_, ec);
  }

  // How long after the start the program printed `marker`; nothing when it did not before
  // `limit` had passed since the start.
  std::optional<double> wait_ready(std::string_view marker, std::chrono::seconds limit) {
    std::string out;
    if (!read_until(child_->out.get(), marker, started_ + limit, out)) return std::nullopt;
    return std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
  }

  // Keeps the pipes empty until `since_start` has passed since the start.
  void settle(std::chrono::seconds since_start) {
    drain_until({child_->out.get(), child_->err.get()}, started_ + since_start);
  }

  // Private memory of the program and every process below it, by role.
  std::map<std::string, long> private_memory() const {
    std::map<std::string, long> by_role;
    const pid_t root = child_->process.pid();
    for (pid_t pid : process_tree(root)) {
      by_role[role_of(command_name(pid), pid == root)] += private_kib(pid);
    }
    return by_role;
  }

  void shot(const fs::path& file) const { take_shot(*session_, file); }

 private:
  std::unique_ptr<Session> session_;
  std::optional<SpawnedChild> child_;
  fs::path home_;
  Clock::time_point started_;
};

Measured run_once(const Target& target, const RunOptions& options) {
  Measured result;
  auto running = RunningWindow::start(target, options.extra_env);
  if (!running) return result;
  const auto ready = running->wait_ready(target.ready_marker, options.settle);
  running->settle(options.settle);
  result.by_role = running->private_memory();
  for (const auto& [role, kib] : result.by_role) result.private_kib += kib;
  if (options.shot) running->shot(*options.shot);
  result.ok = ready.has_value();
  result.ready_ms = ready.value_or(0);
  if (!ready) std::fprintf(stderr, "%s: never reported its page up\n", target.label.c_str());
  return result;
}

// ---- report ----

double mib(long kib) {
  return static_cast<double>(kib) / 1024.0;
}

// One target's runs in medians: what its report line and its ratios to the bare window show.
struct Summary {
  bool ok = false;
  double ready_ms = 0;
  veldoran::bench::Spread<double> ready_spread;
  long private_kib = 0;
  veldoran::bench::Spread<long> memory_spread;
  std::map<std::string, long> by_role;
};

Summary summarize(const std::vector<Measured>& runs) {
  std::vector<double> ready;
  std::vector<long> memory;
  std::map<std::string, std::vector<long>> roles;
  Summary summary;
  summary.ok = !runs.empty();
  for (const auto& m : runs) {
    summary.ok = summary.ok && m.ok;
    ready.push_back(m.ready_ms);
    memory.push_back(m.private_kib);
    for (const auto& [role, kib] : m.by_role) roles[role].push_back(kib);
  }
  summary.ready_ms = median_of(ready);
  summary.ready_spread = spread_of(ready);
  summary.private_kib = median_of(memory);
  summary.memory_spread = spread_of(memory);
  for (const auto& [role, values] : roles) summary.by_role[role] = median_of(values);
  return summary;
}

void print_summary(const std::string& label, const Summary& s) {
  std::printf("%-23s %-6s %8.0f (%5.0f-%5.0f) %9.1f (%5.1f-%5.1f) ", label.c_str(),
              s.ok ? "ok" : "FAILED", s.ready_ms, s.ready_spread.low, s.ready_spread.high,
              mib(s.private_kib), mib(s.memory_spread.low), mib(s.memory_spread.high));
  for (const auto& [role, kib] : s.by_role) std::printf(" %s %.1f", role.c_str(), mib(kib));
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::size_t runs = 3;
  RunOptions options;
  std::optional<fs::path> shots;
  std::string only;
  bool pin = true;
  std::optional<fs::path> baseline;
  const fs::path here = fs::canonical("/proc/self/exe").parent_path();
  fs::path launcher = here / "../launcher/Veldoran";
  fs::path bare = here / "bare_window";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--no-pin") pin = false;
    if (i + 1 >= args.size()) break;
    if (args[i] == "--runs")
      runs = std::max(1ul, std::stoul(args[++i]));
    else if (args[i] == "--settle")
      options.settle = std::chrono::seconds(std::stol(args[++i]));
    else if (args[i] == "--shots")
      shots = args[++i];
    else if (args[i] == "--launcher")
      launcher = args[++i];
    else if (args[i] == "--bare")
      bare = args[++i];
    else if (args[i] == "--only")
      only = args[++i];
    else if (args[i] == "--baseline")
      baseline = args[++i];
  }
  spdlog::set_level(spdlog::level::err);
  if (shots) fs::create_directories(*shots);

  veldoran::fakes::SiteFake site;
  site.start();
  const std::string cookie = "veldoran.sid=" + site.open_session("player");
  options.extra_env = {{"VELDORAN_CONNECT_TO", site.server().connect_to_entries()},
                       {"VELDORAN_EXTRA_CA", veldoran::fakes::test_ca_cert().string()},
                       {"VELDORAN_NO_SECRET_SERVICE", "1"}};
  const nlohmann::json signed_in{{"username", "player"},
                                 {"sessionCookie", cookie},
                                 {"mcRootSetupDone", true},
                                 {"notificationsEnabled", true},
                                 {"notificationsPromptDone", true},
                                 {"notificationsSchema", "1.5.53-native-design"}};

  std::vector<Target> targets{
      {.label = "bare window", .program = bare, .ready_marker = "load finished"}};
  auto add_launcher = [&](const fs::path& program, const std::string& suffix) {
    targets.push_back({.label = "login screen" + suffix,
                       .program = program,
                       .ready_marker = "page ready",
                       .launcher = true});
    targets.push_back({.label = "servers screen" + suffix,
                       .program = program,
                       .ready_marker = "page ready",
                       .settings_json = signed_in.dump(2),
                       .launcher = true});
  };
  add_launcher(launcher, "");
  if (baseline) add_launcher(*baseline, " (base)");
  // Code pages of a shared library count as private while no other process maps them, so one
  // program's figure would swing by tens of MiB with whatever else runs on the machine. A bare
  // window and a launcher kept running beside the runs map them all the time.
  std::vector<std::unique_ptr<RunningWindow>> pins;
  if (pin) {
    for (std::size_t i = 0; i < 2; ++i) {
      auto running =
          RunningWindow::start(targets[i], targets[i].launcher ? options.extra_env : Env{});
      if (running && running->wait_ready(targets[i].ready_marker, std::chrono::seconds(30))) {
        pins.push_back(std::move(running));
      } else {
        std::fprintf(stderr, "the %s kept for shared pages did not come up\n",
                     targets[i].label.c_str());
      }
    }
  }
  std::map<std::string, std::vector<Measured>> results;
  for (std::size_t run = 0; run < runs; ++run) {
    for (const auto& target : targets) {
      if (!only.empty() && !target.label.starts_with(only)) continue;
      RunOptions this_run = options;
      if (shots && run == 0) {
        std::string name = target.label;
        std::replace(name.begin(), name.end(), ' ', '-');
        this_run.shot = *shots / (name + ".png");
      }
      if (!target.launcher) this_run.extra_env.clear();
      std::fprintf(stderr, "run %zu/%zu: %s\n", run + 1, runs, target.label.c_str());
      results[target.label].push_back(run_once(target, this_run));
    }
  }
  pins.clear();
  site.stop();

  std::printf("\n%-23s %-6s %8s %13s %9s %17s  by process (MiB)\n",
              fmt::format("median of {}", runs).c_str(), "", "ready ms", "(min-max)", "priv MiB",
              "(min-max)");
  std::map<std::string, Summary> summaries;
  for (const auto& target : targets) {
    summaries[target.label] = summarize(results[target.label]);
    print_summary(target.label, summaries[target.label]);
  }

  const Summary& bare_window = summaries["bare window"];
  std::printf("\nratios to the bare window (goal: memory <= 1.30, ready <= 1.20)\n");
  for (const auto& target : targets) {
    if (!target.launcher || results[target.label].empty()) continue;
    const Summary& s = summaries[target.label];
    std::printf(
        "%-23s memory %.2f  ready %.2f\n", target.label.c_str(),
        bare_window.private_kib > 0 ? mib(s.private_kib) / mib(bare_window.private_kib) : 0.0,
        bare_window.ready_ms > 0 ? s.ready_ms / bare_window.ready_ms : 0.0);
  }
  return 0;
}
