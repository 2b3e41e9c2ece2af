// Waiting between retry attempts. Code that retries takes a sleeper so that tests can record
// the waits instead of spending them.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

namespace veldoran::core {

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// A sleeper that really waits.
Sleeper real_sleeper();

// Waits `duration` or until a stop is requested, whichever comes first; true when stopped.
bool wait_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds duration);

}  // namespace veldoran::core
