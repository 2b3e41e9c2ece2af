#include "core/minecraft/launch/exit_watch.h"

#include <thread>

#include <spdlog/spdlog.h>

#include "core/common/text_util.h"
#include "core/minecraft/launch/crash_report.h"
#include "core/minecraft/launch/exit_message.h"
#include "core/minecraft/launch/running_game.h"
#include "core/presence/presence.h"

namespace veldoran::core::mc {
namespace {

constexpr std::size_t kMaxLogTailBytes = 12'000;
constexpr std::chrono::seconds kCrashReportTimeSlack{2};

struct CrashFinding {
  std::optional<std::string> file;
  std::optional<std::string> summary;
};

// Looks for a crash report until one with text turns up or the wait is over; the message
// becomes the report's summary when it was only a generic text.
CrashFinding look_for_crash_report(const WatchContext& context, int exit_code, std::string& message,
                                   const WatchOptions& options) {
  CrashFinding finding;
  auto deadline = std::chrono::steady_clock::now() + options.crash_wait;
  std::optional<std::filesystem::path> game_dir;
  if (!context.game_dir.empty()) game_dir = context.game_dir;
  // File systems with coarse timestamps may date a report written right after the start a
  // little earlier than the start itself.
  std::optional<std::filesystem::file_time_type> written_since;
  if (context.started_at) written_since = *context.started_at - kCrashReportTimeSlack;
  for (;;) {
    if (auto path = find_latest_crash_report(game_dir, context.mc_root, written_since)) {
      auto text = read_crash_report(*path);
      if (text && !trim_space(*text).empty()) {
        auto name = path->filename().string();
        finding.file = name.empty() ? "crash.txt" : name;
        finding.summary = parse_crash_report(*text);
        if (finding.summary && is_generic_exit_message(message)) {
          message = with_exit_code(*finding.summary, exit_code);
        }
        return finding;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return finding;
    std::this_thread::sleep_for(options.crash_poll);
  }
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

}  // namespace

WatchOptions default_watch_options() {
  WatchOptions options;
  options.on_game_gone = [] { presence::clear_presence(); };
  return options;
}

nlohmann::ordered_json build_closed_event(const WatchContext& context, int exit_code,
                                          const std::string& message,
                                          const std::optional<std::string>& crash_file,
                                          const std::optional<std::string>& crash_summary,
                                          const std::string& log_tail) {
  nlohmann::ordered_json event;
  event["ok"] = true;
  event["pid"] = context.pid;
  event["code"] = exit_code;
  event["exitCode"] = exit_code;
  event["version"] = context.version_id;
  event["mcVersion"] = context.version_id;
  event["modpackId"] = context.modpack_id;
  event["serverId"] = optional_text(context.server_id);
  event["serverName"] = optional_text(context.server_name);
  event["username"] = context.username;
  event["gameDir"] = context.game_dir.string();
  event["mcRoot"] = context.mc_root.string();
  event["javaPath"] = context.java_path;
  event["javaMajor"] = context.java_major;
  event["message"] = message;
  event["crashFile"] = optional_text(crash_file);
  event["crashSummary"] = optional_text(crash_summary);
  event["logTail"] = last_bytes(log_tail, kMaxLogTailBytes);
  return event;
}

void watch_game_exit(platform::ChildProcess child, const WatchContext& context,
                     const WatchOptions& options) {
  auto waited = child.wait();
  int exit_code = waited ? *waited : -1;
  mark_running_game_reaped(context.pid);
  std::this_thread::sleep_for(options.settle);
  clear_running_game(context.pid);
  if (options.on_game_gone) options.on_game_gone();
  spdlog::info("game exited: pid={} code={}", context.pid, exit_code);

  std::string tail = context.tail ? context.tail->text() : std::string();
  std::string message = exit_message(exit_code, tail);
  CrashFinding crash;
  if (exit_code != 0) crash = look_for_crash_report(context, exit_code, message, options);

  auto event = build_closed_event(context, exit_code, message, crash.file, crash.summary, tail);
  // The event must survive serialisation whatever bytes the paths hold.
  event = nlohmann::ordered_json::parse(
      event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (exit_code != 0) store_last_crash(event);
  if (context.closed_sink) context.closed_sink->call(std::move(event));
}

}  // namespace veldoran::core::mc
