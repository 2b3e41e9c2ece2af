// Discord rich presence: one process-wide record of what the player is doing, changed from
// any thread, and one background worker that owns the connection to the local Discord
// application and pushes the record when it changed and every 15 seconds. Discord problems
// are log lines only; nothing here fails the launcher.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace veldoran::core::presence {

// The Discord application registered for the launcher.
inline constexpr std::string_view kDiscordClientId = "1318274602934571104";
inline constexpr std::string_view kDiscordInviteUrl = "https://discord.gg/veldoran";
inline constexpr std::string_view kArtAssetKey = "fav-icon-512";

struct PresenceRecord {
  std::string details;
  std::string state;
  // Seconds since the Unix epoch; 0 when the clock cannot be read.
  std::uint64_t start = 0;
  bool in_game = false;
  // Remove the activity instead of showing one.
  bool clear = false;
};

class PresenceState {
 public:
  // details "В лаунчере", state "Выбирает сервер", start now, changed.
  PresenceState();

  // Keeps the first 128 characters of each text, restarts the elapsed-time counter, and
  // marks the record changed.
  void set(std::string_view details, std::string_view state, bool in_game);
  // Asks for the activity to be removed (until the next `set`).
  void clear();
  PresenceRecord snapshot() const;
  // Reads and resets the change flag in one step.
  bool take_dirty() { return dirty_.exchange(false); }
  void mark_dirty() { dirty_.store(true); }

 private:
  mutable std::mutex mutex_;
  PresenceRecord record_;
  std::atomic<bool> dirty_{true};
};

// The first `max_chars` UTF-8 characters of `text` (bytes of a broken sequence count as one
// character each).
std::string first_chars(std::string_view text, std::size_t max_chars);

enum class ArtVariant { AssetKey, LogoUrl, None };

struct ActivityLook {
  bool buttons;
  ArtVariant art;
};

// The five looks tried in order until one is written.
inline constexpr ActivityLook kActivityLooks[] = {
    {true, ArtVariant::AssetKey}, {true, ArtVariant::LogoUrl}, {false, ArtVariant::AssetKey},
    {false, ArtVariant::LogoUrl}, {false, ArtVariant::None},
};

struct PresenceConfig {
  std::string client_id{kDiscordClientId};
  // The maker's site base, without a trailing "/".
  std::string site_base;
  std::string invite_url{kDiscordInviteUrl};
  // The sockets to try, asked afresh on every connection attempt.
  std::function<std::vector<std::filesystem::path>()> candidates;
  std::chrono::milliseconds tick{500};
  std::chrono::milliseconds refresh{15'000};
  std::chrono::milliseconds reconnect_delay{8'000};
  std::chrono::milliseconds io_timeout{3'000};
  // The pid announced with every activity.
  std::uint32_t pid = 0;
};

// The configuration of the process-wide worker: the real socket places, the maker's site.
PresenceConfig default_presence_config();

// The activity object for one look of the record (never called for a cleared record).
nlohmann::ordered_json build_activity(const PresenceRecord& record, const ActivityLook& look,
                                      const PresenceConfig& config);

// The worker loop: connect (retrying), push, reconnect after a failed push; returns when
// `stop` is requested (the process-wide worker is never stopped).
void run_discord_rpc_worker(std::shared_ptr<PresenceState> state, const PresenceConfig& config,
                            std::stop_token stop);

// The process-wide record, created on first use.
std::shared_ptr<PresenceState> presence_state();
// Starts the worker thread "veldoran-discord-rpc" once per process; later calls do nothing.
void ensure_discord_rpc_started();
// For the launcher's exit: clears the activity, lets a connected worker push that clear, then
// stops the worker and waits for it (bounded by the connection's I/O timeout). The worker is
// not started again afterwards.
void stop_discord_rpc();
// Starts the worker if needed and stores the texts.
void set_presence(std::string_view details, std::string_view state, bool in_game);
// Starts the worker if needed and asks for the activity to be removed.
void clear_presence();

}  // namespace veldoran::core::presence
