// Waiting between retry attempts. Code that retries takes a sleeper so that tests can record
// the waits instead of spending them.
#pragma once

#include <chrono>
#include <functional>

namespace veldoran::core {

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// A sleeper that really waits.
Sleeper real_sleeper();

}  // namespace veldoran::core
