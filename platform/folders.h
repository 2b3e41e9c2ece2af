// Known folders. The environment variables the launcher has always used win when set (tests
// set them); otherwise the XDG folders of the user.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace veldoran::platform {

// APPDATA, else $XDG_CONFIG_HOME, else ~/.config; nothing when no home is known.
std::optional<std::filesystem::path> roaming_app_data();
// LOCALAPPDATA when set, else nothing (the caller decides the fallback).
std::optional<std::filesystem::path> local_app_data_env();
// LOCALAPPDATA, else $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> local_app_data();
// ProgramData when set, else nothing.
std::optional<std::filesystem::path> program_data_env();
// USERPROFILE, else HOME.
std::optional<std::filesystem::path> user_profile();
// Every folder that counts as the user's home: USERPROFILE, HOME and the account's home folder
// in the user database, those that are set, in that order.
std::vector<std::filesystem::path> home_folders();
// TEMP/TMP, else TMPDIR, else /tmp.
std::filesystem::path temp_dir();
// The running program's own file; nothing when the system cannot tell.
std::optional<std::filesystem::path> current_program_path();

}  // namespace veldoran::platform
