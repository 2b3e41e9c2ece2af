#include "launcher/background_threads.h"

#include <pthread.h>

#include <system_error>

#include <spdlog/spdlog.h>

namespace veldoran::launcher {

std::string kernel_thread_name(std::string_view name) {
  constexpr std::size_t kMax = 15;
  if (name.size() <= kMax) return std::string(name);
  std::size_t cut = kMax;
  // Back off to the start of a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

BackgroundThreads::~BackgroundThreads() {
  (void)stop_all(std::chrono::seconds(5));
}

std::expected<void, std::string> BackgroundThreads::start(std::string name, Body body) {
  std::lock_guard lock(mutex_);
  if (stopping_) return std::unexpected("the launcher is quitting");
  Entry& entry = entries_.emplace_back();
  entry.name = name;
  try {
    entry.thread = std::jthread([this, &entry, body = std::move(body)](std::stop_token stop) {
      const std::string kernel_name = kernel_thread_name(entry.name);
      pthread_setname_np(pthread_self(), kernel_name.c_str());
      spdlog::debug("background thread started name={} kernel_name={}", entry.name, kernel_name);
      try {
        body(stop);
      } catch (...) {
        if (on_uncaught) on_uncaught();
      }
      spdlog::debug("background thread ended name={}", entry.name);
      {
        std::lock_guard done_lock(mutex_);
        entry.done = true;
      }
      ended_.notify_all();
    });
  } catch (const std::system_error& e) {
    entries_.pop_back();
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

std::vector<std::string> BackgroundThreads::stop_all(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  for (Entry& entry : entries_) entry.thread.request_stop();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  ended_.wait_until(lock, deadline, [this] {
    for (const Entry& entry : entries_) {
      if (!entry.done) return false;
    }
    return true;
  });
  std::vector<std::string> late;
  std::list<Entry> finished;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->done) {
      auto next = std::next(it);
      finished.splice(finished.end(), entries_, it);
      it = next;
    } else {
      late.push_back(it->name);
      ++it;
    }
  }
  lock.unlock();
  // A finished body has only its last few statements left: joining cannot hang.
  for (Entry& entry : finished) {
    if (entry.thread.joinable()) entry.thread.join();
  }
  for (const std::string& name : late) {
    spdlog::warn("background thread did not stop in time name={}", name);
  }
  // The late ones keep running detached; their entries must outlive them.
  lock.lock();
  for (Entry& entry : entries_) {
    if (entry.thread.joinable()) entry.thread.detach();
  }
  return late;
}

std::vector<std::string> BackgroundThreads::running() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const Entry& entry : entries_) {
    if (!entry.done) names.push_back(entry.name);
  }
  return names;
}

}  // namespace veldoran::launcher
