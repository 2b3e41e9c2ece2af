// The game folder (the Minecraft root): the shared default and the rule that picks the
// folder in use. Neither looks at the disk.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/settings/layout.h"

namespace veldoran::core {

// ProgramData (read on every call) + "Veldoran" + "minecraft"; without that variable the
// install root takes its place.
std::filesystem::path default_mc_root(const LauncherLayout& layout);

// The stored `mcRoot` unchanged (spaces included) when it is not blank, else the default.
std::filesystem::path effective_mc_root(std::string_view stored, const LauncherLayout& layout);

// A path as text for the page; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace veldoran::core
