// Opening a URL, file or folder with the user's default handler. The opener ("xdg-open",
// else "gio open") is started by argv, never through a shell, and waited for; success means
// that it ended with exit status 0, not that anything was shown. An opener still running
// after a grace time of 10 s (one that waits for the browser) counts as a success.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace veldoran::platform {

// Hands `target` unchanged to the opener. Errors: "Launcher {opener} failed with {status}"
// when it ends otherwise, or the system's text when no opener can be started.
std::expected<void, std::string> open_with_default_handler(
    std::string_view target, std::chrono::milliseconds grace = std::chrono::seconds(10));

}  // namespace veldoran::platform
