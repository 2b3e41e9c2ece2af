// Profile folders under the Minecraft root and the profile name each caller picks.
#include "core/minecraft/game_dirs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/settings/mc_root.h"
#include "core/settings/settings.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;

TEST(McGameDirs, ProfileFolderNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"Сервер №1", "________1"},  // six Cyrillic letters, a space and "№": one "_" each
      {"Techno-Magic_2.0", "Techno-Magic_2.0"},
      {"UPPER lower", "UPPER_lower"},
      {"a/b\\c", "a_b_c"},
      {"tab\there", "tab_here"},
      {"emoji😀", "emoji_"},
      {" padded ", "_padded_"},
      {".", "_"},
      {"..", "__"},
      {"...", "..."},
      {"", ""},
  };
  for (const auto& [name, folder] : cases) {
    EXPECT_EQ(profile_folder_name(name), folder) << name;
  }
  EXPECT_EQ(profile_dir_for("/mc", "Сервер №1"), fs::path("/mc/profiles/________1"));
  EXPECT_EQ(profile_dir_for("/mc", ""), fs::path("/mc/profiles"));
  EXPECT_EQ(profile_dir_for("/mc", ".."), fs::path("/mc/profiles/__"));
}

TEST(McGameDirs, UnicodeTrimAndProfileChoice) {
  EXPECT_EQ(trim_unicode("\u00a0\u3000 name \t\u2009"), "name");
  EXPECT_EQ(trim_unicode(" a b "), "a b");
  EXPECT_EQ(trim_unicode("\u2003"), "");
  EXPECT_EQ(trim_unicode("Привет"), "Привет");

  EXPECT_EQ(choose_profile_name(std::string("  pid "), std::string("pack"), "default"), "pid");
  EXPECT_EQ(choose_profile_name(std::string("   "), std::string("pack"), "default"), "pack");
  EXPECT_EQ(choose_profile_name(std::nullopt, std::nullopt, "default"), "default");
}

class McMediaProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::fresh_test_path("veldoran-gamedirs");
    fs::create_directories(dir_);
    layout_.data_dir = dir_;
    layout_.install_root = dir_ / "install";
    layout_.settings_path = dir_ / "settings.json";
    layout_.log_path = dir_ / "launcher.log";
  }
  void TearDown() override { fs::remove_all(dir_); }

  void save(const std::function<void(Settings&)>& change) {
    Settings settings = settings_defaults();
    settings.mc_root = (dir_ / "mc").string();
    change(settings);
    ASSERT_TRUE(write_settings(settings, layout_.settings_path));
  }

  fs::path dir_;
  LauncherLayout layout_;
};

TEST_F(McMediaProfile, NameComesFromArgumentThenServerThenSelection) {
  save([](Settings& s) {
    s.server_id = " HiTech ";
    s.selection_id = "sel";
  });
  EXPECT_EQ(resolve_media_profile_dir(layout_, std::string(" custom ")),
            dir_ / "mc/profiles/custom");
  EXPECT_EQ(resolve_media_profile_dir(layout_, std::string("  ")), dir_ / "mc/profiles/HiTech");
  EXPECT_EQ(resolve_media_profile_dir(layout_, std::nullopt), dir_ / "mc/profiles/HiTech");

  // A root of spaces only is no root: the default one is used.
  save([](Settings& s) {
    s.mc_root = "   ";
    s.server_id = "HiTech";
  });
  EXPECT_EQ(resolve_media_profile_dir(layout_, std::nullopt),
            default_mc_root(layout_) / "profiles" / "HiTech");

  save([](Settings& s) { s.selection_id = "Сборка"; });
  EXPECT_EQ(resolve_media_profile_dir(layout_, std::nullopt), dir_ / "mc/profiles/______");
  for (const char* selection : {"", "custom", "__custom__"}) {
    save([&](Settings& s) { s.selection_id = selection; });
    EXPECT_EQ(resolve_media_profile_dir(layout_, std::nullopt), dir_ / "mc/profiles/default")
        << selection;
  }
}

TEST(McGameDirs, AGameRunsInTheFolderOfItsServerElseItsPackElseItsVersion) {
  const fs::path root = "/mc";
  const std::optional<std::string> pack = "pack";
  EXPECT_EQ(game_dir_for(root, std::string("Ванилла"), pack, "1.21.1"), "/mc/profiles/_______");
  EXPECT_EQ(game_dir_for(root, std::nullopt, pack, "1.21.1"), "/mc/profiles/pack");
  EXPECT_EQ(game_dir_for(root, std::nullopt, std::nullopt, "1.21.1"), "/mc/profiles/1.21.1");
}

// The media screen names Tessark "grief", MMORPG "rpg-mmorpg" and Adventure "adventure"; their
// games run in the folders of the server ids "Ванилла", "RPG" and "Adventure". Every name of one
// server, in any letter case, reads that one folder; the folder of the name itself is kept
// for the files left there.
TEST_F(McMediaProfile, AMediaProfileIsTheFolderItsServersGameRunsIn) {
  save([](Settings&) {});
  const fs::path root = dir_ / "mc";
  struct Case {
    std::string name;
    std::string server;
  };
  const Case cases[] = {
      {"grief", "Ванилла"},
      {"GRIEF", "Ванилла"},
      {"Tessark", "Ванилла"},
      {"Ванилла", "Ванилла"},
      {"rpg-mmorpg", "RPG"},
      {"rpg", "RPG"},
      {"RPG", "RPG"},
      {"adventure", "Adventure"},
      {"ADVENTURE", "Adventure"},
      {"Adventure", "Adventure"},
      {"Techno-Magic", "Techno-Magic"},
  };
  for (const Case& c : cases) {
    const auto folders = resolve_media_profile_folders(layout_, c.name);
    EXPECT_EQ(folders.game_dir, game_dir_for(root, c.server, std::nullopt, "")) << c.name;
    EXPECT_EQ(folders.named_dir, profile_dir_for(root, c.name)) << c.name;
    EXPECT_EQ(resolve_media_profile_dir(layout_, c.name), folders.game_dir) << c.name;
  }
  EXPECT_EQ(resolve_media_profile_dir(layout_, std::string("grief")), root / "profiles/_______");

  // The chosen server of the settings, by its id.
  save([](Settings& s) { s.server_id = "Ванилла"; });
  EXPECT_EQ(resolve_media_profile_dir(layout_, std::nullopt), root / "profiles/_______");
}

}  // namespace
}  // namespace veldoran::core::mc
