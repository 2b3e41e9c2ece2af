#include "launcher/task_pool.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "launcher/panic.h"

namespace veldoran::launcher {
namespace {

constexpr std::size_t kMaxWorkers = 64;
constexpr std::size_t kPictureWorkers = 2;

class GrowingTaskPool final : public TaskPool {
 public:
  // `base` workers from the start, more up to `max` as tasks find them all busy; the threads
  // are named `name` + their index.
  GrowingTaskPool(std::size_t base, std::size_t max, std::string name)
      : max_workers_(max), name_(std::move(name)) {
    std::lock_guard lock(mutex_);
    workers_.reserve(max_workers_);
    for (std::size_t i = 0; i < base; ++i) start_worker_locked();
  }

  void spawn(Task task) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    if (idle_ < queue_.size() && workers_.size() < max_workers_) start_worker_locked();
    ready_.notify_one();
  }

  std::size_t worker_count() const override {
    std::lock_guard lock(mutex_);
    return workers_.size();
  }

 private:
  // A worker counts as idle from its start: a burst of calls that arrives before the new
  // threads reach their first wait must not start one more thread per call.
  void start_worker_locked() {
    ++idle_;
    const std::size_t index = workers_.size();
    workers_.emplace_back([this, index](std::stop_token stop) { work(stop, index); });
  }

  void work(std::stop_token stop, std::size_t index) {
    const std::string name = name_ + std::to_string(index);
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, stop, [this] { return !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;  // stop requested
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        task();
      } catch (...) {
        report_current_exception();
      }
      std::lock_guard lock(mutex_);
      ++idle_;
    }
  }

  const std::size_t max_workers_;
  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<Task> queue_;
  std::size_t idle_ = 0;
  std::vector<std::jthread> workers_;
};

}  // namespace

TaskPool& task_pool() {
  // Deliberately never destroyed: see the header.
  static auto* pool = new GrowingTaskPool(
      std::max<std::size_t>(4, std::thread::hardware_concurrency()), kMaxWorkers, "veldoran-task-");
  return *pool;
}

TaskPool& picture_pool() {
  static auto* pool = new GrowingTaskPool(kPictureWorkers, kPictureWorkers, "veldoran-pict-");
  return *pool;
}

TaskPool& settings_lane() {
  // One worker and one queue: first in, first run.
  static auto* pool = new GrowingTaskPool(1, 1, "veldoran-sets-");
  return *pool;
}

}  // namespace veldoran::launcher
