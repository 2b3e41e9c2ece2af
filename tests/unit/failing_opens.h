// Makes the next opens of one file fail with a chosen error (EIO, EMFILE…), or every open of it for
// a while, as a failing disk or a moment without free descriptors would, while every other open
// of the program goes on: for tests of what the program does after opens that failed, without a
// seam in the program.
//
// The test program's own `openat` stands in front of the C library's (the program's code is
// linked into it, so its calls reach this one first) and passes every other call on. Include
// this header from one source file of a test program only.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

namespace veldoran::testing {

struct FailingOpenTarget {
  std::mutex mutex;
  std::string name;  // the file's name (its last component); empty: none
  int error = 0;
  int left = 0;  // how many more opens fail
  // Until when every open fails, however many came before.
  std::chrono::steady_clock::time_point until{};
};

inline FailingOpenTarget& failing_open_target() {
  static FailingOpenTarget target;
  return target;
}

// While it lives, the next `count` opens of a file named as `file` (any folder) fail with `error`.
class FailingOpens {
 public:
  FailingOpens(const std::filesystem::path& file, int error, int count = 1) {
    auto& target = failing_open_target();
    const std::lock_guard lock(target.mutex);
    target.name = file.filename().string();
    target.error = error;
    target.left = count;
    target.until = {};
  }
  // Every open of a file named as `file` fails with `error` for `span` from now, as a disk that
  // answers again a moment after the program's start.
  FailingOpens(const std::filesystem::path& file, int error, std::chrono::milliseconds span) {
    auto& target = failing_open_target();
    const std::lock_guard lock(target.mutex);
    target.name = file.filename().string();
    target.error = error;
    target.left = 0;
    target.until = std::chrono::steady_clock::now() + span;
  }
  ~FailingOpens() {
    auto& target = failing_open_target();
    const std::lock_guard lock(target.mutex);
    target.name.clear();
    target.left = 0;
    target.until = {};
  }
  FailingOpens(const FailingOpens&) = delete;
  FailingOpens& operator=(const FailingOpens&) = delete;

  // How many of the failing opens have not come yet.
  int left() const {
    auto& target = failing_open_target();
    const std::lock_guard lock(target.mutex);
    return target.left;
  }
};

// True (errno set) when this open of `path` is one of the failing ones.
inline bool fails_now(const char* path) {
  auto& target = failing_open_target();
  const std::lock_guard lock(target.mutex);
  if (target.name.empty() || path == nullptr) return false;
  const bool counted = target.left > 0;
  if (!counted && std::chrono::steady_clock::now() >= target.until) return false;
  const char* slash = std::strrchr(path, '/');
  if (target.name != (slash != nullptr ? slash + 1 : path)) return false;
  if (counted) --target.left;
  errno = target.error;
  return true;
}

template <typename Fn>
Fn real_open(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace veldoran::testing

// Every name under which the C library opens a file by its path. The mode is read only when the
// call carries one.
#define VELDORAN_OPEN_MODE(mode)                                    \
  mode_t mode = 0;                                                  \
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) { \
    va_list args;                                                   \
    va_start(args, flags);                                          \
    mode = static_cast<mode_t>(va_arg(args, int));                  \
    va_end(args);                                                   \
  }
#define VELDORAN_FAILING_OPENAT(name)                                             \
  extern "C" int name(int dir, const char* path, int flags, ...) {                \
    VELDORAN_OPEN_MODE(mode)                                                      \
    if (veldoran::testing::fails_now(path)) return -1;                            \
    static const auto real =                                                      \
        veldoran::testing::real_open<int (*)(int, const char*, int, ...)>(#name); \
    return real(dir, path, flags, mode);                                          \
  }
#define VELDORAN_FAILING_OPEN(name)                                                               \
  extern "C" int name(const char* path, int flags, ...) {                                         \
    VELDORAN_OPEN_MODE(mode)                                                                      \
    if (veldoran::testing::fails_now(path)) return -1;                                            \
    static const auto real = veldoran::testing::real_open<int (*)(const char*, int, ...)>(#name); \
    return real(path, flags, mode);                                                               \
  }
VELDORAN_FAILING_OPENAT(openat)
VELDORAN_FAILING_OPENAT(openat64)
VELDORAN_FAILING_OPEN(open)
VELDORAN_FAILING_OPEN(open64)
#undef VELDORAN_FAILING_OPENAT
#undef VELDORAN_FAILING_OPEN
#undef VELDORAN_OPEN_MODE
