// An owned file descriptor: the one place a descriptor of the program is closed.
#pragma once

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

}  // namespace veldoran::platform
