#include "core/update/root_lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace veldoran::core::update {

namespace fs = std::filesystem;

namespace {

struct Held {
  dev_t device;
  ino_t inode;
};

// The roots whose lock this thread holds: an flock taken again through a second descriptor would
// wait for the thread's own lock.
thread_local std::vector<Held> held_roots;

bool held_here(dev_t device, ino_t inode) {
  return std::any_of(held_roots.begin(), held_roots.end(), [&](const Held& held) {
    return held.device == device && held.inode == inode;
  });
}

CoreError busy() {
  return CoreError::message(std::string(kRootBusyText));
}

}  // namespace

Result<RootLock> RootLock::acquire(const fs::path& root, std::chrono::milliseconds wait) {
  struct stat named {};
  if (::lstat(root.c_str(), &named) != 0) return fail(CoreError::io_from_errno());
  if (!S_ISDIR(named.st_mode)) {
    return fail(CoreError::io(std::make_error_code(S_ISLNK(named.st_mode)
                                                       ? std::errc::too_many_symbolic_link_levels
                                                       : std::errc::not_a_directory)));
  }
  if (held_here(named.st_dev, named.st_ino)) {
    return RootLock(std::nullopt, {named.st_dev, named.st_ino});
  }
  auto lock = platform::FileLock::acquire_folder(root, wait);
  if (!lock) {
    if (lock.error() == std::errc::operation_would_block) return fail(busy());
    return fail(CoreError::io(lock.error()));
  }
  struct stat locked {};
  if (::fstat(lock->descriptor(), &locked) != 0) return fail(CoreError::io_from_errno());
  // While this one waited, the holder may have removed the folder (a removal that emptied it), or
  // put another in its place: the lock then guards nothing at that path.
  struct stat now {};
  if (::lstat(root.c_str(), &now) != 0 || now.st_dev != locked.st_dev ||
      now.st_ino != locked.st_ino || locked.st_nlink == 0) {
    return fail(busy());
  }
  held_roots.push_back({locked.st_dev, locked.st_ino});
  return RootLock(std::move(*lock), {locked.st_dev, locked.st_ino});
}

RootLock::RootLock(RootLock&& other) noexcept
    : lock_(std::exchange(other.lock_, std::nullopt)), key_(other.key_) {}

RootLock::~RootLock() {
  if (!lock_) return;
  const auto it = std::find_if(held_roots.begin(), held_roots.end(), [&](const Held& held) {
    return held.device == key_.device && held.inode == key_.inode;
  });
  if (it != held_roots.end()) held_roots.erase(it);
}

}  // namespace veldoran::core::update
