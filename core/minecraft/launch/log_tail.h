// The last lines the game printed, shared by the two output readers and the exit watch.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace veldoran::core::mc {

class LogTail {
 public:
  static constexpr std::size_t kCapacity = 80;

  // Drops the oldest line when the tail is full.
  void push(std::string line) {
    std::lock_guard lock(mutex_);
    if (lines_.size() >= kCapacity) lines_.pop_front();
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
  }
  // The lines joined with "\n".
  std::string text() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (i) out += '\n';
      out += lines_[i];
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

}  // namespace veldoran::core::mc
