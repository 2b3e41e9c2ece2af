// Shared event sinks: the only road from install and launch code, which knows nothing of
// windows, to the page. A sink holds at most one callback under its own mutex; calling an
// empty sink drops the value silently. The lock is held for one install or one call, never
// together with another lock.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/common/progress.h"

namespace veldoran::core {

template <typename T>
class SharedSink {
 public:
  using Callback = std::function<void(T)>;

  // Replaces the callback held before (released when its last holder lets go).
  void install(Callback callback) {
    auto next = std::make_shared<Callback>(std::move(callback));
    std::lock_guard lock(mutex_);
    callback_ = std::move(next);
  }
  // Calls the callback, still under the lock, so that two callers are serialised.
  void call(T value) {
    std::lock_guard lock(mutex_);
    if (callback_ && *callback_) (*callback_)(std::move(value));
  }
  bool empty() const {
    std::lock_guard lock(mutex_);
    return !callback_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Callback> callback_;
};

using ProgressSink = SharedSink<ProgressEvent>;
using LogLineSink = SharedSink<std::string>;
// The game-closed report keeps its declared key order all the way to the page.
using ClosedSink = SharedSink<nlohmann::ordered_json>;

struct LaunchSinkPair {
  std::shared_ptr<LogLineSink> log;
  std::shared_ptr<ClosedSink> closed;
};

// The process-wide slot through which a game start finds its log and closed sinks.
class LaunchSinkSlot {
 public:
  void fill(std::shared_ptr<LogLineSink> log, std::shared_ptr<ClosedSink> closed);
  // New references to the pair, or two fresh empty sinks when the slot is empty.
  LaunchSinkPair take() const;

 private:
  mutable std::mutex mutex_;
  std::optional<LaunchSinkPair> pair_;
};

// The one slot of the process.
LaunchSinkSlot& launch_sinks();

}  // namespace veldoran::core
