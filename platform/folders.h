// Known folders. The environment variables the launcher has always used win when set (tests
// set them); otherwise the XDG folders of the user.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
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
// The folders where the user keeps their own things (desktop, documents, downloads, music,
// pictures, public share, templates, videos), as $XDG_CONFIG_HOME/user-dirs.dirs names them
// (~/.config/user-dirs.dirs when XDG_CONFIG_HOME is not set), localised names included. A folder
// the file does not name, or every folder when there is no such file, is the usual English one
// under HOME ("Downloads"…). A folder that is HOME itself is left out: the home folder is
// guarded as such. Only a regular file is read; a FIFO or anything else there counts as no file.
std::vector<std::filesystem::path> user_folders();
// The same from the text of a user-dirs.dirs (nothing: no file) and the home folder. Lines
// are `XDG_<NAME>_DIR="$HOME/<path>"` or `XDG_<NAME>_DIR="/<path>"`, a backslash escaping the
// next character; comments, blank lines, unknown names and other values are ignored.
std::vector<std::filesystem::path> user_folders_from(std::optional<std::string_view> user_dirs,
                                                     const std::filesystem::path& home);
// The user's desktop folder: USERPROFILE + "Desktop" when USERPROFILE is set; else the one
// user-dirs.dirs names (read as for `user_folders`; localised on most desktops: "~/Рабочий стол"),
// which may be the home folder itself; else HOME + "Desktop", as xdg-user-dirs has it. Nothing
// when no home is known.
std::optional<std::filesystem::path> desktop_folder();
// The same from the text of a user-dirs.dirs (nothing: no file) and the home folder: the last
// `XDG_DESKTOP_DIR` line with a value of the forms above; other values are passed over.
std::optional<std::filesystem::path> desktop_folder_from(std::optional<std::string_view> user_dirs,
                                                         const std::filesystem::path& home);
// TEMP/TMP, else TMPDIR, else /tmp.
std::filesystem::path temp_dir();
// The running program's own file; nothing when the system cannot tell.
std::optional<std::filesystem::path> current_program_path();

}  // namespace veldoran::platform
