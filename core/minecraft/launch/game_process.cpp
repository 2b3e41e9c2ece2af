#include "core/minecraft/launch/game_process.h"

#include <cstdlib>
#include <string_view>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/common/text_util.h"
#include "core/minecraft/launch/running_game.h"

namespace veldoran::core::mc {
namespace {

void deliver_line(std::string line, LogTail& tail, LogLineSink& sink) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!is_valid_utf8(line)) return;
  push_log_tail(tail, line);
  forward_log_line(sink, std::move(line));
}

// Starts `work` on a thread of its own; a thread that cannot be started is only logged.
template <typename Work>
void start_thread(const char* what, Work&& work) {
  try {
    std::thread(std::forward<Work>(work)).detach();
  } catch (const std::exception& e) {
    spdlog::error("game thread not started: thread={} error={}", what, e.what());
  }
}

}  // namespace

std::filesystem::path java_home_for(const std::filesystem::path& java) {
  auto folder = java.parent_path();
  if (ascii_lower(folder.filename().string()) == "bin") return folder.parent_path();
  return folder;
}

std::vector<std::pair<std::string, std::string>> game_environment(
    const std::filesystem::path& java, const std::optional<std::string>& current_path) {
  auto home = java_home_for(java);
  std::string path = (home / "bin").string() + ":";
  if (current_path) path += *current_path;
  return {{"JAVA_HOME", home.string()}, {"PATH", path}};
}

std::optional<std::pair<std::string, std::string>> utf8_locale_variable(
    const std::optional<std::string>& lc_all, const std::optional<std::string>& lc_ctype,
    const std::optional<std::string>& lang) {
  auto is_utf8 = [](const std::string& locale) {
    auto lower = ascii_lower(locale);
    return contains(lower, "utf-8") || contains(lower, "utf8");
  };
  auto set = [](const std::optional<std::string>& v) { return v && !v->empty(); };
  // LC_ALL overrides everything, so only LC_ALL itself can mend a non-UTF-8 LC_ALL.
  if (set(lc_all)) {
    if (is_utf8(*lc_all)) return std::nullopt;
    return std::pair<std::string, std::string>{"LC_ALL", "C.UTF-8"};
  }
  const auto& ctype = set(lc_ctype) ? lc_ctype : lang;
  if (set(ctype) && is_utf8(*ctype)) return std::nullopt;
  return std::pair<std::string, std::string>{"LC_CTYPE", "C.UTF-8"};
}

void push_log_tail(LogTail& tail, std::string line) {
  tail.push(std::move(line));
}

void forward_log_line(LogLineSink& sink, std::string line) {
  sink.call(std::move(line));
}

void read_game_output(platform::UniqueFd stream, LogTail& tail, LogLineSink& sink) {
  std::string line;
  // Set once the current line was cut: the rest of it, up to its "\n", is skipped.
  bool dropping = false;
  auto take = [&](std::string_view piece) {
    if (dropping) return;
    if (line.size() + piece.size() <= kMaxLogLineBytes) {
      line.append(piece);
      return;
    }
    // One byte past the limit tells whether the limit falls inside a character.
    line.append(piece.substr(0, kMaxLogLineBytes + 1 - line.size()));
    line.resize(floor_char_boundary(line, kMaxLogLineBytes));
    deliver_line(std::move(line), tail, sink);
    line.clear();
    dropping = true;
  };
  char buffer[8192];
  for (;;) {
    auto n = stream.read_some(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    // Only the new bytes are searched: a line without breaks costs no more than its size.
    std::string_view chunk(buffer, *n);
    for (;;) {
      auto nl = chunk.find('\n');
      take(chunk.substr(0, nl));
      if (nl == std::string_view::npos) break;
      if (!dropping) deliver_line(std::move(line), tail, sink);
      line.clear();
      dropping = false;
      chunk.remove_prefix(nl + 1);
    }
  }
  if (!dropping && !line.empty()) deliver_line(std::move(line), tail, sink);
}

Result<std::uint32_t> start_game(const GameStart& start, const WatchOptions& watch) {
  platform::SpawnSpec spec;
  spec.program = start.java;
  spec.args = start.args;
  spec.working_dir = start.game_dir;
  const char* current_path = std::getenv("PATH");
  spec.env = game_environment(
      start.java, current_path ? std::optional<std::string>(current_path) : std::nullopt);
  auto env_text = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  if (auto locale =
          utf8_locale_variable(env_text("LC_ALL"), env_text("LC_CTYPE"), env_text("LANG"))) {
    spec.env.push_back(std::move(*locale));
  }
  spec.capture_output = true;

  const auto started_at = std::filesystem::file_time_type::clock::now();
  auto spawned = platform::spawn_child(spec);
  if (!spawned) return fail(CoreError::io(spawned.error()));
  auto pid = static_cast<std::uint32_t>(spawned->process.pid());
  set_running_game(pid);
  spdlog::info("game started: pid={} version={}", pid, start.version_id);

  auto sinks = launch_sinks().take();
  auto tail = std::make_shared<LogTail>();
  std::string first =
      "[veldoran] using Java " + std::to_string(start.java_major) + " at " + start.java.string();
  push_log_tail(*tail, first);
  forward_log_line(*sinks.log, first);

  WatchContext context;
  context.game_dir = start.game_dir;
  context.mc_root = start.mc_root;
  context.version_id = start.version_id;
  context.modpack_id = start.modpack_id;
  context.username = start.username;
  context.java_path = start.java.string();
  context.server_id = start.server_id;
  context.server_name = start.server_name;
  context.tail = tail;
  context.closed_sink = sinks.closed;
  context.pid = pid;
  context.java_major = start.java_major;
  context.started_at = started_at;

  start_thread("stdout", [fd = std::move(spawned->out), tail, log = sinks.log]() mutable {
    read_game_output(std::move(fd), *tail, *log);
  });
  start_thread("stderr", [fd = std::move(spawned->err), tail, log = sinks.log]() mutable {
    read_game_output(std::move(fd), *tail, *log);
  });
  start_thread("exit-watch",
               [child = std::move(spawned->process), context = std::move(context),
                watch]() mutable { watch_game_exit(std::move(child), context, watch); });
  return pid;
}

}  // namespace veldoran::core::mc
