// The launcher's background threads: each one a thread with a name, a stop token and the
// background stack size, kept until the exit clean-up asks them all to stop and joins them.
//
// The kernel keeps at most 15 bytes of a thread name: the name is cut there for the system
// (what `ps -L` and debuggers show) and logged in full.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace veldoran::launcher {

// The first 15 bytes of `name`, never splitting a UTF-8 sequence.
std::string kernel_thread_name(std::string_view name);

// The environment variable that sets the stack of background threads, in bytes.
inline constexpr const char* kThreadStackVariable = "VELDORAN_MIN_STACK";
inline constexpr std::size_t kDefaultThreadStack = 2 * 1024 * 1024;

// The stack size a value of that variable asks for (nullptr when it is not set): the value
// when it is a whole decimal number, else `kDefaultThreadStack`.
std::size_t thread_stack_size_from(const char* value);

// The stack of this process's background threads; the variable is read once per process.
std::size_t background_stack_size();

class BackgroundThreads {
 public:
  using Body = std::function<void(std::stop_token)>;

  // Every thread gets a stack of `stack_size` bytes (raised to the system's least, when below).
  explicit BackgroundThreads(std::size_t stack_size = background_stack_size());
  // Stops and joins whatever still runs.
  ~BackgroundThreads();
  BackgroundThreads(const BackgroundThreads&) = delete;
  BackgroundThreads& operator=(const BackgroundThreads&) = delete;

  // Starts `body` on a new thread named `name`. The body should return soon after its token
  // asks it to stop. A throw out of the body goes to `on_uncaught` (called inside a catch
  // block) and ends only that thread. The system's error text when no thread can be made, or
  // when the set is already stopping.
  std::expected<void, std::string> start(std::string name, Body body);

  // Asks every thread to stop, then joins each one that ends within `limit` (for all of them
  // together). Returns the names of those still running at the limit; they are detached, so
  // that the process can end anyway. Later `start` calls fail.
  std::vector<std::string> stop_all(std::chrono::milliseconds limit);

  // The names of the threads whose bodies have not returned yet.
  std::vector<std::string> running() const;

  // Called inside the catch block of a thread whose body threw (the panic path).
  std::function<void()> on_uncaught;

 private:
  struct Entry {
    BackgroundThreads* owner = nullptr;
    std::string name;
    Body body;
    std::stop_source stop;
    bool done = false;
    pthread_t thread{};
    bool joinable = false;
  };
  static void* run_entry(void* entry);
  void run(Entry& entry);

  std::size_t stack_size_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::list<Entry> entries_;
  bool stopping_ = false;
};

}  // namespace veldoran::launcher
