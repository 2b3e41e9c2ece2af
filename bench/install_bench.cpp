// Installs a synthetic game version (4,000 asset objects of 1–64 KiB, 40 libraries) from the
// loopback fakes into an empty folder, re-checks the installed version, and fetches the same
// file list with aria2c as the reference. Prints wall time and peak memory (ru_maxrss) of
// each. Every measurement is taken three times (`--runs`), interleaved, and reported as the
// median with its spread, so that one slow or lucky run cannot stand for the whole.
//
// With `--delay-ms D` the fake game hosts hold every answer back by D ms, as a distant host
// on a real link would; the install is then set against aria2c fetching the same list one
// file at a time (-j1) and sixteen at a time (-j16).
//
// Each measured run is a child process of its own, so that its peak memory is its own and
// not that of the fakes, which hold every served file in memory in this process:
//   install_bench [--assets N] [--libraries N] [--runs N] [--delay-ms D] [--keep]
//   install_bench --child cold|warm <mc-root> <version-id>      (internal)
//
// aria2c cannot map host names to loopback, so it is given the fake's loopback form of every
// URL (https://127.0.0.1:<port>/<host>/<path>) and the test CA with --ca-certificate.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "bench/bench_stats.h"
#include "core/common/sinks.h"
#include "core/minecraft/install/vanilla_install.h"
#include "tests/fakes/lib/game_hosts_fake.h"
#include "tests/fakes/lib/tls_material.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using veldoran::bench::median_of;
using veldoran::bench::spread_of;
using veldoran::fakes::GameHostsFake;
using veldoran::fakes::JavaRuntimeFake;

struct Measured {
  bool ok = false;
  double seconds = 0;
  long max_rss_kb = 0;
};

// Starts a program and waits for it, measuring its wall time and its peak memory. The kernel
// carries a process's peak across exec, and a child started from this process (which holds
// every served file) would inherit our peak; so the program is started by a small helper
// (this program after exec, `--measure`), whose own children start small.
Measured spawn_and_wait(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Measured m;
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), environ) != 0) {
    std::perror("posix_spawn");
    return m;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  m.max_rss_kb = usage.ru_maxrss;
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return m;
}

int run_measure(const fs::path& result, const std::vector<std::string>& argv) {
  const Measured m = spawn_and_wait(argv);
  std::ofstream(result) << m.ok << " " << m.seconds << " " << m.max_rss_kb << "\n";
  return 0;
}

Measured run_measured(const std::string& self, const fs::path& work,
                      const std::vector<std::string>& argv) {
  // The children print to the same terminal: what this process has buffered goes first.
  std::fflush(stdout);
  const fs::path result = work / "measure.txt";
  std::vector<std::string> wrapped{self, "--measure", result.string()};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  spawn_and_wait(wrapped);
  Measured m;
  std::ifstream in(result);
  in >> m.ok >> m.seconds >> m.max_rss_kb;
  return m;
}

std::uint64_t tree_size(const fs::path& root, std::uint64_t& files) {
  std::uint64_t bytes = 0;
  for (auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      ++files;
      bytes += entry.file_size();
    }
  }
  return bytes;
}

int run_child(const std::string& phase, const fs::path& mc_root, const std::string& id) {
  spdlog::set_level(spdlog::level::err);
  ::unsetenv("JAVA_HOME");
  veldoran::core::ProgressSink progress;
  std::size_t events = 0;
  progress.install([&](veldoran::core::ProgressEvent) { ++events; });
  const auto start = Clock::now();
  auto installed = veldoran::core::mc::install_vanilla_version(mc_root, id, progress);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  if (!installed) {
    std::fprintf(stderr, "%s install failed: %s\n", phase.c_str(),
                 installed.error().display().c_str());
    return 1;
  }
  std::printf("  [%s] install call %.3f s, %zu progress events, peak RSS %ld KiB\n", phase.c_str(),
              seconds, events, usage.ru_maxrss);
  return 0;
}

