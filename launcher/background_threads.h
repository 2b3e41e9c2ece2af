// The launcher's background threads: each one a `std::jthread` with a name and a stop token,
// kept until the exit clean-up asks them all to stop and joins them.
//
// The kernel keeps at most 15 bytes of a thread name: the name is cut there for the system
// (what `ps -L` and debuggers show) and logged in full.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace veldoran::launcher {

// The first 15 bytes of `name`, never splitting a UTF-8 sequence.
std::string kernel_thread_name(std::string_view name);

class BackgroundThreads {
 public:
  using Body = std::function<void(std::stop_token)>;

  BackgroundThreads() = default;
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
    std::string name;
    bool done = false;
    std::jthread thread;
  };
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::list<Entry> entries_;
  bool stopping_ = false;
};

}  // namespace veldoran::launcher
