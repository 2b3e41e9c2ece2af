// What the program logs through spdlog while the object lives, for tests of what a log says
// and how often.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace veldoran::testing {

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)) {
    spdlog::default_logger()->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = spdlog::default_logger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line logged, formatted, oldest first.
  std::vector<std::string> lines() const { return sink_->last_formatted(); }

  // The messages logged at `level`, oldest first.
  std::vector<std::string> messages_at(spdlog::level::level_enum level) const {
    std::vector<std::string> messages;
    for (const auto& record : sink_->last_raw()) {
      if (record.level == level)
        messages.emplace_back(record.payload.begin(), record.payload.end());
    }
    return messages;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace veldoran::testing
