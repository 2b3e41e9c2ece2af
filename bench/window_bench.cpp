// Sets the launcher's window against a bare WebKitGTK window (bare_window): private memory of
// each one's process tree after it has settled, and the time from start to its page being up.
//
//   window_bench [--runs N] [--settle S] [--shots DIR] [--only bare|floor|login|servers]
//                [--no-pin] [--launcher PATH] [--bare PATH] [--baseline PATH]
//   window_bench --growth MINUTES [--every S] [--launcher PATH]
//
// Each run starts the program on an Xvfb and a D-Bus session bus of its own, in empty home and
// data folders, and reads its standard output: the launcher's "page ready" and the bare
// window's "load finished" mark the page as up; on the servers screen the page also reports
// when the server cards are on screen ("cards shown", about 180 ms after the page is up). S
// seconds (15) after the start the private memory (Private_Clean + Private_Dirty of
// /proc/PID/smaps_rollup: shared pages depend on what else runs, so PSS would not be stable)
// is summed over the program and every process below it (WebKit's web and network
// processes), not over Xvfb or the bus.
//
// Two references: "bare window" is bare_window with WebKit's defaults; "floor" is bare_window
// with the launcher's own WebKit choices (GPU compositing off, the same environment switches),
// the least a window made as the launcher makes it can cost.
//
// The launcher is measured on two screens: the login screen of a fresh start, and the servers
// screen with its cards, signed in against the site fake that runs in this process. Runs are
// interleaved (bare, floor, login, servers, bare, …) so that a busy moment of the machine
// spreads over all of them. With --shots the screen of each first run is saved as
// DIR/<target>.png. --baseline measures a second launcher build the same way, interleaved with
// the first, so a change is judged under the same load of the machine.
//
// Private_Clean also holds a shared library's code pages that no other process on the machine
// maps at that moment; so that the figures do not swing with what else runs, a bare window
// stays up beside the runs and keeps WebKit's and GTK's pages shared (--no-pin leaves it out).
// Only the bare window: a launcher kept up beside would make the launcher's own code look
// shared.
//
// --growth watches the web process's private memory on the servers screen, the window focused
// (under a window manager) and the pointer resting outside it, for MINUTES minutes after a
// minute of warming up, one sample every S seconds (30), and prints the series and its trend
// extrapolated to 30 minutes (goal: at most 5 MiB). The trend is that of Private_Dirty, what
// the process itself allocated: its Private_Clean rises and falls by tens of MiB as other
// programs on the machine stop and start mapping the same libraries (a bare window is kept
// up beside it here too, unless --no-pin). The trend of the sum is printed beside it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "bench/bench_stats.h"
#include "bench/page_scenario.h"
#include "bench/window_session.h"
#include "tests/fakes/lib/site_fake.h"
#include "tests/fakes/lib/tls_material.h"

