// An advisory lock between processes (flock), held for the life of the object: on a lock file,
// or on a folder itself (its own descriptor), which needs no entry of its own in that folder.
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

  // Takes the exclusive lock on the folder `path` itself (opened as a folder, never through a
  // link), trying again until `wait` has passed; EWOULDBLOCK when another holder kept it that
  // long. Locks on one folder exclude each other across processes and across two objects of
  // one process alike.
  static std::expected<FileLock, std::error_code> acquire_folder(const std::filesystem::path& path,
                                                                 std::chrono::milliseconds wait);

  // The locked file or folder, open for as long as the lock is held.
  int descriptor() const { return fd_.get(); }

  // True for an error of a file system that refuses the lock outright, however long one waits:
  // an NFS mount emulates flock with byte-range locks, and an exclusive one needs a descriptor
  // open for writing, which a folder never has (EBADF); ENOLCK, EOPNOTSUPP and EINVAL where the
  // file system has no locks at all.
  static bool refused_by_file_system(std::error_code error);

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace veldoran::platform
