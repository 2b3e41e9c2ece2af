/*
 * Reports the launcher's activity to the site. `ping_launcher_active` reads the settings, does
 * nothing when signed out, and otherwise POSTs the focused flag once over a site call.
 * `LauncherActivePinger` runs that same ping on its own thread, with one client kept for the whole
 * run. `start` spawns the thread; `stop` and the destructor request a stop and join it.
 */
#include "core/social/activity_ping.h"

#include <pthread.h>

#include <system_error>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "core/net/sleeper.h"
#include "core/settings/settings.h"
#include "core/site/api_client.h"

namespace veldoran::core {

Result<void> ping_launcher_active(const std::filesystem::path& settings_path, bool focused,
                                  std::shared_ptr<http::Client> client) {
  auto settings = load_settings_for_site(settings_path);
  if (!settings) return fail(settings.error());
  // An empty cookie means signed out: success, and no client or request is made.
  if (settings->session_cookie.empty()) return {};
  auto call = open_site_call(std::move(*settings), std::move(client));
  if (!call) return fail(call.error());
  auto answer = call->send("POST", "/api/launcher/active", nlohmann::json{{"focused", focused}});
  if (!answer) return fail(answer.error());
  return {};
}

LauncherActivePinger::LauncherActivePinger(Options options) : options_(std::move(options)) {}

LauncherActivePinger::~LauncherActivePinger() {
  stop();
}

bool LauncherActivePinger::start() {
  // A thread that is already running makes this a no-op that still reports success.
  if (thread_.joinable()) return true;
  try {
    thread_ = std::jthread([this](std::stop_token stop) {
      // "veldoran-launcher-active" does not fit the kernel's 15 bytes.
      pthread_setname_np(pthread_self(), "veldoran-active");
      run(std::move(stop));
    });
  } catch (const std::system_error& e) {
    spdlog::error("launcher-active: spawn failed error={}", e.what());
    return false;
  }
  return true;
}

void LauncherActivePinger::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void LauncherActivePinger::run(std::stop_token stop) {
  // The background reports always send focused=false. The first goes out before any wait; each
  // later one follows an interval.
  const std::shared_ptr<http::Client> client = kept_http_client();
  if (auto sent = ping_launcher_active(options_.settings_path, false, client); !sent) {
    spdlog::debug("launcher-active first ping error={}", sent.error().display());
  }
  while (!wait_unless_stopped(stop, options_.interval)) {
    if (auto sent = ping_launcher_active(options_.settings_path, false, client); !sent) {
      spdlog::debug("launcher-active ping error={}", sent.error().display());
    }
  }
}

}  // namespace veldoran::core
