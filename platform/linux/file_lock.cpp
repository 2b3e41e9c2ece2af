#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

namespace veldoran::platform {

namespace {

// Locks `fd` exclusively, polling until `wait` has passed.
std::expected<void, std::error_code> lock_within(int fd, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error != EWOULDBLOCK && error != EINTR) {
      return std::unexpected(std::error_code(error, std::generic_category()));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(std::error_code(EWOULDBLOCK, std::generic_category()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

}  // namespace

std::expected<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& path,
                                                           std::chrono::milliseconds wait) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::unexpected(std::error_code(errno, std::generic_category()));
  if (auto locked = lock_within(fd.get(), wait); !locked) return std::unexpected(locked.error());
  return FileLock(std::move(fd));
}

std::expected<FileLock, std::error_code> FileLock::acquire_folder(const std::filesystem::path& path,
                                                                  std::chrono::milliseconds wait) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(std::error_code(errno, std::generic_category()));
  if (auto locked = lock_within(fd.get(), wait); !locked) return std::unexpected(locked.error());
  return FileLock(std::move(fd));
}

bool FileLock::refused_by_file_system(std::error_code error) {
  if (error.category() != std::generic_category() && error.category() != std::system_category()) {
    return false;
  }
  switch (error.value()) {
    case EBADF:
    case ENOLCK:
    case EOPNOTSUPP:
    case EINVAL:
      return true;
    default:
      return false;
  }
}

}  // namespace veldoran::platform
