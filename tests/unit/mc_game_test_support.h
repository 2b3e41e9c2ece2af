// Shared by the tests that start the tiny game client: a recorder of what one launch sends to
// the page ("launch-log" lines and the "launch-closed" report) through the launch sinks, and
// the page's running-game question.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/sinks.h"
#include "core/settings/layout.h"
#include "launcher/app_state.h"
#include "launcher/command.h"
#include "launcher/commands/game_commands.h"
#include "tests/unit/dispatch_test_support.h"

namespace veldoran::testing {

// Fills the process-wide launch sinks for its lifetime's launches and records what arrives.
class PageRecorder {
 public:
  PageRecorder() {
    log_->install([this](std::string line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
      changed_.notify_all();
    });
    closed_->install([this](nlohmann::json event) {
      std::lock_guard lock(mutex_);
      closed_events_.push_back(std::move(event));
      changed_.notify_all();
    });
    core::launch_sinks().fill(log_, closed_);
  }
  PageRecorder(const PageRecorder&) = delete;
  PageRecorder& operator=(const PageRecorder&) = delete;

  std::optional<nlohmann::json> wait_closed(
      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !closed_events_.empty(); })) {
      return std::nullopt;
    }
    return closed_events_.front();
  }
  // Waits until a log line equal to `line` has arrived; false on time-out.
  bool wait_line(const std::string& line,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& got : lines_) {
        if (got == line) return true;
      }
      return false;
    });
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t closed_count() {
    std::lock_guard lock(mutex_);
    return closed_events_.size();
  }

 private:
  std::shared_ptr<core::LogLineSink> log_ = std::make_shared<core::LogLineSink>();
  std::shared_ptr<core::ClosedSink> closed_ = std::make_shared<core::ClosedSink>();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<nlohmann::json> closed_events_;
};

// The lines that start with `prefix`, in order.
inline std::vector<std::string> lines_with_prefix(const std::vector<std::string>& lines,
                                                  std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    if (line.starts_with(prefix)) out.push_back(line);
  }
  return out;
}

// The page's "is_game_running" answer, through the command body; "rejected" when it fails.
inline nlohmann::json is_game_running_answer() {
  launcher::AppState state(core::LauncherLayout{}, false);
  RecordingShell shell;
  launcher::CommandContext ctx{state, shell, "main"};
  auto answer = launcher::is_game_running(ctx, launcher::Args{});
  return answer ? *answer : nlohmann::json("rejected");
}

}  // namespace veldoran::testing
