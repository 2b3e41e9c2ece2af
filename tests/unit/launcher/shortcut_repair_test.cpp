#include "launcher/shortcut_repair.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/shortcuts.h"
#include "tests/unit/test_support.h"

namespace veldoran::launcher {
namespace {
namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;
using testing::TempDir;

TEST(DesktopEntry, ExecArgumentsAreQuotedByTheDesktopEntryRules) {
  struct Case {
    std::string path;
    std::string exec_line;  // as it stands in the file
  };
  const Case cases[] = {
      {"/home/u/.local/share/Veldoran/Update", R"(Exec="/home/u/.local/share/Veldoran/Update")"},
      {"/home/O'Brien/My Games/Veldoran", R"(Exec="/home/O'Brien/My Games/Veldoran")"},
      {"/x/$HOME/`id`/\"q\"", R"(Exec="/x/\\$HOME/\\`id\\`/\\"q\\"")"},
      {"/x/back\\slash", R"(Exec="/x/back\\\\slash")"},
      {"/x/100%/%f", R"(Exec="/x/100%%/%%f")"},
      {"/x/new\nline", R"(Exec="/x/new\nline")"},
  };
  for (const auto& c : cases) {
    platform::Shortcut shortcut{"/tmp/x.desktop", c.path, "/w", std::nullopt, "Veldoran", ""};
    const std::string text = platform::desktop_entry_text(shortcut);
    EXPECT_NE(text.find("\n" + c.exec_line + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Icon="), std::string::npos);
  }
  EXPECT_EQ(platform::quote_exec_argument("a\"b"), "\"a\\\"b\"");
}

class ShortcutRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    // As the start's self-install leaves the root: the repair never makes "updates" itself.
    fs::create_directories(root_ / "updates");
    fs::create_directories(root_ / "app-1.5.84");
    spit(program_, "program");
    fs::create_directory_symlink(root_ / "app-1.5.84", root_ / "app-current");
  }
  std::string entry(const fs::path& file) { return slurp(file); }

  TempDir dir_;
  fs::path root_ = dir_.path() / "local" / "Veldoran";
  fs::path program_ = root_ / "app-1.5.84" / "Veldoran";
  ShortcutPlaces places_{dir_.path() / "home" / "Desktop" / "Veldoran.desktop",
                         dir_.path() / "local" / "applications" / "Veldoran.desktop",
                         dir_.path() / "local"};
  fs::path marker_ = root_ / "updates" / ".shortcut-fix-v2";
  fs::path icon_ =
      dir_.path() / "local" / "icons" / "hicolor" / "128x128" / "apps" / "veldoran.png";
};

TEST_F(ShortcutRepair, WritesTheMenuEntryOnceWithTheIconAndTheMarker) {
  repair_shortcuts(program_, root_, places_);
  const std::string menu = entry(places_.menu_entry);
  EXPECT_NE(menu.find("Exec=\"" + (root_ / "app-current" / "Veldoran").string() + "\"\n"),
            std::string::npos)
      << menu;
  EXPECT_NE(menu.find("Path=" + root_.string() + "\n"), std::string::npos) << menu;
  EXPECT_NE(menu.find("Icon=veldoran\n"), std::string::npos) << menu;
  EXPECT_TRUE(fs::is_regular_file(icon_));
  EXPECT_EQ(slurp(icon_).substr(1, 3), "PNG");
  EXPECT_FALSE(fs::exists(places_.desktop_entry)) << "a missing desktop shortcut is not made";
  EXPECT_EQ(slurp(marker_), "1");
  struct stat st {};
  ASSERT_EQ(::stat(places_.menu_entry.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  fs::remove(places_.menu_entry);
  repair_shortcuts(program_, root_, places_);
  EXPECT_FALSE(fs::exists(places_.menu_entry)) << "the marker makes it once only";
}

TEST_F(ShortcutRepair, AnExistingDesktopShortcutPointsAtTheUpdaterWhenThereIsOne) {
  spit(places_.desktop_entry, "[Desktop Entry]\nExec=/old/place\n");
  spit(root_ / "Update", "updater");
  repair_shortcuts(program_, root_, places_);
  for (const fs::path& file : {places_.desktop_entry, places_.menu_entry}) {
    const std::string text = entry(file);
    EXPECT_NE(text.find("Exec=\"" + (root_ / "Update").string() + "\"\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Icon=veldoran\n"), std::string::npos);
  }
}

TEST_F(ShortcutRepair, WithoutTheStableProgramNoIconIsSet) {
  fs::remove(root_ / "app-current");
  repair_shortcuts(program_, root_, places_);
  const std::string menu = entry(places_.menu_entry);
  EXPECT_EQ(menu.find("Icon="), std::string::npos) << menu;
  EXPECT_EQ(slurp(marker_), "1");
}

TEST_F(ShortcutRepair, NothingHappensOutsideTheInstallRootOrWithTheMarker) {
  const fs::path elsewhere = dir_.path() / "build" / "launcher" / "Veldoran";
  spit(elsewhere, "dev build");
  repair_shortcuts(elsewhere, root_, places_);
  repair_shortcuts(std::nullopt, root_, places_);
  repair_shortcuts(fs::path("Veldoran"), root_, places_);
  EXPECT_FALSE(fs::exists(places_.menu_entry));
  EXPECT_FALSE(fs::exists(dir_.path() / "build" / "updates"));
  EXPECT_FALSE(fs::exists(marker_));

  fs::create_directories(marker_);  // anything by that name counts
  repair_shortcuts(program_, root_, places_);
  EXPECT_FALSE(fs::exists(places_.menu_entry));
}

TEST_F(ShortcutRepair, AnUnwritableEntryStillLeavesTheMarker) {
  fs::create_directories(places_.menu_entry);  // a folder where the entry belongs
  repair_shortcuts(program_, root_, places_);
  EXPECT_TRUE(fs::is_directory(places_.menu_entry));
  EXPECT_EQ(slurp(marker_), "1");
}

}  // namespace
}  // namespace veldoran::launcher
