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
//
// Where the file system refuses a folder the lock (an NFS home: platform/file_lock.h), the holder
// goes on without one rather than never installing or removing anything there, and says so in
// its log (`unlocked_note`): the programs are then kept apart only by how rarely they meet.
//
// The lock is never held across a question to the player (a window waiting for a choice keeps
// every other program of ours waiting for as long as it stays open), and nothing on the
// launcher's main thread waits for it: there it is tried once (a wait of zero), and the step that
// needed it is left for later.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/common/error.h"
#include "platform/file_lock.h"

namespace veldoran::core::update {

inline constexpr std::string_view kRootBusyText =
    "папка установки занята другой программой лаунчера";

class RootLock {
 public:
  // Takes the lock on the folder `root` (a real folder, not a link), waiting up to `wait` for its
  // holder (zero: one try). A thread that already holds it gets a share of its own lock at once,
  // released with the outer one. A lock belongs to the thread that took it. Where the file system
  // refuses the lock, the result holds none (`exclusive` false).
  // Errors: Message `kRootBusyText` when another holder kept it that long, or when the folder was
  // removed or replaced while this one waited (what the other program did decides; this one then
  // changes nothing); io errors of opening the folder (missing, a link, not a folder).
  static Result<RootLock> acquire(const std::filesystem::path& root,
                                  std::chrono::milliseconds wait);

  // False when the file system refused the lock (a share tells of its outer lock).
  bool exclusive() const { return refusal_.value() == 0; }

  // The line a run logs when it goes on without the lock: "root lock refused by the file system
  // (<reason>); going on without it: <root>"; nothing when the lock is held.
  std::optional<std::string> unlocked_note() const;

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
  RootLock(std::optional<platform::FileLock> lock, bool outer, Key key, std::error_code refusal,
           std::filesystem::path root)
      : lock_(std::move(lock)),
        outer_(outer),
        key_(key),
        refusal_(refusal),
        root_(std::move(root)) {}

  // Set for the outer lock of a thread, unless the file system refused it; a share holds nothing.
  std::optional<platform::FileLock> lock_;
  // The thread's outer lock (held or refused), which a share leaves in place.
  bool outer_;
  Key key_;
  // Why the file system refused the lock; zero when it is held.
  std::error_code refusal_;
  std::filesystem::path root_;
};

}  // namespace veldoran::core::update