namespace {

namespace fs = std::filesystem;
using veldoran::bench::Clock;
using veldoran::bench::Env;
using veldoran::bench::median_of;
using veldoran::bench::mib;
using veldoran::bench::PrivateMemory;
using veldoran::bench::RunningWindow;
using veldoran::bench::spread_of;
using veldoran::bench::Target;

struct Measured {
  bool ok = false;
  double ready_ms = 0;
  std::optional<double> cards_ms;
  PrivateMemory memory;
  std::map<std::string, PrivateMemory> by_role;
};

struct RunOptions {
  std::chrono::seconds settle{15};
  Env extra_env;
  std::optional<fs::path> shot;
};

Measured run_once(const Target& target, const RunOptions& options) {
  Measured result;
  auto running = RunningWindow::start(target, options.extra_env);
  if (!running) return result;
  const std::vector<RunningWindow*> all{running.get()};
  const auto ready =
      veldoran::bench::wait_for_line(all, *running, target.ready_marker, options.settle);
  if (!target.settings_json.empty()) {
    const auto cards =
        veldoran::bench::wait_for_line(all, *running, "\"cards shown\"", std::chrono::seconds(30));
    if (cards) {
      result.cards_ms = *cards;
    } else {
      std::fprintf(stderr, "%s: never showed its cards\n", target.label.c_str());
    }
  }
  veldoran::bench::pump(all, running->started() + options.settle);
  result.by_role = running->private_memory();
  for (const auto& [role, memory] : result.by_role) result.memory += memory;
  if (options.shot) running->session().shot(*options.shot);
  result.ok = ready.has_value() && (target.settings_json.empty() || result.cards_ms);
  result.ready_ms = ready.value_or(0);
  if (!ready) std::fprintf(stderr, "%s: never reported its page up\n", target.label.c_str());
  return result;
}

// ---- report ----

// One target's runs in medians: what its report line and its ratios show.
struct Summary {
  bool ok = false;
  double ready_ms = 0;
  veldoran::bench::Spread<double> ready_spread;
  std::optional<double> cards_ms;
  veldoran::bench::Spread<double> cards_spread;
  long private_kib = 0;
  veldoran::bench::Spread<long> memory_spread;
  long clean_kib = 0;
  long dirty_kib = 0;
  std::map<std::string, long> by_role;
};

Summary summarize(const std::vector<Measured>& runs) {
  std::vector<double> ready;
  std::vector<double> cards;
  std::vector<long> memory, clean, dirty;
  std::map<std::string, std::vector<long>> roles;
  Summary summary;
  summary.ok = !runs.empty();
  for (const auto& m : runs) {
    summary.ok = summary.ok && m.ok;
    ready.push_back(m.ready_ms);
    if (m.cards_ms) cards.push_back(*m.cards_ms);
    memory.push_back(m.memory.total_kib());
    clean.push_back(m.memory.clean_kib);
    dirty.push_back(m.memory.dirty_kib);
    for (const auto& [role, kib] : m.by_role) roles[role].push_back(kib.total_kib());
  }
  summary.ready_ms = median_of(ready);
  summary.ready_spread = spread_of(ready);
  if (!cards.empty()) {
    summary.cards_ms = median_of(cards);
    summary.cards_spread = spread_of(cards);
  }
  summary.private_kib = median_of(memory);
  summary.memory_spread = spread_of(memory);
  summary.clean_kib = median_of(clean);
  summary.dirty_kib = median_of(dirty);
  for (const auto& [role, values] : roles) summary.by_role[role] = median_of(values);
  return summary;
}

void print_summary(const std::string& label, const Summary& s) {
  const std::string cards = s.cards_ms ? fmt::format("{:6.0f} ({:5.0f}-{:5.0f})", *s.cards_ms,
                                                     s.cards_spread.low, s.cards_spread.high)
                                       : std::string(20, ' ');
  std::printf("%-23s %-6s %6.0f (%5.0f-%5.0f) %s %7.1f (%5.1f-%5.1f) %7.1f %7.1f ", label.c_str(),
              s.ok ? "ok" : "FAILED", s.ready_ms, s.ready_spread.low, s.ready_spread.high,
              cards.c_str(), mib(s.private_kib), mib(s.memory_spread.low),
              mib(s.memory_spread.high), mib(s.clean_kib), mib(s.dirty_kib));
  for (const auto& [role, kib] : s.by_role) std::printf(" %s %.1f", role.c_str(), mib(kib));
  std::printf("\n");
}

// The launcher's figures over the reference's; against the bare window they have goals.
void print_ratios(const std::string& reference_label, const Summary& reference,
                  const std::vector<std::pair<std::string, Summary>>& launchers, bool goals) {
  std::printf("\nratios to the %s%s\n", reference_label.c_str(),
              goals ? " (goal: memory <= 1.30, ready <= 1.20)" : "");
  for (const auto& [label, s] : launchers) {
    const double memory =
        reference.private_kib > 0 ? mib(s.private_kib) / mib(reference.private_kib) : 0.0;
    const double ready = reference.ready_ms > 0 ? s.ready_ms / reference.ready_ms : 0.0;
    auto verdict = [goals](double ratio, double goal) {
      return !goals ? "" : ratio <= goal ? " ok  " : " OVER";
    };
    std::printf("%-23s memory %.2f%s  ready %.2f%s", label.c_str(), memory, verdict(memory, 1.30),
                ready, verdict(ready, 1.20));
    if (s.cards_ms && reference.ready_ms > 0) {
      std::printf("  cards shown %.2f", *s.cards_ms / reference.ready_ms);
    }
    std::printf("\n");
  }
}

// ---- growth ----

// The slope of the least-squares line through (minute, MiB) points.
double slope_of(const std::vector<std::pair<double, double>>& points) {
  if (points.size() < 2) return 0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& [x, y] : points) {
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const double n = static_cast<double>(points.size());
  const double denominator = n * sxx - sx * sx;
  return denominator == 0 ? 0 : (n * sxy - sx * sy) / denominator;
}

PrivateMemory web_memory(const RunningWindow& window) {
  PrivateMemory total;
  for (const pid_t pid : veldoran::bench::process_tree(window.pid())) {
    if (veldoran::bench::role_of(veldoran::bench::command_name(pid), pid == window.pid()) ==
        "web") {
      total += veldoran::bench::private_memory_of(pid);
    }
  }
  return total;
}

int run_growth(const Target& servers, const Env& env, double minutes, std::chrono::seconds every,
               const Target* pin) {
  std::unique_ptr<RunningWindow> pinned;
  if (pin) {
    pinned = RunningWindow::start(*pin, {});
    if (!pinned || !veldoran::bench::wait_for_line({pinned.get()}, *pinned, pin->ready_marker,
                                                   std::chrono::seconds(30))) {
      std::fprintf(stderr, "the bare window kept for shared pages did not come up\n");
      pinned.reset();
    }
  }
  auto running = RunningWindow::start(servers, env, {.window_manager = true});
  if (!running) return 1;
  std::vector<RunningWindow*> all{running.get()};
  if (pinned) all.push_back(pinned.get());
  if (!veldoran::bench::wait_for_line(all, *running, "\"screen shown\"",
                                      std::chrono::seconds(60))) {
    std::fprintf(stderr, "the servers screen never showed\n");
    return 1;
  }
  const auto& session = running->session();
  const auto window = session.window_of(running->pid());
  if (!window || !session.activate(*window)) {
    std::fprintf(stderr, "the window could not be focused\n");
    return 1;
  }
  session.move_pointer(1275, 795);
  veldoran::bench::pump(all, Clock::now() + std::chrono::seconds(60));
  std::printf("web process private memory on the servers screen, focused, pointer outside\n");
  std::printf("%8s %9s %9s %9s %6s\n", "minute", "MiB", "clean", "dirty", "load");
  std::vector<std::pair<double, double>> dirty;
  std::vector<std::pair<double, double>> total;
  const auto started = Clock::now();
  for (;;) {
    const double minute = std::chrono::duration<double>(Clock::now() - started).count() / 60.0;
    const PrivateMemory memory = web_memory(*running);
    dirty.emplace_back(minute, mib(memory.dirty_kib));
    total.emplace_back(minute, mib(memory.total_kib()));
    std::printf("%8.1f %9.1f %9.1f %9.1f %6.1f\n", minute, mib(memory.total_kib()),
                mib(memory.clean_kib), mib(memory.dirty_kib), veldoran::bench::load_average());
    std::fflush(stdout);
    if (minute >= minutes || session.active_window() != *window) break;
    veldoran::bench::pump(all, Clock::now() + every);
  }
  const bool focused = session.active_window() == *window;
  const double slope = slope_of(dirty);
  const bool met = slope * 30 <= 5 && focused;
  std::printf(
      "\ntrend of Private_Dirty %.2f MiB per minute over %.1f minutes: %.1f MiB in 30 minutes "
      "(goal <= 5)%s%s\n",
      slope, dirty.back().first, slope * 30, met ? "  ok" : "  OVER",
      focused ? "" : "  (the window lost the focus)");
  std::printf(
      "trend of Private_Clean + Private_Dirty %.2f MiB per minute: %.1f MiB in 30 minutes\n",
      slope_of(total), slope_of(total) * 30);
  if (minutes < 30) std::printf("extrapolated from a %.0f-minute run\n", minutes);
  return met ? 0 : 1;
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
  std::optional<double> growth;
  std::chrono::seconds every{30};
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
    else if (args[i] == "--growth")
      growth = std::stod(args[++i]);
    else if (args[i] == "--every")
      every = std::chrono::seconds(std::stol(args[++i]));
  }
  spdlog::set_level(spdlog::level::err);
  if (shots) fs::create_directories(*shots);

