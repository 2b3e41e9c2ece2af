#include "launcher/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace veldoran::launcher {
namespace {

// The pool is the process's one pool, started by the first call here (this program has no
// other users of it).
TEST(TaskPool, GrowsToTheBlockedTasksAndNoFurther) {
  const std::size_t base = task_pool().worker_count();
  ASSERT_GE(base, 4u);

  // The tasks own their gate: they may still be waking after the test body has returned.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<std::size_t> started{0};
    void release() {
      {
        std::lock_guard lock(mutex);
        open = true;
      }
      cv.notify_all();
    }
  };
  auto gate = std::make_shared<Gate>();
  // Released on every way out, so that no task is left waiting.
  struct Release {
    std::shared_ptr<Gate> gate;
    ~Release() { gate->release(); }
  } release{gate};
  auto blocking = [gate] {
    ++gate->started;
    std::unique_lock lock(gate->mutex);
    gate->cv.wait(lock, [&] { return gate->open; });
  };

  // A burst right after the start, before the workers have reached their first wait.
  const std::size_t tasks = base + 3;
  for (std::size_t i = 0; i < tasks; ++i) task_pool().spawn(blocking);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (gate->started < tasks && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(gate->started.load(), tasks);  // every blocked task runs: nothing waits behind them
  EXPECT_EQ(task_pool().worker_count(), tasks);
}

}  // namespace
}  // namespace veldoran::launcher
