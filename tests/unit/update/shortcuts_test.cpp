/*
 * Checks the shortcuts written for the launcher on a desktop that follows the freedesktop
 * conventions: a menu entry, a desktop entry and a themed PNG icon, placed by `ShortcutPlaces` and
 * pointing at `ShortcutTarget`. `write_launcher_shortcuts` reports each of the three outcomes on
 * its own, so one failure does not stop the others. `launcher_shortcut_files` must list exactly
 * what was written so the uninstaller can remove it. Folders created on the way are noted in a
 * registry file, so `remove_made_folders` removes those and keeps any that were already there.
 */
#include "core/update/shortcuts.h"

#include <set>

#include <gtest/gtest.h>

#include "core/update/made_folders.h"
#include "platform/registry.h"

#include "tests/unit/test_support.h"

namespace veldoran::core::update {
namespace {
namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;

// A PNG's width and height, from its header chunk.
std::pair<std::uint32_t, std::uint32_t> png_size(std::string_view png) {
  // Reads four bytes as a big-endian unsigned number, as PNG stores them; for example, bytes 00 00
  // 01 00 give 256. The cast to unsigned char keeps bytes of 0x80 and above from sign-extending
  // into the result.
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  // In a PNG the 8-byte signature comes first, then the IHDR chunk's 4-byte length and 4-byte
  // type, so width and height sit at offsets 16 and 20.
  return {be32(16), be32(20)};
}

TEST(LauncherShortcuts, TheIconIsAPngOfItsThemeFolderSize) {
  const std::string_view png = shortcut_icon_png();
  // The header read below needs at least 24 bytes; without this check `png_size` would read past
  // the end.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  const auto [width, height] = png_size(png);
  EXPECT_EQ(width, static_cast<std::uint32_t>(kShortcutIconSize));
  EXPECT_EQ(height, static_cast<std::uint32_t>(kShortcutIconSize));
}

// One scratch tree per case: a desktop entry under a fake home, a menu entry and icon theme under
// a fake data folder, and a target that asks for the icon.
struct Places {
  testing::TempDir tmp;
  ShortcutPlaces places{tmp.path() / "home" / "Desktop" / "Veldoran.desktop",
                        tmp.path() / "data" / "applications" / "Veldoran.desktop",
                        tmp.path() / "data"};
  fs::path icon = tmp.path() / "data" / "icons" / "hicolor" / "128x128" / "apps" / "veldoran.png";
  // The fields are the program, its working folder and whether an icon is wanted; the test cases
  // change `with_icon`.
  ShortcutTarget target{tmp.path() / "root" / "Update", tmp.path() / "root", true};
};

TEST(LauncherShortcuts, TheEntriesNameTheIconOnlyWhenItIsInstalled) {
  struct Case {
    const char* name;
    bool with_icon;
    bool keeps_desktop_entry;
    // A file where the icon's theme folder belongs.
    bool icons_blocked;
    bool named;
  };
  // `named` is the expected outcome: the entries name the icon only when it was asked for and
  // actually written.
  const Case cases[] = {
      {"icon, menu only", true, false, false, true},
      {"icon, kept desktop entry", true, true, false, true},
      {"no icon asked", false, true, false, false},
      {"icon cannot be written", true, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Places p;
    p.target.with_icon = c.with_icon;
    // A desktop entry is only rewritten when one already exists; this old `Exec` line must be
    // replaced.
    if (c.keeps_desktop_entry) spit(p.places.desktop_entry, "[Desktop Entry]\nExec=/old\n");
    // A plain file where the `icons` folder belongs makes the icon fail to write while both
    // entries still succeed.
    if (c.icons_blocked) spit(p.tmp.path() / "data" / "icons", "not a folder");

    const ShortcutsWritten written = write_launcher_shortcuts(p.places, p.target);
    EXPECT_EQ(written.icon_error.has_value(), c.icons_blocked);
    EXPECT_FALSE(written.desktop_error);
    EXPECT_FALSE(written.menu_error);
    EXPECT_EQ(fs::is_regular_file(p.icon), c.named);
    if (c.named) {
      EXPECT_EQ(slurp(p.icon), shortcut_icon_png());
    }

    std::vector<fs::path> entries{p.places.menu_entry};
    if (c.keeps_desktop_entry) entries.push_back(p.places.desktop_entry);
    for (const auto& entry : entries) {
      const std::string text = slurp(entry);
      EXPECT_NE(text.find("Exec=\"" + p.target.program.string() + "\"\n"), std::string::npos)
          << text;
      EXPECT_EQ(text.find("Icon=veldoran\n") != std::string::npos, c.named) << text;
    }
    // With no earlier desktop entry, only the menu entry is written and nothing is added to the
    // desktop.
    if (!c.keeps_desktop_entry) {
      EXPECT_FALSE(fs::exists(p.places.desktop_entry));
    }
  }
}

TEST(LauncherShortcuts, AFailedMenuEntryIsReportedAndTheIconStillInstalled) {
  Places p;
  // A folder where the menu entry belongs makes writing it fail, and the folder must be left
  // untouched.
  fs::create_directories(p.places.menu_entry);  // a folder where the entry belongs
  const ShortcutsWritten written = write_launcher_shortcuts(p.places, p.target);
  EXPECT_TRUE(written.menu_error);
  EXPECT_FALSE(written.icon_error);
  EXPECT_TRUE(fs::is_directory(p.places.menu_entry));
  EXPECT_TRUE(fs::is_regular_file(p.icon));
}

// What the uninstaller removes is exactly what was written, in the user's own places.
TEST(LauncherShortcuts, TheUsersPlacesRemoveWhatWasWritten) {
  testing::TempDir tmp;
  testing::TempDir roaming;
  // APPDATA points to a separate scratch folder so the folder note lands outside `tmp` and does
  // not show up among the files compared below.
  testing::ScopedEnv appdata{"APPDATA", roaming.path().string()};
  testing::ScopedEnv data{"XDG_DATA_HOME", (tmp.path() / "share").string()};
  testing::ScopedEnv profile{"USERPROFILE", (tmp.path() / "home").string()};
  const auto places = user_shortcut_places();
  ASSERT_TRUE(places);
  EXPECT_EQ(places->menu_entry, tmp.path() / "share" / "applications" / "Veldoran.desktop");
  EXPECT_EQ(places->desktop_entry, tmp.path() / "home" / "Desktop" / "Veldoran.desktop");
  spit(places->desktop_entry, "[Desktop Entry]\n");
  spit(tmp.path() / "share" / "icons" / "hicolor" / "128x128" / "apps" / "other.png", "other");

  // The walk below treats every regular file except the planted `other.png` as written by this
  // call, so the listing must match it exactly, with no extra or missing entry.
  ASSERT_FALSE(
      write_launcher_shortcuts(*places, {tmp.path() / "root" / "Update", tmp.path()}).icon_error);
  const auto files = launcher_shortcut_files(*places);
  std::vector<fs::path> written;
  for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
    if (entry.is_regular_file() && entry.path().filename() != "other.png") {
      written.push_back(entry.path());
    }
  }
  std::sort(written.begin(), written.end());
  auto listed = files;
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, written);
}

// The folders made for the menu entry and the icon are noted for the uninstaller, the ones that
// were there before are not; what the uninstaller then removes leaves the data folder as it was.
TEST(LauncherShortcuts, TheFoldersMadeForThemAreNotedAndGoWithThem) {
  Places p;
  // Without `folder_note`, no folders would be recorded for the uninstaller.
  p.places.folder_note = p.tmp.path() / "roaming" / "registry.json";
  // Already present, so neither `data` nor `data/icons` may be noted or removed.
  fs::create_directories(p.tmp.path() / "data" / "icons");
  ASSERT_FALSE(write_launcher_shortcuts(p.places, p.target).icon_error);

  const auto values =
      platform::Registry(*p.places.folder_note).values(made_folders_key(p.target.working_dir));
  ASSERT_TRUE(values);
  std::set<fs::path> noted;
  for (const auto& [name, value] : *values) {
    // The two reserved value names hold information about the disk rather than folders, so they
    // are left out of the comparison.
    if (name != kNotedDeviceName && name != kNotedFileSystemName) noted.insert(name);
  }
  const fs::path icons = p.tmp.path() / "data" / "icons";
  EXPECT_EQ(noted,
            (std::set<fs::path>{
                p.tmp.path() / "roaming", icons / "hicolor", icons / "hicolor" / "128x128",
                icons / "hicolor" / "128x128" / "apps", p.tmp.path() / "data" / "applications"}));

  for (const auto& file : launcher_shortcut_files(p.places)) fs::remove(file);
  // After the files are gone, the noted folders are empty and get removed, which leaves only the
  // two folders that existed before.
  remove_made_folders(p.places.folder_note, p.target.working_dir, RootAfterRemoval::Gone);
  std::set<fs::path> left;
  for (const auto& entry : fs::recursive_directory_iterator(p.tmp.path())) {
    left.insert(entry.path().lexically_relative(p.tmp.path()));
  }
  EXPECT_EQ(left, (std::set<fs::path>{"data", "data/icons"}));
}

// The desktop entry is in the desktop folder the user's folder settings name, localised or not,
// also when the applications menu has nothing to say about it.
TEST(LauncherShortcuts, TheDesktopEntryIsOnTheUsersDesktop) {
  struct Case {
    const char* what;
    // user-dirs.dirs; nothing: no such file.
    std::optional<std::string> user_dirs;
    fs::path desktop;
  };
  // The file's `$HOME` is expanded to the test home; with no settings file the entry falls back to
  // `Desktop` under HOME.
  const Case cases[] = {
      {"a Russian desktop", "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n", "Рабочий стол"},
      {"no folder settings", std::nullopt, "Desktop"},
      {"a desktop elsewhere", "XDG_DESKTOP_DIR=\"$HOME/.desk\"\n", ".desk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    const fs::path home = tmp.path() / "home";
    testing::ScopedEnv home_env{"HOME", home.string()};
    // USERPROFILE is cleared so the desktop can come only from HOME and the folder settings.
    testing::ScopedEnv profile{"USERPROFILE", std::nullopt};
    testing::ScopedEnv config{"XDG_CONFIG_HOME", (home / ".config").string()};
    testing::ScopedEnv appdata{"APPDATA", (home / ".config").string()};
    testing::ScopedEnv data{"XDG_DATA_HOME", (home / ".local" / "share").string()};
    if (c.user_dirs) spit(home / ".config" / "user-dirs.dirs", *c.user_dirs);
    const auto places = user_shortcut_places();
    ASSERT_TRUE(places);
    const fs::path entry = home / c.desktop / "Veldoran.desktop";
    EXPECT_EQ(places->desktop_entry, entry);
    // A kept one is rewritten, and is among what the removal takes.
    spit(entry, "[Desktop Entry]\nExec=/removed/Update\n");
    ASSERT_FALSE(
        write_launcher_shortcuts(*places, {home / "root" / "Update", home / "root"}).desktop_error);
    EXPECT_NE(slurp(entry).find("Exec=\"" + (home / "root" / "Update").string() + "\""),
              std::string::npos);
    const auto files = launcher_shortcut_files(*places);
    EXPECT_NE(std::find(files.begin(), files.end(), entry), files.end());
  }
}

TEST(LauncherShortcuts, NoHomeGivesNoPlaces) {
  // A relative data folder is not enough on its own, and with HOME unset there is nowhere to put
  // the desktop entry, so no places are returned.
  testing::ScopedEnv data{"XDG_DATA_HOME", "relative/share"};
  testing::ScopedEnv home{"HOME", std::nullopt};
  EXPECT_FALSE(user_shortcut_places());
}

}  // namespace
}  // namespace veldoran::core::update