  veldoran::fakes::SiteFake site;
  site.start();
  const std::string cookie = "veldoran.sid=" + site.open_session("player");
  const Env launcher_env = veldoran::bench::launcher_env(site.server().connect_to_entries(),
                                                         veldoran::fakes::test_ca_cert());
  options.extra_env = launcher_env;
  const std::string signed_in = veldoran::bench::signed_in_settings(cookie);
  char folder_template[] = "/tmp/window-bench-scenario-XXXXXX";
  if (::mkdtemp(folder_template) == nullptr) return 1;
  const fs::path scenario = fs::path(folder_template) / "servers.js";
  veldoran::bench::write_page_scenario(scenario, "servers");
  struct Cleanup {
    fs::path folder;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } cleanup{folder_template};

  auto servers_target = [&](const fs::path& program, const std::string& suffix) {
    return Target{.label = "servers screen" + suffix,
                  .program = program,
                  .ready_marker = "page ready",
                  .settings_json = signed_in,
                  .launcher = true,
                  .env = {{"VELDORAN_TEST_SCENARIO", scenario.string()}}};
  };
  const Target bare_target{
      .label = "bare window", .program = bare, .ready_marker = "load finished"};
  if (growth) {
    return run_growth(servers_target(launcher, ""), launcher_env, *growth, every,
                      pin ? &bare_target : nullptr);
  }

