#include "core/presence/presence.h"

#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/common/maker_site.h"
#include "core/presence/discord_ipc.h"
#include "platform/discord_socket.h"

namespace veldoran::core::presence {
namespace {

constexpr std::size_t kMaxPresenceChars = 128;

std::uint64_t now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// Sleeps for `duration` or until a stop is requested; false when stopping.
bool sleep_or_stop(std::stop_token stop, std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

const char* art_name(ArtVariant art) {
  switch (art) {
    case ArtVariant::AssetKey:
      return "asset";
    case ArtVariant::LogoUrl:
      return "logo-url";
    case ArtVariant::None:
      break;
  }
  return "none";
}

// Pushes the record once; an error means the connection is no longer usable.
Result<void> push_presence(DiscordIpcClient& client, const PresenceState& state,
                           const PresenceConfig& config) {
  if (!client.peer_alive()) return fail(CoreError::io("discord closed the connection"));
  PresenceRecord record = state.snapshot();
  if (record.clear) return client.set_activity(config.pid, nullptr);

  std::optional<CoreError> last;
  for (std::size_t i = 0; i < std::size(kActivityLooks); ++i) {
    const auto& look = kActivityLooks[i];
    auto written = client.set_activity(config.pid, build_activity(record, look, config));
    if (written) {
      if (i + 1 == std::size(kActivityLooks)) {
        spdlog::warn("discord rpc: Discord rejected art assets — presence without icon");
      }
      return {};
    }
    spdlog::debug("discord set_activity try: error={} buttons={} image={}",
                  written.error().display(), look.buttons, art_name(look.art));
    last = written.error();
  }
  return fail(*last);
}

}  // namespace

PresenceState::PresenceState() {
  record_.details = "В лаунчере";
  record_.state = "Выбирает сервер";
  record_.start = now_seconds();
}

void PresenceState::set(std::string_view details, std::string_view state, bool in_game) {
  {
    std::lock_guard lock(mutex_);
    record_.details = first_chars(details, kMaxPresenceChars);
    record_.state = first_chars(state, kMaxPresenceChars);
    record_.start = now_seconds();
    record_.in_game = in_game;
    record_.clear = false;
  }
  dirty_.store(true);
}

void PresenceState::clear() {
  {
    std::lock_guard lock(mutex_);
    record_.clear = true;
  }
  dirty_.store(true);
}

PresenceRecord PresenceState::snapshot() const {
  std::lock_guard lock(mutex_);
  return record_;
}

std::string first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < max_chars && pos < text.size(); ++count) {
    auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t len = lead < 0x80           ? 1
                      : (lead >> 5) == 0x6  ? 2
                      : (lead >> 4) == 0xe  ? 3
                      : (lead >> 3) == 0x1e ? 4
                                            : 1;
    std::size_t end = pos + 1;
    while (end < pos + len && end < text.size() &&
           (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) {
      ++end;
    }
    pos = end;
  }
  return std::string(text.substr(0, pos));
}

PresenceConfig default_presence_config() {
  PresenceConfig config;
  config.site_base = std::string(kDefaultSiteUrl);
  config.candidates = [] {
    return platform::discord_socket_candidates(platform::discord_socket_bases());
  };
  config.pid = static_cast<std::uint32_t>(::getpid());
  return config;
}

nlohmann::ordered_json build_activity(const PresenceRecord& record, const ActivityLook& look,
                                      const PresenceConfig& config) {
  nlohmann::ordered_json activity;
  activity["state"] = record.state;
  activity["details"] = record.details;
  activity["timestamps"] = {{"start", record.start}};
  if (look.art != ArtVariant::None) {
    std::string image = look.art == ArtVariant::AssetKey
                            ? std::string(kArtAssetKey)
                            : config.site_base + "/assets/icons/logo.png";
    nlohmann::ordered_json assets = {{"large_image", image}, {"large_text", "Veldoran"}};
    if (record.in_game) {
      assets["small_image"] = image;
      assets["small_text"] = "Minecraft";
    }
    activity["assets"] = std::move(assets);
  }
  if (look.buttons) {
    activity["buttons"] = nlohmann::ordered_json::array({
        {{"label", "Сайт"}, {"url", config.site_base + "/?from=discord"}},
        {{"label", "Discord"}, {"url", config.invite_url}},
    });
  }
  activity["type"] = 0;
  return activity;
}

void run_discord_rpc_worker(std::shared_ptr<PresenceState> state, const PresenceConfig& config,
                            std::stop_token stop) {
  spdlog::info("discord rpc worker started");
  while (!stop.stop_requested()) {
    auto candidates =
        config.candidates ? config.candidates() : std::vector<std::filesystem::path>{};
    auto connected = DiscordIpcClient::connect(candidates, config.client_id, config.io_timeout);
    if (!connected) {
      spdlog::debug("discord rpc connect failed: error={}", connected.error().display());
      if (!sleep_or_stop(stop, config.reconnect_delay)) return;
      continue;
    }
    DiscordIpcClient client = std::move(*connected);
    spdlog::info("discord rpc connected");
    state->mark_dirty();
    auto last_push = std::chrono::steady_clock::now() - std::chrono::seconds(60);

    for (;;) {
      if (stop.stop_requested()) {
        // A stop after a clear (the launcher quitting) still removes the activity from the
        // player's profile instead of leaving "В лаунчере" behind.
        if (state->take_dirty() && state->snapshot().clear)
          (void)push_presence(client, *state, config);
        (void)client.close();
        return;
      }
      // A closed peer is noticed at once (a cheap look without waiting), not only at the next
      // push, so that a restarted Discord gets the presence back within one reconnect delay.
      bool peer_gone = !client.peer_alive();
      bool changed = peer_gone || state->take_dirty();
      auto now = std::chrono::steady_clock::now();
      if (changed || now - last_push >= config.refresh) {
        auto pushed = push_presence(client, *state, config);
        if (!pushed) {
          spdlog::warn("discord rpc push failed — reconnect: error={}", pushed.error().display());
          (void)client.close();
          if (!sleep_or_stop(stop, config.reconnect_delay)) return;
          break;
        }
        last_push = std::chrono::steady_clock::now();
      }
      if (!sleep_or_stop(stop, config.tick)) continue;  // the stop is handled above
    }
  }
}

std::shared_ptr<PresenceState> presence_state() {
  static const auto state = std::make_shared<PresenceState>();
  return state;
}

namespace {

// The process-wide worker. Once stopped it is not started again: the process is ending.
struct RpcWorker {
  std::mutex mutex;
  std::jthread thread;
  bool stopped = false;
};

RpcWorker& rpc_worker() {
  static RpcWorker worker;
  return worker;
}

}  // namespace

void ensure_discord_rpc_started() {
  RpcWorker& worker = rpc_worker();
  std::lock_guard lock(worker.mutex);
  if (worker.thread.joinable() || worker.stopped) return;
  try {
    worker.thread = std::jthread([state = presence_state()](std::stop_token stop) {
      // The kernel keeps at most 15 bytes of a thread name.
      pthread_setname_np(pthread_self(), "veldoran-rpc");
      run_discord_rpc_worker(state, default_presence_config(), stop);
    });
  } catch (const std::exception&) {
    // Presence stays off for the life of the process.
    worker.stopped = true;
  }
}

void stop_discord_rpc() {
  presence_state()->clear();
  std::jthread thread;
  {
    RpcWorker& worker = rpc_worker();
    std::lock_guard lock(worker.mutex);
    worker.stopped = true;
    thread = std::move(worker.thread);
  }
  if (!thread.joinable()) return;
  thread.request_stop();
  thread.join();
}

void set_presence(std::string_view details, std::string_view state, bool in_game) {
  ensure_discord_rpc_started();
  presence_state()->set(details, state, in_game);
}

void clear_presence() {
  ensure_discord_rpc_started();
  presence_state()->clear();
}

}  // namespace veldoran::core::presence
