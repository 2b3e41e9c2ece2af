// An advisory lock between processes (flock) on a lock file, held for the life of the object.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <system_error>

#include "platform/unique_fd.h"

namespace veldoran::platform {

class FileLock {
 public:
  // Takes the exclusive lock on `path` (created when missing, never through a link), trying
  // again until `wait` has passed; EWOULDBLOCK when another holder kept it that long.
  static std::expected<FileLock, std::error_code> acquire(const std::filesystem::path& path,
                                                          std::chrono::milliseconds wait);

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace veldoran::platform