  std::vector<Target> targets{bare_target,
                              {.label = "floor",
                               .program = bare,
                               .args = {"--like-launcher"},
                               .ready_marker = "load finished"}};
  auto add_launcher = [&](const fs::path& program, const std::string& suffix) {
    targets.push_back({.label = "login screen" + suffix,
                       .program = program,
                       .ready_marker = "page ready",
                       .launcher = true});
    targets.push_back(servers_target(program, suffix));
  };
  add_launcher(launcher, "");
  if (baseline) add_launcher(*baseline, " (base)");
  // Code pages of a shared library count as private while no other process maps them, so one
  // program's figure would swing by tens of MiB with whatever else runs on the machine. A bare
  // window kept running beside the runs maps WebKit's and GTK's all the time.
  std::unique_ptr<RunningWindow> pinned;
  if (pin) {
    pinned = RunningWindow::start(targets[0], {});
    if (!pinned || !veldoran::bench::wait_for_line({pinned.get()}, *pinned, "load finished",
                                                   std::chrono::seconds(30))) {
      std::fprintf(stderr, "the bare window kept for shared pages did not come up\n");
      pinned.reset();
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
      std::fprintf(stderr, "run %zu/%zu: %s (load %.1f)\n", run + 1, runs, target.label.c_str(),
                   veldoran::bench::load_average());
      results[target.label].push_back(run_once(target, this_run));
      if (pinned) pinned->read_available();
    }
  }
  pinned.reset();
  site.stop();

  std::printf("\n%-23s %-6s %6s %13s %6s %13s %7s %13s %7s %7s  by process (MiB)\n",
              fmt::format("median of {}", runs).c_str(), "", "ready", "ms (min-max)", "cards",
              "ms (min-max)", "private", "MiB (min-max)", "clean", "dirty");
  std::map<std::string, Summary> summaries;
  std::vector<std::pair<std::string, Summary>> launchers;
  for (const auto& target : targets) {
    if (results[target.label].empty()) continue;
    summaries[target.label] = summarize(results[target.label]);
    print_summary(target.label, summaries[target.label]);
    if (target.launcher) launchers.emplace_back(target.label, summaries[target.label]);
  }
  if (summaries.count("bare window"))
    print_ratios("bare window", summaries["bare window"], launchers, true);
  if (summaries.count("floor")) print_ratios("floor", summaries["floor"], launchers, false);
  return 0;
}
