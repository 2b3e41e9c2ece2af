// An owned file descriptor: the one place a descriptor of the program is closed.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <system_error>
#include <utility>

namespace veldoran::platform {

// An owned file descriptor, closed when the owner lets it go.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset();
  // Gives the descriptor up to the caller, who closes it (to see what the close reports).
  int release() { return std::exchange(fd_, -1); }

  // Reads up to `size` bytes, retrying a read interrupted by a signal. Zero means the end of
  // the stream.
  std::expected<std::size_t, std::error_code> read_some(char* buffer, std::size_t size) const;

 private:
  int fd_ = -1;
};

// The error of `open_regular` for a name where anything but a regular file stands: "not a regular
// file".
std::error_code not_a_regular_file();

// Opens `name` (relative to the folder open as `dir`, or to the working folder with AT_FDCWD) as
// a regular file and as nothing else, never waiting on what stands there. A player's FIFO, a
// device, a socket or a folder at the name is refused with `not_a_regular_file()`: looked at
// before the open (opening a device can have effects of its own), and checked again on the open
// descriptor, which is opened with O_NONBLOCK so that a FIFO put there meanwhile cannot hold the
// open (or the first read or write) until a writer or a reader comes. The descriptor is handed
// over blocking again, as an ordinary file's.
//
// `flags` are open(2)'s; O_CLOEXEC and O_NOCTTY are added. With O_NOFOLLOW a link at the name is
// refused as not a regular file; without it a link to a regular file counts. With O_CREAT a
// missing file is made with `mode`. Any other failure is the system's.
std::expected<UniqueFd, std::error_code> open_regular(int dir, const char* name, int flags,
                                                      mode_t mode = 0);

}  // namespace veldoran::platform
