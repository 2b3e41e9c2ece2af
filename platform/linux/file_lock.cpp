#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

namespace veldoran::platform {

std::expected<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& path,
                                                           std::chrono::milliseconds wait) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::unexpected(std::error_code(errno, std::generic_category()));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error != EWOULDBLOCK && error != EINTR) {
      return std::unexpected(std::error_code(error, std::generic_category()));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(std::error_code(EWOULDBLOCK, std::generic_category()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return FileLock(std::move(fd));
}

}  // namespace veldoran::platform