// The files the install fetches (and checks), for aria2c: URL, folder, name, SHA-1.
void write_aria2_input(const GameHostsFake& hosts, const fs::path& out_root, const fs::path& file) {
  const auto& v = hosts.version();
  std::ofstream out(file);
  auto entry = [&](const std::string& url, const fs::path& target, const std::string& sha1) {
    out << hosts.loopback_url(url) << "\n";
    out << "  dir=" << (out_root / target.parent_path()).string() << "\n";
    out << "  out=" << target.filename().string() << "\n";
    if (!sha1.empty()) out << "  checksum=sha-1=" << sha1 << "\n";
  };
  entry(std::string(veldoran::core::mc::kVersionManifestUrl), "manifest/version_manifest_v2.json",
        "");
  entry(v.version_json_url, fs::path("versions") / v.id / (v.id + ".json"), "");
  entry(v.client_url, fs::path("versions") / v.id / (v.id + ".jar"),
        v.version_json["downloads"]["client"]["sha1"]);
  for (const auto& lib : v.libraries) {
    if (!lib.for_linux) continue;
    entry(lib.url, fs::path("libraries") / lib.path, lib.sha1);
  }
  entry(v.asset_index_url, fs::path("assets/indexes") / (v.asset_index_id + ".json"),
        v.version_json["assetIndex"]["sha1"]);
  for (const auto& [hash, body] : v.assets) {
    entry(veldoran::fakes::asset_url(hash), fs::path("assets/objects") / hash.substr(0, 2) / hash,
          hash);
  }
}

// One measured thing, taken several times.
struct Series {
  std::string label;
  std::vector<Measured> runs;
  std::vector<std::size_t> requests;

  bool ok() const {
    return !runs.empty() &&
           std::all_of(runs.begin(), runs.end(), [](const Measured& m) { return m.ok; });
  }
};

void print_header(std::size_t runs) {
  std::printf("%-36s %-6s %9s %8s %15s %14s %9s\n",
              fmt::format("(median of {} runs)", runs).c_str(), "", "wall s", "spread", "(min-max)",
              "peak RSS KiB", "requests");
}

void print(const Series& series) {
  std::vector<double> seconds;
  std::vector<long> rss;
  for (const auto& m : series.runs) {
    seconds.push_back(m.seconds);
    rss.push_back(m.max_rss_kb);
  }
  const auto spread = spread_of(seconds);
  std::printf("%-36s %-6s %9.3f %8.3f (%6.3f-%6.3f) %14ld %9zu\n", series.label.c_str(),
              series.ok() ? "ok" : "FAILED", median_of(seconds), spread.width(), spread.low,
              spread.high, median_of(rss), median_of(series.requests));
}

