// What a window left open costs: CPU-seconds per minute of the launcher's process tree (the
// program, WebKit's web and network processes) on each screen and in each window state, side
// by side with a bare WebKitGTK window (bare_window) and with the floor: the bare window with
// the launcher's own WebKit choices (GPU compositing off, the same environment switches).
//
//   idle_bench [--seconds S] [--settle S] [--start-settle S] [--runs N]
//              [--screens login,servers,friends,community]
//              [--states focused,hovered,unfocused,minimised,hidden] [--launcher PATH]
//              [--baseline PATH] [--bare PATH] [--trust system|test] [--shots DIR]
//              [--inject SCRIPT] [--logs DIR]
//
// Each run starts the launcher on one screen together with a bare window and a floor window,
// each on an Xvfb, a session bus and an openbox of its own, in empty folders; the site is the
// loopback site fake in this process, signed in as "player" with two friends and a live
// community feed. The three are put through the states together: focused (the pointer rests
// outside the window), unfocused (an xlogo window has the focus), minimised, hidden (closed
// with Alt+F4: the launcher hides to the tray, which a StatusNotifierWatcher with a panel's
// host on its bus stands for; the bare windows hide themselves). Once the
// screen is shown, --start-settle seconds (10) pass before the first state; after each change
// of state --settle seconds (5) pass before the CPU time (utime + stime from /proc/PID/stat)
// is taken over the next --seconds (60), and given per minute. "hovered" (servers screen
// only, no goal) rests the pointer on the first server card. Each state is checked as the X
// server and openbox see it when the measurement starts and when it ends (mapped or not,
// WM_STATE, _NET_WM_STATE_HIDDEN, _NET_ACTIVE_WINDOW); a cell where it did not hold is marked.
//
// Runs go round the screens N times (3), so a busy moment of the machine spreads over all of
// them; the report gives the median and the spread of each cell, the split by process, the
// X server's own time beside it (not counted), and the one-minute load average while it was
// measured. Frame-driven work of a page can drop when the machine is contended, so figures
// taken under a high load may flatter the launcher.
//
// The launcher trusts the system's CA bundle as players run it (--trust system, the default:
// the bundle and the site fake's test CA in one file), so that every TLS handshake costs what
// it costs on a player's machine; --trust test trusts the one test certificate only. The site
// fake keeps connections open as a web server would (75 s, 1000 requests).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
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

using veldoran::bench::Clock;
using veldoran::bench::CpuSnapshot;
using veldoran::bench::Env;
using veldoran::bench::RunningWindow;
using veldoran::bench::Session;
using veldoran::bench::Target;
namespace fs = std::filesystem;

struct Options {
  std::chrono::seconds measure{60};
  std::chrono::seconds settle{5};
  // After the screen is shown, before the first state: the page's first fetches and images.
  std::chrono::seconds start_settle{10};
  std::size_t runs = 3;
  std::vector<std::string> screens{"login", "servers", "friends", "community"};
  std::vector<std::string> states{"focused", "hovered", "unfocused", "minimised", "hidden"};
  fs::path launcher;
  std::optional<fs::path> baseline;
  fs::path bare;
  std::string trust = "system";
  std::optional<fs::path> shots;
  // A script run in the launcher's page after the bench's own, to try a change of the page
  // without a build (a style sheet that removes one animation, say).
  std::optional<fs::path> inject;
  // Where the launcher's output of each run goes (DIR/<label>-<screen>-<run>.log), with the
  // requests the site got in each measured state.
  std::optional<fs::path> logs;
};

// One measured interval of one window.
struct Sample {
  double total = 0;
  std::map<std::string, double> by_role;
  double x_server = 0;
  double load = 0;
  bool state_reached = true;
};

