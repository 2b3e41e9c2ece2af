// One program at a time changes an install root. A deployment (`Update`'s flows, the launcher's own
// install and update) and a removal (`Uninstall`) each hold the root lock for their whole length:
// a removal never wipes names a deployment has claimed and is still staging, and a deployment never
// writes into a root that a removal is emptying. The one that comes second waits a bounded time,
// then says the folder is busy and changes nothing.
//
// The lock is an flock on the root folder's own descriptor, so it needs no entry of its own in the
// root. The record's changes take the same lock (install_record.h) for each read-modify-write: a
// thread that holds the root lock changes the record without taking it again; any other thread or
// program waits for it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/common/error.h"
#include "platform/file_lock.h"

namespace veldoran::core::update {

inline constexpr std::string_view kRootBusyText =
    "папка установки занята другой программой лаунчера";

class RootLock {
 public:
  // Takes the lock on the folder `root` (a real folder, not a link), waiting up to `wait` for its
  // holder. A thread that already holds it gets a share of its own lock at once, released with the
  // outer one. A lock belongs to the thread that took it.
  // Errors: Message `kRootBusyText` when another holder kept it that long, or when the folder was
  // removed or replaced while this one waited (what the other program did decides; this one then
  // changes nothing); io errors of opening the folder (missing, a link, not a folder).
  static Result<RootLock> acquire(const std::filesystem::path& root,
                                  std::chrono::milliseconds wait);

  RootLock(RootLock&& other) noexcept;
  RootLock& operator=(RootLock&&) = delete;
  RootLock(const RootLock&) = delete;
  RootLock& operator=(const RootLock&) = delete;
  ~RootLock();

 private:
  struct Key {
    dev_t device;
    ino_t inode;
  };
  RootLock(std::optional<platform::FileLock> lock, Key key) : lock_(std::move(lock)), key_(key) {}

  // Set for the outer lock of a thread; a share holds nothing.
  std::optional<platform::FileLock> lock_;
  Key key_;
};

}  // namespace veldoran::core::update