std::vector<std::string> aria2_command(int parallel, const fs::path& input) {
  return {"/usr/bin/aria2c",
          "-j" + std::to_string(parallel),
          "--max-connection-per-server=1",
          "--split=1",
          "--enable-http-keep-alive=true",
          "--allow-overwrite=true",
          "--auto-file-renaming=false",
          "--file-allocation=none",
          "--console-log-level=error",
          "--summary-interval=0",
          "--download-result=hide",
          "--quiet=true",
          "--ca-certificate=" + veldoran::fakes::test_ca_cert().string(),
          "-i",
          input.string()};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "--child") return run_child(args[1], args[2], args[3]);
  if (args.size() >= 3 && args[0] == "--measure") {
    return run_measure(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
  }

  std::size_t assets = 4000;
  std::size_t libraries = 40;
  std::size_t runs = 3;
  long delay_ms = 0;
  bool keep = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--assets" && i + 1 < args.size()) assets = std::stoul(args[++i]);
    if (args[i] == "--libraries" && i + 1 < args.size()) libraries = std::stoul(args[++i]);
    if (args[i] == "--runs" && i + 1 < args.size()) runs = std::max(1ul, std::stoul(args[++i]));
    if (args[i] == "--delay-ms" && i + 1 < args.size()) delay_ms = std::stol(args[++i]);
    if (args[i] == "--keep") keep = true;
  }
  spdlog::set_level(spdlog::level::err);

  // 40 libraries in the version JSON: the natives set adds 6 to the plain ones.
  veldoran::fakes::SyntheticVersionOptions options;
  options.id = "1.20.4";
  options.asset_count = assets;
  options.asset_min_size = 1024;
  options.asset_max_size = 64 * 1024;
  options.library_count = libraries > 6 ? libraries - 6 : 0;
  options.with_natives = true;
  std::printf("building the synthetic version: %zu assets, %zu libraries…\n", assets, libraries);
  GameHostsFake hosts(veldoran::fakes::make_synthetic_version(options));
  JavaRuntimeFake java({8, 17, 21});
  // Each keep-alive connection holds one server worker for its whole life: sixteen parallel
  // downloads need more workers than the default pool has, or they queue behind each other.
  hosts.server().http().new_task_queue = [] { return new httplib::ThreadPool(48); };
  hosts.start();
  java.start();
  hosts.delay_each_request(std::chrono::milliseconds(delay_ms));
  veldoran::fakes::DevEnv env({&hosts.server(), &java.server()});

  std::uint64_t served = 0;
  for (const auto& [hash, body] : hosts.version().assets) served += body.size();
  std::printf("asset bytes: %.1f MiB\n", served / 1048576.0);
  if (delay_ms > 0) {
    std::printf("game hosts hold every answer back by %ld ms (the Java runtime service does not)\n",
                delay_ms);
  }
  std::printf("\n");

  const fs::path work = fs::temp_directory_path() / fmt::format("veldoran-bench-{}", ::getpid());
  fs::remove_all(work);
  const fs::path mc_root = work / "minecraft";
  const fs::path aria_root = work / "aria2";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const fs::path input = work / "aria2-input.txt";
  fs::create_directories(work);
  write_aria2_input(hosts, aria_root, input);

  Series cold{"install, empty folder", {}, {}};
  Series warm{"re-check of the installed version", {}, {}};
  std::vector<Series> aria;
  aria.push_back({"aria2c -j1, same files", {}, {}});
  if (delay_ms > 0) aria.push_back({"aria2c -j16, same files", {}, {}});
  const int parallel[] = {1, 16};

  std::uint64_t files = 0, bytes = 0, aria_files = 0, aria_bytes = 0;
  std::vector<veldoran::fakes::RecordedRequest> warm_list;
  for (std::size_t round = 1; round <= runs; ++round) {
    std::printf("round %zu of %zu\n", round, runs);
    fs::remove_all(mc_root);
    fs::create_directories(mc_root);
    hosts.clear_requests();
    cold.runs.push_back(
        run_measured(self, work, {self, "--child", "cold", mc_root.string(), options.id}));
    cold.requests.push_back(hosts.requests().size());
    files = 0;
    bytes = tree_size(mc_root, files);

    hosts.clear_requests();
    java.server().clear_requests();
    warm.runs.push_back(
        run_measured(self, work, {self, "--child", "warm", mc_root.string(), options.id}));
    warm_list = hosts.requests();
    warm.requests.push_back(warm_list.size() + java.requests().size());

    for (std::size_t i = 0; i < aria.size(); ++i) {
      fs::remove_all(aria_root);
      fs::create_directories(aria_root);
      hosts.clear_requests();
      aria[i].runs.push_back(run_measured(self, work, aria2_command(parallel[i], input)));
      aria[i].requests.push_back(hosts.requests().size());
      aria_files = 0;
      aria_bytes = tree_size(aria_root, aria_files);
    }
  }

  std::printf("\n");
  print_header(runs);
  print(cold);
  print(warm);
  for (const auto& series : aria) print(series);
  std::printf("\ninstalled: %llu files, %.1f MiB; aria2c: %llu files, %.1f MiB\n",
              static_cast<unsigned long long>(files), bytes / 1048576.0,
              static_cast<unsigned long long>(aria_files), aria_bytes / 1048576.0);
  std::printf("re-check requests:");
  for (const auto& r : warm_list) std::printf(" %s%s", r.host.c_str(), r.path.c_str());
  std::printf("\n");

  if (!keep) fs::remove_all(work);
  bool ok = cold.ok() && warm.ok();
  for (const auto& series : aria) ok = ok && series.ok();
  return ok ? 0 : 1;
}
