#include "launcher/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace veldoran::launcher {
namespace {

// The pool is the process's one pool, started by the first call here (this program has no
// other users of it).
TEST(TaskPool, GrowsToTheBlockedTasksAndNoFurther) {
  const std::size_t base = task_pool().worker_count();
  ASSERT_GE(base, 4u);

  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  std::atomic<std::size_t> started{0};
  // Released on every way out, so that no task is left waiting on this test's locals.
  struct Gate {
    std::mutex& mutex;
    std::condition_variable& cv;
    bool& open;
    ~Gate() {
      {
        std::lock_guard lock(mutex);
        open = true;
      }
      cv.notify_all();
    }
  } gate{mutex, cv, open};
  auto blocking = [&] {
    ++started;
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return open; });
  };

  // A burst right after the start, before the workers have reached their first wait.
  const std::size_t tasks = base + 3;
  for (std::size_t i = 0; i < tasks; ++i) task_pool().spawn(blocking);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (started < tasks && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(started.load(), tasks);  // every blocked task runs: nothing waits behind them
  EXPECT_EQ(task_pool().worker_count(), tasks);
}

}  // namespace
}  // namespace veldoran::launcher
