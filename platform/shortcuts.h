// Launcher shortcuts as XDG desktop entries (".desktop" files) and the icon they name,
// installed in the user's hicolor icon theme.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veldoran::platform {

struct Shortcut {
  // The entry file, e.g. ~/.local/share/applications/Veldoran.desktop.
  std::filesystem::path file;
  // The program it starts, without arguments.
  std::filesystem::path target;
  std::filesystem::path working_dir;
  // An icon name of the theme; nothing: no icon.
  std::optional<std::string> icon;
  std::string name;
  std::string comment;
};

// One argument of an Exec key: always in double quotes, with '"', '`', '$' and '\' escaped by a
// backslash and '%' doubled, as the Desktop Entry rules want.
std::string quote_exec_argument(std::string_view argument);

// A value of the string type: '\' as "\\", line feed, tab and carriage return as "\n", "\t",
// "\r" (a value is one line).
std::string escape_entry_value(std::string_view value);

// The whole entry text ("[Desktop Entry]", Type, Version, Name, Comment, Exec, Path, Icon when
// given, Terminal, Categories, StartupNotify).
std::string desktop_entry_text(const Shortcut& shortcut);

// Writes the entry whole (temporary file + rename), mode 0755 so that desktops that ask for it
// treat it as trusted; creates its folder. The system's error text on failure.
std::expected<void, std::string> create_shortcut(const Shortcut& shortcut);

// Installs `png` as <data_dir>/icons/hicolor/<size>x<size>/apps/<name>.png.
std::expected<void, std::string> install_theme_icon(const std::filesystem::path& data_dir,
                                                    std::string_view name, int size,
                                                    std::string_view png);

}  // namespace veldoran::platform
