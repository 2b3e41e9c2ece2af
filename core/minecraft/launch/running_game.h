// The process-wide slots around the one game the launcher started: whether it is present
// and its pid (`RunningGame`), and the closing report of the last failed run (`LastCrash`).
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace veldoran::core::mc {

struct RunningGameInfo {
  bool present = false;
  std::uint32_t pid = 0;
};

// Set by the game start, cleared by the exit watch; a second start overwrites the first.
void set_running_game(std::uint32_t pid);
void clear_running_game();
// Clears the slot only while it still holds `pid`: a game started after it keeps its entry.
void clear_running_game(std::uint32_t pid);
// Called by the exit watch the moment it has reaped `pid`: from then on the game counts as
// gone, even before the slot is cleared (the reaped pid may be handed to another process).
void mark_running_game_reaped(std::uint32_t pid);
RunningGameInfo running_game();

// True while the started game's process is alive. Holds the slot's lock for the whole check.
// A process that has ended but is not yet reaped by the exit watch counts as gone; a game
// found gone is not cleared here (the exit watch does that).
bool check_game_running();

// The copy of the last "launch-closed" report with a non-zero code; never cleared.
void store_last_crash(nlohmann::ordered_json report);
std::optional<nlohmann::ordered_json> last_crash();

}  // namespace veldoran::core::mc
