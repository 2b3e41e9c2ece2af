#include "core/minecraft/launch/running_game.h"

#include <mutex>

#include "platform/child_process.h"

namespace veldoran::core::mc {
namespace {

struct RunningGameSlot {
  std::mutex mutex;
  RunningGameInfo info;
  bool reaped = false;
};

RunningGameSlot& running_slot() {
  static RunningGameSlot slot;
  return slot;
}

struct LastCrashSlot {
  std::mutex mutex;
  std::optional<nlohmann::ordered_json> report;
};

LastCrashSlot& crash_slot() {
  static LastCrashSlot slot;
  return slot;
}

}  // namespace

void set_running_game(std::uint32_t pid) {
  auto& slot = running_slot();
  std::lock_guard lock(slot.mutex);
  slot.info = {true, pid};
  slot.reaped = false;
}

void clear_running_game() {
  auto& slot = running_slot();
  std::lock_guard lock(slot.mutex);
  slot.info = {};
  slot.reaped = false;
}

void clear_running_game(std::uint32_t pid) {
  auto& slot = running_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.info.present && slot.info.pid != pid) return;
  slot.info = {};
  slot.reaped = false;
}

void mark_running_game_reaped(std::uint32_t pid) {
  auto& slot = running_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.info.present && slot.info.pid == pid) slot.reaped = true;
}

RunningGameInfo running_game() {
  auto& slot = running_slot();
  std::lock_guard lock(slot.mutex);
  return slot.info;
}

bool check_game_running() {
  auto& slot = running_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.info.present || slot.reaped) return false;
  return platform::process_is_alive(static_cast<pid_t>(slot.info.pid));
}

void store_last_crash(nlohmann::ordered_json report) {
  auto& slot = crash_slot();
  std::lock_guard lock(slot.mutex);
  slot.report = std::move(report);
}

std::optional<nlohmann::ordered_json> last_crash() {
  auto& slot = crash_slot();
  std::lock_guard lock(slot.mutex);
  return slot.report;
}

}  // namespace veldoran::core::mc
