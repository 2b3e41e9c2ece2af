// An install root held by another program of ours for as long as a test likes: the root lock
// taken on a thread of its own (a lock of its own, as another process's would be), let go when
// the test says so or the object goes. While it holds the root, `run` does to the root what that
// program does (a removal emptying it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/update/root_lock.h"

namespace veldoran::testing {

class HeldRoot {
 public:
  explicit HeldRoot(const std::filesystem::path& root) {
    std::promise<bool> taken;
    auto is_taken = taken.get_future();
    thread_ = std::thread([this, root, taken = std::move(taken)]() mutable {
      auto lock = core::update::RootLock::acquire(root, std::chrono::seconds(5));
      taken.set_value(lock.has_value());
      for (;;) {
        std::packaged_task<void()> task;
        {
          std::unique_lock guard(mutex_);
          wake_.wait(guard, [&] { return released_ || pending_.valid(); });
          if (!pending_.valid()) return;
          task = std::move(pending_);
        }
        task();
      }
    });
    held_ = is_taken.get();
    EXPECT_TRUE(held_) << "the root could not be taken: " << root;
  }
  ~HeldRoot() { release(); }
  HeldRoot(const HeldRoot&) = delete;
  HeldRoot& operator=(const HeldRoot&) = delete;

  bool held() const { return held_; }

  // Runs `work` on the holding thread, under the lock, and waits for it.
  void run(std::function<void()> work) {
    std::packaged_task<void()> task(std::move(work));
    auto done = task.get_future();
    {
      std::lock_guard guard(mutex_);
      pending_ = std::move(task);
    }
    wake_.notify_one();
    done.get();
  }

  void release() {
    {
      std::lock_guard guard(mutex_);
      if (released_) return;
      released_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::packaged_task<void()> pending_;
  bool released_ = false;
  bool held_ = false;
  std::thread thread_;
};

}  // namespace veldoran::testing
