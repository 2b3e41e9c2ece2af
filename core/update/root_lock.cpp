#include "core/update/root_lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace veldoran::core::update {

namespace fs = std::filesystem;

namespace {

struct Held {
  dev_t device;
  ino_t inode;
  // Why the file system refused the lock; zero when it is held.
  std::error_code refusal;
};

// The roots whose lock this thread holds: an flock taken again through a second descriptor would
// wait for the thread's own lock.
thread_local std::vector<Held> held_roots;

std::vector<Held>::iterator find_held(dev_t device, ino_t inode) {
  return std::find_if(held_roots.begin(), held_roots.end(), [&](const Held& held) {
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
  const Key named_key{named.st_dev, named.st_ino};
  if (const auto held = find_held(named.st_dev, named.st_ino); held != held_roots.end()) {
    return RootLock(std::nullopt, false, named_key, held->refusal, root);
  }
  auto lock = platform::FileLock::acquire_folder(root, wait);
  if (!lock) {
    if (lock.error() == std::errc::operation_would_block) return fail(busy());
    if (!platform::FileLock::refused_by_file_system(lock.error())) {
      return fail(CoreError::io(lock.error()));
    }
    // Nothing was waited for: the folder looked at above is the one worked in.
    held_roots.push_back({named.st_dev, named.st_ino, lock.error()});
    return RootLock(std::nullopt, true, named_key, lock.error(), root);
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
  held_roots.push_back({locked.st_dev, locked.st_ino, {}});
  return RootLock(std::move(*lock), true, {locked.st_dev, locked.st_ino}, {}, root);
}

RootLock::RootLock(RootLock&& other) noexcept
    : lock_(std::exchange(other.lock_, std::nullopt)),
      outer_(std::exchange(other.outer_, false)),
      key_(other.key_),
      refusal_(other.refusal_),
      root_(std::move(other.root_)) {}

RootLock::~RootLock() {
  if (!outer_) return;
  if (const auto it = find_held(key_.device, key_.inode); it != held_roots.end()) {
    held_roots.erase(it);
  }
}

std::optional<std::string> RootLock::unlocked_note() const {
  if (exclusive()) return std::nullopt;
  return fmt::format("root lock refused by the file system ({}); going on without it: {}",
                     refusal_.message(), root_.string());
}

}  // namespace veldoran::core::update
