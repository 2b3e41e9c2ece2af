/*
 * Finds the user's menu, desktop and icon places and writes or lists the launcher's shortcuts in
 * them. `applications_dir` picks the menu folder from the environment, and `user_shortcut_places`
 * builds every other place on it. Both `write_launcher_shortcuts` and `launcher_shortcut_files`
 * take those places, so the icon path written is the same one later listed for removal. Writing
 * goes icon, desktop entry, then menu entry, and each failure is kept apart.
 */
#include "core/update/shortcuts.h"

#include <cstdlib>
#include <system_error>

#include "core/update/made_folders.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "platform/shortcuts.h"

namespace veldoran::core::update {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEntryName = "Veldoran";

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

std::optional<fs::path> applications_dir() {
  // Only an absolute value counts: an empty or relative XDG_DATA_HOME such as "data" falls through
  // to HOME.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
    return fs::path(data) / "applications";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return fs::path(home) / ".local/share/applications";
  }
  return std::nullopt;
}

std::optional<ShortcutPlaces> user_shortcut_places() {
  auto menu = applications_dir();
  if (!menu) return std::nullopt;
  ShortcutPlaces places;
  places.menu_entry = *menu / kShortcutName;
  // The theme's data folder is the menu folder's parent: ~/.local/share/applications gives
  // ~/.local/share, so the icon lands under ~/.local/share/icons/hicolor.
  places.icon_data_dir = menu->parent_path();
  places.folder_note = platform::Registry::user_store();
  if (auto desktop = platform::desktop_folder()) places.desktop_entry = *desktop / kShortcutName;
  return places;
}

fs::path shortcut_icon_file(const fs::path& icon_data_dir) {
  const std::string size = std::to_string(kShortcutIconSize);
  return icon_data_dir / "icons" / "hicolor" / (size + "x" + size) / "apps" /
         (std::string(kShortcutIconName) + ".png");
}

ShortcutsWritten write_launcher_shortcuts(const ShortcutPlaces& places,
                                          const ShortcutTarget& target) {
  ShortcutsWritten written;
  platform::Shortcut entry;
  entry.target = target.program;
  entry.working_dir = target.working_dir;
  entry.name = kEntryName;
  entry.comment = kEntryName;
  // The Icon key is set only after the icon was installed, so a failed install leaves the entries
  // with no Icon key.
  if (target.with_icon) {
    // A failure shows when the icon is written.
    (void)make_noted_folders(shortcut_icon_file(places.icon_data_dir).parent_path(),
                             places.folder_note, target.working_dir);
    auto installed = platform::install_theme_icon(places.icon_data_dir, kShortcutIconName,
                                                  kShortcutIconSize, shortcut_icon_png());
    if (installed) {
      entry.icon = std::string(kShortcutIconName);
    } else {
      written.icon_error = installed.error();
    }
  }
  // Only a regular file already there, or a link to one, is rewritten; with none, no desktop entry
  // is made.
  if (!places.desktop_entry.empty() && is_file(places.desktop_entry)) {
    entry.file = places.desktop_entry;
    if (auto made = platform::create_shortcut(entry); !made) written.desktop_error = made.error();
  }
  // The same entry is reused with only its file changed, so both entries carry the same keys.
  entry.file = places.menu_entry;
  (void)make_noted_folders(places.menu_entry.parent_path(), places.folder_note, target.working_dir);
  if (auto made = platform::create_shortcut(entry); !made) written.menu_error = made.error();
  return written;
}

std::vector<fs::path> launcher_shortcut_files(const ShortcutPlaces& places) {
  std::vector<fs::path> files{places.menu_entry};
  // The desktop entry is listed whenever a desktop is known, whether or not its file exists.
  if (!places.desktop_entry.empty()) files.push_back(places.desktop_entry);
  files.push_back(shortcut_icon_file(places.icon_data_dir));
  return files;
}

}  // namespace veldoran::core::update
