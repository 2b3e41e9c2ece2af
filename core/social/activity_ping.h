// Tells the site that the launcher runs and whether its window has the player's attention:
// the page's `report_launcher_active` (focused) and a background thread that reports
// "not focused" every 45 seconds for as long as the launcher runs. The thread keeps one HTTP
// client, so its reports reuse the connection while the site keeps it open.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "core/common/error.h"
#include "core/net/http.h"

namespace veldoran::core {

// POST "/api/launcher/active" {focused} once, with the session. Signed out: success without a
// request. Any HTTP answer is success; a transport failure (or no client) is an error, and so is
// a settings file that cannot be read (`load_settings_for_site`), which sends nothing. Over
// `client` when one is given (the background reporter's own), else over a new one.
Result<void> ping_launcher_active(const std::filesystem::path& settings_path, bool focused,
                                  std::shared_ptr<http::Client> client = nullptr);

// The background reporter, "veldoran-launcher-active" in the logs. The first report goes out at
// once, each next one `interval` after the previous one ended.
class LauncherActivePinger {
 public:
  struct Options {
    std::filesystem::path settings_path;
    std::chrono::milliseconds interval{45000};
  };

  explicit LauncherActivePinger(Options options);
  ~LauncherActivePinger();
  LauncherActivePinger(const LauncherActivePinger&) = delete;
  LauncherActivePinger& operator=(const LauncherActivePinger&) = delete;

  bool start();
  void stop();
  // The report loop itself, for a thread that someone else owns.
  void run(std::stop_token stop);

 private:
  Options options_;
  std::jthread thread_;
};

}  // namespace veldoran::core
