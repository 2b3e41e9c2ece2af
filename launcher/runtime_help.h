// The texts of the two start-up boxes that tell the player what the window needs. On Linux the
// window is WebKitGTK, so they name its Debian package and the project's page; the Windows
// runtime's download page would only send a Linux player to a program that cannot help.
#pragma once

#include <filesystem>
#include <string>

namespace veldoran::launcher {

// The package that carries the WebKitGTK runtime the window is built on.
inline constexpr const char* kWebKitPackage = "libwebkit2gtk-4.1-0";

// Caption of the box shown when the web-view runtime is missing.
inline constexpr const char* kMissingRuntimeCaption = "Veldoran — нужен WebKitGTK";

// Body of that box: what is missing, the package to install and where to read more.
std::string missing_runtime_text();

// Body of the box shown when building the window failed: the error, the same hint, and the
// start-up log to send along.
std::string build_failed_text(const std::string& error, const std::filesystem::path& log);

}  // namespace veldoran::launcher
