// What keeps launches and preparations from stepping on each other: at most one launch is
// prepared or running at a time (a second press of Play is refused from the first step on, not
// only once the first game has started), and one game folder is prepared by one caller at a
// time, so that two syncs never interleave their files.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace veldoran::core::mc {

// Held by a launch from its first step to its end; while held, no other launch may begin.
class LaunchSlot {
 public:
  // Nothing while another launch is being prepared or the started game still runs.
  static std::optional<LaunchSlot> try_acquire();
  LaunchSlot(LaunchSlot&& other) noexcept;
  LaunchSlot& operator=(LaunchSlot&& other) noexcept;
  ~LaunchSlot();

 private:
  LaunchSlot() = default;
  bool held_ = true;
};

// Exclusive use of one game folder (keyed by its absolute, normalised path) while it lives.
class GameFolderLock {
 public:
  explicit GameFolderLock(const std::filesystem::path& folder);
  GameFolderLock(GameFolderLock&&) noexcept = default;
  GameFolderLock& operator=(GameFolderLock&&) noexcept = default;

 private:
  std::shared_ptr<std::mutex> mutex_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace veldoran::core::mc
