#include "launcher/background_threads.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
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

std::size_t thread_stack_size_from(const char* value) {
  if (value == nullptr) return kDefaultThreadStack;
  const std::string_view text(value);
  std::size_t size = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return kDefaultThreadStack;
  }
  return size;
}

std::size_t background_stack_size() {
  static const std::size_t size = thread_stack_size_from(std::getenv(kThreadStackVariable));
  return size;
}

namespace {

// pthreads refuses a stack below its least or not a whole number of pages.
std::size_t usable_stack_size(std::size_t wanted) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::size_t size = std::max<std::size_t>(wanted, PTHREAD_STACK_MIN);
  if (page > 0 && size % page != 0) size += page - size % page;
  return size;
}

}  // namespace

BackgroundThreads::BackgroundThreads(std::size_t stack_size)
    : stack_size_(usable_stack_size(stack_size)) {}

BackgroundThreads::~BackgroundThreads() {
  (void)stop_all(std::chrono::seconds(5));
}

std::expected<void, std::string> BackgroundThreads::start(std::string name, Body body) {
  std::lock_guard lock(mutex_);
  if (stopping_) return std::unexpected("the launcher is quitting");
  Entry& entry = entries_.emplace_back();
  entry.owner = this;
  entry.name = std::move(name);
  entry.body = std::move(body);
  // std::thread takes no stack size: the thread is made with attributes that carry one.
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0) {
    error = pthread_attr_setstacksize(&attributes, stack_size_);
    if (error == 0) error = pthread_create(&entry.thread, &attributes, &run_entry, &entry);
    pthread_attr_destroy(&attributes);
  }
  if (error != 0) {
    entries_.pop_back();
    return std::unexpected(std::system_category().message(error));
  }
  entry.joinable = true;
  return {};
}

void* BackgroundThreads::run_entry(void* entry) {
  auto* e = static_cast<Entry*>(entry);
  e->owner->run(*e);
  return nullptr;
}

void BackgroundThreads::run(Entry& entry) {
  const std::string kernel_name = kernel_thread_name(entry.name);
  pthread_setname_np(pthread_self(), kernel_name.c_str());
  spdlog::debug("background thread started name={} kernel_name={}", entry.name, kernel_name);
  try {
    entry.body(entry.stop.get_token());
  } catch (...) {
    if (on_uncaught) on_uncaught();
  }
  spdlog::debug("background thread ended name={}", entry.name);
  {
    std::lock_guard done_lock(mutex_);
    entry.done = true;
  }
  ended_.notify_all();
}

std::vector<std::string> BackgroundThreads::stop_all(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  for (Entry& entry : entries_) entry.stop.request_stop();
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
    if (entry.joinable) pthread_join(entry.thread, nullptr);
    entry.joinable = false;
  }
  for (const std::string& name : late) {
    spdlog::warn("background thread did not stop in time name={}", name);
  }
  // The late ones keep running detached; their entries must outlive them.
  lock.lock();
  for (Entry& entry : entries_) {
    if (entry.joinable) pthread_detach(entry.thread);
    entry.joinable = false;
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
