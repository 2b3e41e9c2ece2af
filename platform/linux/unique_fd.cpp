#include "platform/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace veldoran::platform {

namespace {

class NotRegularFile : public std::error_category {
 public:
  const char* name() const noexcept override { return "regular file"; }
  std::string message(int) const override { return "not a regular file"; }
};

std::unexpected<std::error_code> last_error() {
  return std::unexpected(std::error_code(errno, std::generic_category()));
}

}  // namespace

std::error_code not_a_regular_file() {
  static const NotRegularFile category;
  return {1, category};
}

std::expected<UniqueFd, std::error_code> open_regular(int dir, const char* name, int flags,
                                                      mode_t mode) {
  const bool follow = (flags & O_NOFOLLOW) == 0;
  struct stat before {};
  if (::fstatat(dir, name, &before, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(before.st_mode)) return std::unexpected(not_a_regular_file());
  } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
    return last_error();
  }
  UniqueFd fd(::openat(dir, name, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode));
  if (!fd.valid()) {
    // A link put at the name since the look (refused by O_NOFOLLOW), or a FIFO nobody reads
    // (refused to a writer by O_NONBLOCK).
    if (errno == ELOOP || errno == ENXIO) return std::unexpected(not_a_regular_file());
    return last_error();
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return last_error();
  if (!S_ISREG(opened.st_mode)) return std::unexpected(not_a_regular_file());
  if ((flags & O_NONBLOCK) == 0) {
    const int now = ::fcntl(fd.get(), F_GETFL);
    if (now == -1 || ::fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK) != 0) return last_error();
  }
  return fd;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  reset();
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<std::size_t, std::error_code> UniqueFd::read_some(char* buffer,
                                                                std::size_t size) const {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
}

}  // namespace veldoran::platform
