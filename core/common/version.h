// The launcher's one version constant and the names derived from it.
#pragma once

#include <string_view>

namespace veldoran::core {

inline constexpr std::string_view kLauncherVersion = "1.5.84";
// Sent as the User-Agent of requests to the maker's site.
inline constexpr std::string_view kUserAgent = "Veldoran-Launcher-Rust/1.5.84";
// Sent as the X-Veldoran-Launcher header.
inline constexpr std::string_view kLauncherHeader = "Veldoran-Launcher/1.5.84";

}  // namespace veldoran::core
