// Counts the opens of one file by its name in a folder, as the kernel reports them (inotify),
// for tests of how often a program reads a file, without a seam in the program.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace veldoran::testing {

class FileOpens {
 public:
  // Counts from now on the opens of whatever file has `file`'s name in its folder: a file put
  // in its place by a rename counts too.
  explicit FileOpens(const std::filesystem::path& file)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(file.filename().string()) {
    // The closes too: the kernel merges an event into an unread one just like it, and an open
    // after a close is no longer like the open before.
    if (fd_ >= 0) watch_ = ::inotify_add_watch(fd_, file.parent_path().c_str(), IN_OPEN | IN_CLOSE);
  }
  ~FileOpens() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileOpens(const FileOpens&) = delete;
  FileOpens& operator=(const FileOpens&) = delete;

  bool watching() const { return fd_ >= 0 && watch_ >= 0; }

  // The opens since the last call (or since the start).
  std::size_t take() {
    std::size_t count = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return count;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_OPEN) && event->len > 0 && name_ == event->name) ++count;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_ = -1;
  int watch_ = -1;
  std::string name_;
};

}  // namespace veldoran::testing
