#include "launcher/exit_cleanup.h"

#include <atomic>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/presence/presence.h"
#include "launcher/app_state.h"
#include "launcher/social_services.h"

namespace veldoran::launcher {
namespace {

std::atomic<bool> quitting{false};

}  // namespace

bool is_quitting() {
  return quitting.load();
}

void exit_cleanup(AppState& state, platform::Shell& shell) {
  if (quitting.exchange(true)) return;
  spdlog::info("launcher quitting");
  // The Discord worker may wait on its socket for a while: it says goodbye while the other
  // threads are stopped.
  std::jthread presence([] { core::presence::stop_discord_rpc(); });
  const auto late = state.background->stop_all(kExitThreadLimit);
  presence.join();
  if (!late.empty()) spdlog::warn("quitting with threads still running count={}", late.size());
  if (state.social_services) state.social_services->stop();
  state.tray_badge->set(nullptr);
  state.tray.icon.reset();
  shell.exit_application();
}

void delayed_exit(AppState& state, platform::Shell& shell) {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  shell.post_to_main([&state, &shell] { exit_cleanup(state, shell); });
}

}  // namespace veldoran::launcher
