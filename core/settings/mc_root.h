// The game folder (the Minecraft root): the shared default and the rule that picks the
// folder in use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/layout.h"

namespace veldoran::core {

// ProgramData (read on every call) + "Veldoran" + "minecraft". Without that variable: the folder
// the install root has always held (install root + "Veldoran" + "minecraft") when it is there,
// so a player's existing folder stays in use; otherwise "veldoran-minecraft" beside the install
// root, so that nothing that removes or rebuilds the install root can reach the player's worlds.
std::filesystem::path default_mc_root(const LauncherLayout& layout);

// Every place the default game folder has (ProgramData's when set, the one inside the install
// root and the one beside it), whether or not it exists now: for code that must never remove
// one of them.
std::vector<std::filesystem::path> default_mc_root_places(const LauncherLayout& layout);

// The stored `mcRoot` unchanged (spaces included) when it is not blank, else the default.
std::filesystem::path effective_mc_root(std::string_view stored, const LauncherLayout& layout);

// The `mcRoot` text of the settings file as it stands, when it is a string that is not blank.
// The file is only read: no defaults, repairs or writes, and the session is not opened.
// Nothing when the file is missing, unreadable or not JSON.
std::optional<std::string> stored_mc_root(const std::filesystem::path& settings_path);

// A path as text for the page; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace veldoran::core
