#include "core/net/sleeper.h"

#include <thread>

namespace veldoran::core {

Sleeper real_sleeper() {
  return [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
}

}  // namespace veldoran::core
