// Shortcuts as XDG desktop entries (".desktop" files): the launcher's entry in the
// applications menu and, when the user keeps one, on the desktop.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace veldoran::platform {

struct DesktopEntry {
  std::string name;
  std::filesystem::path target;
  std::filesystem::path working_dir;
  // Nothing: no icon.
  std::optional<std::filesystem::path> icon;
  std::string comment;
};

// The text of the entry. The program path is quoted by the desktop-entry rules (no shell is
// involved, but the launcher's menu splits the Exec line by them), so blanks, quotes, "$",
// "%" and backslashes in a path stay part of it.
std::string desktop_entry_text(const DesktopEntry& entry);

// Writes the entry whole (temporary file, rename), creating its folder; executable by the
// owner, as desktops want of a launcher on the desktop. Paths holding a line break are
// refused (EINVAL): they cannot be written in the format.
std::expected<void, std::error_code> write_desktop_entry(const std::filesystem::path& file,
                                                         const DesktopEntry& entry);

// $XDG_DATA_HOME/applications (else ~/.local/share/applications), or nothing.
std::optional<std::filesystem::path> applications_dir();
// The user's desktop folder: the profile folder + "Desktop".
std::optional<std::filesystem::path> desktop_dir();

}  // namespace veldoran::platform
