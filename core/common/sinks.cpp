#include "core/common/sinks.h"

namespace veldoran::core {

void LaunchSinkSlot::fill(std::shared_ptr<LogLineSink> log, std::shared_ptr<ClosedSink> closed) {
  LaunchSinkPair next{std::move(log), std::move(closed)};
  std::optional<LaunchSinkPair> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(pair_, std::move(next));
  }
  // The pair held before is released outside the lock.
}

LaunchSinkPair LaunchSinkSlot::take() const {
  {
    std::lock_guard lock(mutex_);
    if (pair_) return *pair_;
  }
  return LaunchSinkPair{std::make_shared<LogLineSink>(), std::make_shared<ClosedSink>()};
}

LaunchSinkSlot& launch_sinks() {
  static LaunchSinkSlot slot;
  return slot;
}

}  // namespace veldoran::core
