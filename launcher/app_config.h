// The fixed description of the launcher that the shell needs before it opens a window:
// identity, the main window, the page's content security policy and its files.
#pragma once

#include <string>
#include <string_view>

#include "platform/linux/gui/gtk_shell.h"

namespace veldoran::launcher {

inline constexpr std::string_view kAppId = "net.veldoran.Launcher";
inline constexpr std::string_view kProductName = "Veldoran";
// The skin-head image service the page shows avatars from.
inline constexpr std::string_view kSkinHeadOrigin = "https://mc-heads.net";
// The page's logo doubles as the window's icon.
inline constexpr std::string_view kWindowIconPath = "/logo.png";

// The page's content security policy, directive by directive.
std::string content_security_policy();

// The shell configuration without its handlers: window, policy and the embedded files.
platform::ShellConfig build_app_context();

}  // namespace veldoran::launcher
