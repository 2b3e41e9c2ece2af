#include "core/minecraft/launch/launch_guard.h"

#include <atomic>
#include <map>
#include <string>
#include <utility>

#include "core/minecraft/launch/running_game.h"

namespace veldoran::core::mc {
namespace {

std::atomic<bool>& launch_in_progress() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::shared_ptr<std::mutex> folder_mutex(const std::filesystem::path& folder) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::weak_ptr<std::mutex>> registry;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(folder, ec);
  const std::string key = (ec ? folder : absolute).lexically_normal().string();
  std::lock_guard lock(registry_mutex);
  std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = registry[key];
  auto mutex = slot.lock();
  if (!mutex) {
    mutex = std::make_shared<std::mutex>();
    slot = mutex;
  }
  return mutex;
}

}  // namespace

std::optional<LaunchSlot> LaunchSlot::try_acquire() {
  bool expected = false;
  if (!launch_in_progress().compare_exchange_strong(expected, true)) return std::nullopt;
  if (check_game_running()) {
    launch_in_progress().store(false);
    return std::nullopt;
  }
  return LaunchSlot();
}

LaunchSlot::LaunchSlot(LaunchSlot&& other) noexcept : held_(std::exchange(other.held_, false)) {}

LaunchSlot& LaunchSlot::operator=(LaunchSlot&& other) noexcept {
  if (this != &other) {
    if (held_) launch_in_progress().store(false);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

LaunchSlot::~LaunchSlot() {
  if (held_) launch_in_progress().store(false);
}

GameFolderLock::GameFolderLock(const std::filesystem::path& folder)
    : mutex_(folder_mutex(folder)), lock_(*mutex_) {}

}  // namespace veldoran::core::mc
