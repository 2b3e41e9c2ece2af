#include "platform/folders.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/unit/test_support.h"

namespace veldoran::platform {
namespace {
namespace fs = std::filesystem;

const fs::path kHome = "/home/игрок";

std::vector<fs::path> english_under(const fs::path& home) {
  return {home / "Desktop",  home / "Documents", home / "Downloads", home / "Music",
          home / "Pictures", home / "Public",    home / "Templates", home / "Videos"};
}

TEST(UserFolders, ReadAsUserDirsNamesThem) {
  struct Case {
    const char* what;
    std::optional<std::string> text;
    std::vector<fs::path> folders;
  } cases[] = {
      {"no file: the usual English folders", std::nullopt, english_under(kHome)},
      {"an empty file: the same", "", english_under(kHome)},
      {"localised, as xdg-user-dirs writes them",
       "# This file is written by xdg-user-dirs-update\n"
       "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n"
       "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n"
       "XDG_TEMPLATES_DIR=\"$HOME/Шаблоны\"\n"
       "XDG_PUBLICSHARE_DIR=\"$HOME/Общедоступные\"\n"
       "XDG_DOCUMENTS_DIR=\"$HOME/Документы\"\n"
       "XDG_MUSIC_DIR=\"$HOME/Музыка\"\n"
       "XDG_PICTURES_DIR=\"$HOME/Изображения\"\n"
       "XDG_VIDEOS_DIR=\"$HOME/Видео\"\n",
       {kHome / "Рабочий стол", kHome / "Документы", kHome / "Загрузки", kHome / "Музыка",
        kHome / "Изображения", kHome / "Общедоступные", kHome / "Шаблоны", kHome / "Видео"}},
      {"absolute, escaped, indented, the last line winning; names not set fall back",
       "  XDG_DOWNLOAD_DIR=\"/data/old\"\n"
       "XDG_DOWNLOAD_DIR=\"/srv/my \\\"downloads\\\"/\"\n"
       "XDG_PICTURES_DIR=\"$HOME/Фото/2025\"\n",
       {kHome / "Desktop", kHome / "Documents", "/srv/my \"downloads\"", kHome / "Music",
        kHome / "Фото" / "2025", kHome / "Public", kHome / "Templates", kHome / "Videos"}},
      {"the home folder itself and values naming no folder leave it out; a broken line is none",
       "XDG_DESKTOP_DIR=\"$HOME/\"\n"
       "XDG_DOCUMENTS_DIR=\"$HOME\"\n"
       "XDG_DOWNLOAD_DIR=\"relative/path\"\n"
       "XDG_MUSIC_DIR=\"$HOME/Music\n"
       "# XDG_VIDEOS_DIR=\"$HOME/Commented\"\n"
       "XDG_UNKNOWN_DIR=\"$HOME/Other\"\n",
       {kHome / "Music", kHome / "Pictures", kHome / "Public", kHome / "Templates",
        kHome / "Videos"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::string_view> text;
    if (c.text) text = *c.text;
    EXPECT_EQ(user_folders_from(text, kHome), c.folders);
  }
  // Without a home only absolute folders can be named.
  EXPECT_EQ(user_folders_from("XDG_MUSIC_DIR=\"/media/music\"\nXDG_VIDEOS_DIR=\"$HOME/V\"\n", {}),
            std::vector<fs::path>{"/media/music"});
}

TEST(UserFolders, TheFileOfTheUsersConfigFolder) {
  testing::TempDir tmp;
  const fs::path home = tmp.path() / "home";
  testing::ScopedEnv home_env{"HOME", home.string()};
  testing::ScopedEnv config{"XDG_CONFIG_HOME", (tmp.path() / "config").string()};
  testing::spit(tmp.path() / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n");
  auto folders = user_folders();
  ASSERT_EQ(folders.size(), 8u);
  EXPECT_EQ(folders[2], home / "Загрузки");

  // Unset: ~/.config. A FIFO there counts as no file, and is not waited on.
  testing::ScopedEnv no_config{"XDG_CONFIG_HOME", std::nullopt};
  fs::create_directories(home / ".config");
  const fs::path fifo = home / ".config" / "user-dirs.dirs";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(testing::finishes_despite_fifo(fifo, [] { return user_folders(); }),
            english_under(home));
}

TEST(DesktopFolder, ReadAsUserDirsNamesIt) {
  struct Case {
    const char* what;
    std::optional<std::string> text;
    std::optional<fs::path> desktop;
  } cases[] = {
      {"no file: the usual English folder", std::nullopt, kHome / "Desktop"},
      {"not named: the same", "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n", kHome / "Desktop"},
      {"localised", "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n", kHome / "Рабочий стол"},
      {"absolute, with a trailing separator", "XDG_DESKTOP_DIR=\"/srv/стол/\"\n", "/srv/стол"},
      {"the home folder itself", "XDG_DESKTOP_DIR=\"$HOME\"\n", kHome},
      {"the last line naming a folder wins; values naming none are passed over",
       "XDG_DESKTOP_DIR=\"$HOME/Старый\"\n"
       "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n"
       "XDG_DESKTOP_DIR=\"relative\"\n"
       "XDG_DESKTOP_DIR=\"$HOME/broken\n",
       kHome / "Рабочий стол"},
      {"only values naming no folder: the usual one", "XDG_DESKTOP_DIR=\"relative\"\n",
       kHome / "Desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::string_view> text;
    if (c.text) text = *c.text;
    EXPECT_EQ(desktop_folder_from(text, kHome), c.desktop);
  }
  // Without a home only an absolute folder can be named.
  EXPECT_EQ(desktop_folder_from(std::nullopt, {}), std::nullopt);
  EXPECT_EQ(desktop_folder_from("XDG_DESKTOP_DIR=\"$HOME/Desk\"\n", {}), std::nullopt);
  EXPECT_EQ(desktop_folder_from("XDG_DESKTOP_DIR=\"/media/desk\"\n", {}), fs::path("/media/desk"));
}

TEST(DesktopFolder, TheFileOfTheUsersConfigFolderUnlessTheProfileIsSet) {
  testing::TempDir tmp;
  const fs::path home = tmp.path() / "home";
  testing::ScopedEnv home_env{"HOME", home.string()};
  testing::ScopedEnv profile{"USERPROFILE", std::nullopt};
  testing::ScopedEnv config{"XDG_CONFIG_HOME", (tmp.path() / "config").string()};
  EXPECT_EQ(desktop_folder(), home / "Desktop");
  testing::spit(tmp.path() / "config" / "user-dirs.dirs",
                "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n");
  EXPECT_EQ(desktop_folder(), home / "Рабочий стол");
  {
    testing::ScopedEnv windows_profile{"USERPROFILE", (tmp.path() / "profile").string()};
    EXPECT_EQ(desktop_folder(), tmp.path() / "profile" / "Desktop");
  }

  // A FIFO there counts as no file, and is not waited on.
  testing::ScopedEnv no_config{"XDG_CONFIG_HOME", std::nullopt};
  fs::create_directories(home / ".config");
  const fs::path fifo = home / ".config" / "user-dirs.dirs";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(testing::finishes_despite_fifo(fifo, [] { return desktop_folder(); }),
            home / "Desktop");

  testing::ScopedEnv no_home{"HOME", std::nullopt};
  EXPECT_EQ(desktop_folder(), std::nullopt);
}

}  // namespace
}  // namespace veldoran::platform
