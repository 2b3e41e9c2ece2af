#include "core/common/fs_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

namespace veldoran::core {
namespace {

// A name nobody else in the folder uses: the target's name, the process id and random bits.
std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".%d.%016llx.tmp", static_cast<int>(::getpid()),
                static_cast<unsigned long long>(rng()));
  auto name = path.filename().string();
  if (!name.empty() && name.front() != '.') name.insert(0, ".");
  return path.parent_path() / (name + suffix);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result (a deferred write error can surface here).
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

Result<void> write_all(int fd, std::string_view contents) {
  const char* p = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io_from_errno());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view contents,
                               const AtomicWriteOptions& options) {
  const auto parent = path.parent_path();
  if (options.create_parents && !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(CoreError::io(ec));
  }
  const auto temp = temporary_sibling(path);
  const mode_t mode = options.mode.value_or(0666);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) return fail(CoreError::io_from_errno());

  auto discard = [&temp](CoreError error) -> Result<void> {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return fail(std::move(error));
  };
  // An explicit mode is exact: the umask must not widen or narrow it.
  if (options.mode && ::fchmod(fd.get(), *options.mode) != 0) {
    return discard(CoreError::io_from_errno());
  }
  if (auto written = write_all(fd.get(), contents); !written) return discard(written.error());
  if (options.sync && ::fsync(fd.get()) != 0) return discard(CoreError::io_from_errno());
  if (fd.close() != 0) return discard(CoreError::io_from_errno());
  if (::rename(temp.c_str(), path.c_str()) != 0) return discard(CoreError::io_from_errno());
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(CoreError::io_from_errno());
  std::string text;
  std::array<char, 16384> buffer;
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io_from_errno());
    }
    if (n == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace veldoran::core
