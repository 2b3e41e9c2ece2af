// The launcher's shortcuts as the user meets them: the entry of the applications menu, the
// entry on the desktop when the user keeps one, and the icon of the user's theme that both
// name. `Update` writes them with every build it installs, the launcher rewrites them once per
// install root, and `Uninstall` removes them: the icon is written and removed with the entries,
// so no entry names an icon that is not there and no icon outlives its entries.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldoran::core::update {

// The entry's file name, in the applications menu and on the desktop.
inline constexpr std::string_view kShortcutName = "Veldoran.desktop";
// The icon's name in the theme, as the entries' Icon key gives it.
inline constexpr std::string_view kShortcutIconName = "veldoran";
// The icon's width and height in pixels: the folder of the theme it goes in.
inline constexpr int kShortcutIconSize = 128;

struct ShortcutPlaces {
  // Only rewritten when a file is there; empty: no desktop is known.
  std::filesystem::path desktop_entry;
  // Always written.
  std::filesystem::path menu_entry;
  // The data folder whose icons/hicolor receives the icon.
  std::filesystem::path icon_data_dir;
  // The registry store noting the folders made for the entries and the icon
  // (core/update/made_folders.h); nothing: they are not noted.
  std::optional<std::filesystem::path> folder_note;
};

// The menu folder the entry goes in: $XDG_DATA_HOME/applications (an absolute one), else
// ~/.local/share/applications; nothing when no home is known.
std::optional<std::filesystem::path> applications_dir();

// The user's places: the menu entry in `applications_dir`, the icon theme in the data folder
// above it, the desktop entry in the user's desktop folder (`platform::desktop_folder`: the one
// user-dirs.dirs names, "~/Рабочий стол" on a Russian desktop), the note of made folders in the
// user's registry store. Nothing when no applications folder is known.
std::optional<ShortcutPlaces> user_shortcut_places();

// <icon_data_dir>/icons/hicolor/128x128/apps/veldoran.png.
std::filesystem::path shortcut_icon_file(const std::filesystem::path& icon_data_dir);

// The icon's PNG bytes, compiled into the program (generated from the page's logo).
std::string_view shortcut_icon_png();

struct ShortcutTarget {
  // The program the entries start, without arguments.
  std::filesystem::path program;
  // The install root (links resolved): the folders made for the entries are noted as its.
  std::filesystem::path working_dir;
  // False: the entries name no icon and none is installed.
  bool with_icon = true;
};

// Each failure's system text; nothing where that part was written (or had nothing to do).
struct ShortcutsWritten {
  std::optional<std::string> icon_error;
  std::optional<std::string> desktop_error;
  std::optional<std::string> menu_error;
};

// Installs the icon first (when asked), then rewrites the desktop entry when a file is there
// and writes the menu entry, each whole. An icon that cannot be installed leaves the entries
// without an Icon key; a failed entry stays as it was. The folders made for the icon and the
// menu entry are noted in `folder_note` as the install root's (`target.working_dir`), so that
// `Uninstall` takes them away again.
ShortcutsWritten write_launcher_shortcuts(const ShortcutPlaces& places,
                                          const ShortcutTarget& target);

// What goes when the launcher is removed: both entries and the icon.
std::vector<std::filesystem::path> launcher_shortcut_files(const ShortcutPlaces& places);

}  // namespace veldoran::core::update
