// The exit watch: one thread per launch waits for the game to end, reaps it, and turns the
// exit code, the output tail and any crash report into one closing report ("launch-closed").
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/common/sinks.h"
#include "core/minecraft/launch/log_tail.h"
#include "platform/child_process.h"

namespace veldoran::core::mc {

struct WatchContext {
  std::filesystem::path game_dir;
  std::filesystem::path mc_root;
  std::string version_id;
  std::string modpack_id;
  std::string username;
  std::string java_path;
  std::optional<std::string> server_id;
  std::optional<std::string> server_name;
  std::shared_ptr<LogTail> tail;
  std::shared_ptr<ClosedSink> closed_sink;
  std::uint32_t pid = 0;
  std::uint32_t java_major = 0;
  // When the game was started: crash reports written before it belong to earlier runs.
  // Without it every report counts.
  std::optional<std::filesystem::file_time_type> started_at;
};

struct WatchOptions {
  // Lets the output readers catch the last lines before the tail is copied.
  std::chrono::milliseconds settle{150};
  // How long a crash report the game may still be writing is looked for, and how often.
  std::chrono::milliseconds crash_wait{3'500};
  std::chrono::milliseconds crash_poll{250};
  // Called once the game is gone; the launcher removes the Discord activity here.
  std::function<void()> on_game_gone;
};

// The options of a real launch: the timings above and the Discord clear.
WatchOptions default_watch_options();

// Waits for `child` (the only place that reaps it), clears the running-game slot, builds the
// report, keeps a copy as the last crash when the code is not 0, and hands it to the closed
// sink.
void watch_game_exit(platform::ChildProcess child, const WatchContext& context,
                     const WatchOptions& options);

// The closing report for a run, keys in their fixed order. `log_tail` is cut to the last
// 12,000 bytes here.
nlohmann::ordered_json build_closed_event(const WatchContext& context, int exit_code,
                                          const std::string& message,
                                          const std::optional<std::string>& crash_file,
                                          const std::optional<std::string>& crash_summary,
                                          const std::string& log_tail);

}  // namespace veldoran::core::mc