// The goal of a state of the launcher, in CPU-seconds per minute; nothing for "hovered".
std::optional<double> goal_of(const std::string& screen, const std::string& state) {
  if (state == "focused") return screen == "servers" ? 3.0 : 1.0;
  if (state == "hovered") return std::nullopt;
  return 0.3;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A window under measurement: the program, its X window, and how it is hidden.
struct Subject {
  std::string label;
  std::unique_ptr<RunningWindow> running;
  std::string window;
};

// Puts `subject` into `state`, as a player would.
void enter_state(const Subject& subject, const std::string& state,
                 const std::optional<std::pair<int, int>>& card) {
  const Session& session = subject.running->session();
  const std::string& window = subject.window;
  // Every state starts from the window shown and focused: a minimised window is closed from
  // the window manager's own menu only after it is shown again.
  session.activate(window);
  if (state == "hovered") {
    const auto [x, y] = card.value_or(std::pair{500, 300});
    session.tool("xdotool",
                 {"mousemove", "--window", window, std::to_string(x), std::to_string(y)});
    return;
  }
  // Outside every window under test: the pointer rests in the bottom-right corner.
  session.move_pointer(1275, 795);
  if (state == "unfocused") session.unfocus();
  if (state == "minimised") session.minimise(window);
  if (state == "hidden") {
    session.close(window);
    for (int i = 0; i < 50 && session.map_state(window) != "IsUnMapped"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

// Whether `subject` is in `state` as the X server and the window manager see it; what they
// show otherwise goes to `seen`.
bool state_holds(const Subject& subject, const std::string& state, std::string& seen) {
  const Session& session = subject.running->session();
  const std::string& window = subject.window;
  const std::string mapped = session.map_state(window);
  const std::string wm = session.wm_state(window);
  const std::string net = session.net_wm_state(window);
  const bool active = session.active_window() == window;
  seen = fmt::format("{}, WM_STATE {}, _NET_WM_STATE [{}], {}", mapped, wm, net,
                     active ? "active" : "not active");
  if (!subject.running->alive()) {
    seen = "the program ended";
    return false;
  }
  const bool shown = mapped == "IsViewable" && wm == "Normal";
  const bool iconic = net.find("_NET_WM_STATE_HIDDEN") != std::string::npos;
  if (state == "focused" || state == "hovered") return shown && active && !iconic;
  if (state == "unfocused") return shown && !active && !iconic;
  if (state == "minimised") return mapped == "IsUnMapped" && wm == "Iconic" && iconic && !active;
  if (state == "hidden") return mapped == "IsUnMapped" && wm == "Withdrawn" && !active;
  return false;
}

double cpu_of(pid_t pid) {
  return pid > 0 ? veldoran::bench::cpu_seconds_of(pid) : 0.0;
}

using Results =
    std::map<std::string, std::map<std::string, std::map<std::string, std::vector<Sample>>>>;

// One run: the launcher `launcher` on `screen` beside a bare and a floor window, through every
// state.
void run_screen(const Options& options, veldoran::fakes::SiteFake& site, const Target& launcher,
                const Target& bare, const Target& floor, const std::string& screen,
                const Env& launcher_env, const fs::path& scenario, std::size_t run,
                Results& results) {
  const bool first_run = run == 0;
  std::vector<Subject> subjects;
  Env env = launcher_env;
  env.emplace_back("VELDORAN_TEST_SCENARIO", scenario.string());
  subjects.push_back(
      {launcher.label,
       RunningWindow::start(launcher, env, {.window_manager = true, .tray_host = true}), ""});
  subjects.push_back({bare.label, RunningWindow::start(bare, {}, {.window_manager = true}), ""});
  subjects.push_back({floor.label, RunningWindow::start(floor, {}, {.window_manager = true}), ""});
  std::vector<RunningWindow*> all;
  for (const auto& s : subjects) {
    if (!s.running) {
      std::fprintf(stderr, "%s did not start\n", s.label.c_str());
      return;
    }
    all.push_back(s.running.get());
  }
  if (options.logs) {
    fs::create_directories(*options.logs);
    subjects[0].running->log_to(*options.logs /
                                fmt::format("{}-{}-{}.log", launcher.label, screen, run + 1));
  }
  const auto limit = std::chrono::seconds(60);
  RunningWindow& main = *subjects[0].running;
  if (!veldoran::bench::wait_for_line(all, main, "\"screen shown\"", limit)) {
    std::fprintf(stderr, "%s: the %s screen never showed\n", launcher.label.c_str(),
                 screen.c_str());
    return;
  }
  const auto card = veldoran::bench::card_point(main.last_taken());
  for (std::size_t i = 1; i < subjects.size(); ++i) {
    if (!veldoran::bench::wait_for_line(all, *subjects[i].running, "load finished", limit)) {
      std::fprintf(stderr, "%s never loaded\n", subjects[i].label.c_str());
      return;
    }
  }
  for (auto& s : subjects) {
    auto window = s.running->session().window_of(s.running->pid());
    if (!window) {
      std::fprintf(stderr, "%s: no window found\n", s.label.c_str());
      return;
    }
    s.window = *window;
  }
  veldoran::bench::pump(all, Clock::now() + options.start_settle);

  for (const auto& state : options.states) {
    if (state == "hovered" && screen != "servers") continue;
    for (const auto& s : subjects) enter_state(s, state, card);
    veldoran::bench::pump(all, Clock::now() + options.settle);
    // The state is checked as the measurement starts and as it ends: a window that moved on
    // by itself in between (shown again, focus taken back) was measured in no one state.
    std::vector<bool> reached;
    auto check = [&](const char* when) {
      for (std::size_t i = 0; i < subjects.size(); ++i) {
        std::string seen;
        const bool holds = state_holds(subjects[i], state, seen);
        if (reached.size() <= i) reached.push_back(true);
        reached[i] = reached[i] && holds;
        if (!holds) {
          std::fprintf(stderr, "%s: not %s %s: %s\n", subjects[i].label.c_str(), state.c_str(),
                       when, seen.c_str());
        }
      }
    };
    check("as the measurement starts");
    if (options.shots && first_run && (state == "focused" || state == "hovered")) {
      main.session().shot(*options.shots /
                          fmt::format("{}-{}-{}.png",
                                      launcher.label == "launcher" ? "launcher" : "baseline",
                                      screen, state));
    }
    std::vector<CpuSnapshot> before;
    std::vector<double> x_before;
    for (const auto& s : subjects) {
      before.push_back(s.running->cpu());
      x_before.push_back(cpu_of(s.running->session().x_server()));
    }
    const double load_before = veldoran::bench::load_average();
    site.server().clear_requests();
    const auto started = Clock::now();
    veldoran::bench::pump(all, started + options.measure);
    const double minutes = std::chrono::duration<double>(Clock::now() - started).count() / 60.0;
    std::vector<CpuSnapshot> after;
    std::vector<double> x_after;
    for (const auto& s : subjects) {
      after.push_back(s.running->cpu());
      x_after.push_back(cpu_of(s.running->session().x_server()));
    }
    const double load = (load_before + veldoran::bench::load_average()) / 2;
    check("as the measurement ends");
    if (options.logs) {
      std::map<std::string, int> paths;
      for (const auto& r : site.server().requests()) ++paths[r.method + " " + r.path];
      std::ofstream out(
          *options.logs / fmt::format("{}-{}-{}.requests", launcher.label, screen, run + 1),
          std::ios::app);
      out << state << ":\n";
      for (const auto& [path, count] : paths) out << "  " << count << " " << path << "\n";
    }
    for (std::size_t i = 0; i < subjects.size(); ++i) {
      Sample sample;
      for (const auto& [role, seconds] : veldoran::bench::cpu_between(before[i], after[i])) {
        sample.by_role[role] = seconds / minutes;
        sample.total += seconds / minutes;
      }
      sample.x_server = (x_after[i] - x_before[i]) / minutes;
      sample.load = load;
      sample.state_reached = reached[i];
      results[screen][state][subjects[i].label].push_back(sample);
    }
    std::fprintf(stderr, "  %-9s %-10s launcher %6.2f  bare %5.2f  floor %5.2f  (load %.1f)\n",
                 screen.c_str(), state.c_str(),
                 results[screen][state][subjects[0].label].back().total,
                 results[screen][state][subjects[1].label].back().total,
                 results[screen][state][subjects[2].label].back().total, load);
  }
}

struct Cell {
  double median = 0;
  veldoran::bench::Spread<double> spread;
  std::map<std::string, double> by_role;
  double x_server = 0;
  veldoran::bench::Spread<double> load;
  bool all_reached = true;
  std::size_t count = 0;
};

Cell summarize(const std::vector<Sample>& samples) {
  Cell cell;
  std::vector<double> totals, x, loads;
  std::map<std::string, std::vector<double>> roles;
  for (const auto& s : samples) {
    totals.push_back(s.total);
    x.push_back(s.x_server);
    loads.push_back(s.load);
    cell.all_reached = cell.all_reached && s.state_reached;
    for (const auto& [role, value] : s.by_role) roles[role].push_back(value);
  }
  cell.count = samples.size();
  cell.median = veldoran::bench::median_of(totals);
  cell.spread = veldoran::bench::spread_of(totals);
  cell.x_server = veldoran::bench::median_of(x);
  cell.load = veldoran::bench::spread_of(loads);
  for (const auto& [role, values] : roles) cell.by_role[role] = veldoran::bench::median_of(values);
  return cell;
}

std::string figure(const Cell& c) {
  return fmt::format("{:6.2f} ({:5.2f}-{:5.2f})", c.median, c.spread.low, c.spread.high);
}

bool report(const Options& options, const Results& results,
            const std::vector<std::string>& launcher_labels) {
  std::printf(
      "\nCPU-seconds per minute: utime + stime of each window's process tree, median of %zu "
      "runs (min-max)\n"
      "%lld s per state after %lld s settling; pointer outside the windows unless hovered; "
      "trust: %s CA bundle\n"
      "split: the launcher's program / WebKitWebProcess / WebKitNetworkProcess (/ anything "
      "else); X: its X server's own time, not counted\n"
      "bare = bare_window with WebKit's defaults; floor = bare_window with the launcher's WebKit "
      "choices (GPU compositing off, the same environment switches)\n"
      "goal: the servers screen focused <= 3, other screens focused <= 1, unfocused, minimised "
      "and hidden <= 0.3\n\n",
      options.runs, static_cast<long long>(options.measure.count()),
      static_cast<long long>(options.settle.count()), options.trust.c_str());
  std::printf("%-9s %-9s %-8s %-22s %-24s %-22s %-22s %-5s %-5s %-9s\n", "screen", "state",
              "window", "CPU-s/min (min-max)", "program / web / network", "bare (min-max)",
              "floor (min-max)", "goal", "X", "load");
  bool all_met = !results.empty();
  for (const auto& screen : options.screens) {
    const auto by_state = results.find(screen);
    if (by_state == results.end()) continue;
    for (const auto& state : options.states) {
      const auto by_label = by_state->second.find(state);
      if (by_label == by_state->second.end()) continue;
      const auto& cells = by_label->second;
      const Cell bare = summarize(cells.count("bare") ? cells.at("bare") : std::vector<Sample>{});
      const Cell floor =
          summarize(cells.count("floor") ? cells.at("floor") : std::vector<Sample>{});
      for (const auto& label : launcher_labels) {
        if (!cells.count(label)) continue;
        const Cell c = summarize(cells.at(label));
        const auto goal = goal_of(screen, state);
        const bool met = !goal || (c.median <= *goal && c.all_reached);
        if (label == "launcher") all_met = all_met && met;
        auto role = [&](const char* name) {
          auto it = c.by_role.find(name);
          return it == c.by_role.end() ? 0.0 : it->second;
        };
        std::string split = fmt::format("{:5.2f} / {:5.2f} / {:5.2f}", role("program"), role("web"),
                                        role("network"));
        if (role("other") >= 0.005) split += fmt::format(" / {:.2f}", role("other"));
        const std::string line = fmt::format(
            "{:<9} {:<9} {:<8} {:<22} {:<24} {:<22} {:<22} {:<5} {:5.2f} {:4.1f}-{:<4.1f}{}{}",
            screen, state, label, figure(c), split, figure(bare), figure(floor),
            goal ? fmt::format("<={:g}", *goal) : "-", c.x_server, c.load.low, c.load.high,
            goal ? (met ? "  ok" : "  OVER") : "",
            c.all_reached && bare.all_reached && floor.all_reached ? ""
                                                                   : "  (state not always held)");
        std::printf("%s\n", line.c_str());
      }
    }
  }
  std::printf("\n%s\n", all_met ? "every state within its goal" : "some states over their goal");
  return all_met;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Options options;
  const fs::path here = fs::canonical("/proc/self/exe").parent_path();
  options.launcher = here / "../launcher/Veldoran";
  options.bare = here / "bare_window";
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    const std::string& name = args[i];
    const std::string& value = args[i + 1];
    if (name == "--seconds") {
      options.measure = std::chrono::seconds(std::stol(value));
    } else if (name == "--settle") {
      options.settle = std::chrono::seconds(std::stol(value));
    } else if (name == "--start-settle") {
      options.start_settle = std::chrono::seconds(std::stol(value));
    } else if (name == "--runs") {
      options.runs = std::max(1ul, std::stoul(value));
    } else if (name == "--screens") {
      options.screens = split(value);
    } else if (name == "--states") {
      options.states = split(value);
    } else if (name == "--launcher") {
      options.launcher = value;
    } else if (name == "--baseline") {
      options.baseline = value;
    } else if (name == "--bare") {
      options.bare = value;
    } else if (name == "--trust") {
      options.trust = value;
    } else if (name == "--shots") {
      options.shots = value;
    } else if (name == "--logs") {
      options.logs = value;
    } else if (name == "--inject") {
      options.inject = value;
    } else {
      continue;
    }
    ++i;
  }
  spdlog::set_level(spdlog::level::err);
  if (options.shots) fs::create_directories(*options.shots);

  veldoran::fakes::SiteFake site;
  // As a web server in front of a site keeps a client's connection.
  site.server().http().set_keep_alive_max_count(1000);
  site.server().http().set_keep_alive_timeout(75);
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  site.set_friends_answer(nlohmann::json{
      {"friends",
       nlohmann::json::array({{{"username", "Alex"}, {"online", true}, {"label", "В сети"}},
                              {{"username", "Borya"}, {"launcherLastSeen", now_ms - 600000}}})},
      {"incoming", nlohmann::json::array()},
      {"outgoing", nlohmann::json::array()}}
                              .dump());
  site.enable_community_demo();
  site.start();
  const std::string cookie = "veldoran.sid=" + site.open_session("player");

  // The trust the launcher is given: the test CA alone, or the system's bundle with it.
  char folder_template[] = "/tmp/idle-bench-XXXXXX";
  if (::mkdtemp(folder_template) == nullptr) return 1;
  const fs::path work = folder_template;
  fs::path trust = veldoran::fakes::test_ca_cert();
  if (options.trust == "system") {
    trust = work / "trust.pem";
    std::ofstream out(trust, std::ios::binary);
    out << read_text("/etc/ssl/certs/ca-certificates.crt") << "\n"
        << read_text(veldoran::fakes::test_ca_cert());
  }
  const Env launcher_env = veldoran::bench::launcher_env(site.server().connect_to_entries(), trust);
  std::map<std::string, fs::path> scenarios;
  for (const auto& screen : options.screens) {
    scenarios[screen] = work / ("scenario-" + screen + ".js");
    veldoran::bench::write_page_scenario(scenarios[screen], screen);
    if (options.inject) {
      std::ofstream out(scenarios[screen], std::ios::binary | std::ios::app);
      out << "\n" << read_text(*options.inject);
    }
  }
  const std::string signed_in = veldoran::bench::signed_in_settings(cookie);
  const Target bare{.label = "bare",
                    .program = options.bare,
                    .args = {"--hide-on-close"},
                    .ready_marker = "load finished"};
  const Target floor{.label = "floor",
                     .program = options.bare,
                     .args = {"--hide-on-close", "--like-launcher"},
                     .ready_marker = "load finished"};
  std::vector<std::pair<std::string, fs::path>> launchers{{"launcher", options.launcher}};
  if (options.baseline) launchers.emplace_back("baseline", *options.baseline);

  Results results;
  for (std::size_t run = 0; run < options.runs; ++run) {
    for (const auto& screen : options.screens) {
      for (const auto& [label, program] : launchers) {
        std::fprintf(stderr, "run %zu/%zu: %s on the %s screen\n", run + 1, options.runs,
                     label.c_str(), screen.c_str());
        const Target launcher{.label = label,
                              .program = program,
                              .ready_marker = "page ready",
                              .settings_json = screen == "login" ? "" : signed_in,
                              .launcher = true};
        run_screen(options, site, launcher, bare, floor, screen, launcher_env, scenarios[screen],
                   run, results);
      }
    }
  }
  site.stop();
  std::error_code ec;
  fs::remove_all(work, ec);

  std::vector<std::string> labels;
  for (const auto& [label, program] : launchers) labels.push_back(label);
  return report(options, results, labels) ? 0 : 1;
}
