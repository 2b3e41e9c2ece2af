// The profile folder of the media commands: the game's folder of the profile's server, and the
// media files that the folder of the profile's own name still holds moved over.
#include "core/media/media_profile.h"

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/minecraft/game_dirs.h"
#include "core/settings/settings.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::media {
namespace {

namespace fs = std::filesystem;

class MediaProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::fresh_test_path("veldoran-media-profile");
    fs::create_directories(dir_);
    layout_ = {dir_ / "data", dir_ / "install", dir_ / "settings.json", dir_ / "launcher.log"};
    Settings settings = settings_defaults();
    settings.mc_root = (dir_ / "mc").string();
    ASSERT_TRUE(write_settings(settings, layout_.settings_path));
    earlier_ = dir_ / "mc/profiles/grief";
    game_ = dir_ / "mc/profiles/_______";
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_, earlier_, game_;
  LauncherLayout layout_;
  EarlierMediaMove move_;
};

TEST_F(MediaProfileTest, FilesOfTheProfilesOwnNameMoveIntoTheGamesFolder) {
  testing::spit(earlier_ / "screenshots/a.png", "A");
  const auto a_time = fs::file_time_type::clock::now() - std::chrono::hours(30);
  fs::last_write_time(earlier_ / "screenshots/a.png", a_time);
  // The game has written a "b.png" and a "b_2.png" of its own: they stay as they are.
  testing::spit(earlier_ / "screenshots/b.png", "earlier B");
  testing::spit(game_ / "screenshots/b.png", "game B");
  testing::spit(game_ / "screenshots/b_2.png", "game B2");
  testing::spit(earlier_ / "screenshots/sub/c.png", "C");
  fs::create_symlink(earlier_ / "screenshots/a.png", earlier_ / "screenshots/link.png");
  testing::spit(earlier_ / "replays/r.mcpr", "R");
  testing::spit(earlier_ / "recordings/v.mp4", "V");
  testing::spit(earlier_ / "mods/tool.jar", "T");

  EXPECT_EQ(move_.profile_dir(layout_, std::string("grief")), game_);

  EXPECT_EQ(testing::slurp(game_ / "screenshots/a.png"), "A");
  EXPECT_EQ(fs::last_write_time(game_ / "screenshots/a.png"), a_time);
  EXPECT_EQ(testing::slurp(game_ / "screenshots/b.png"), "game B");
  EXPECT_EQ(testing::slurp(game_ / "screenshots/b_2.png"), "game B2");
  EXPECT_EQ(testing::slurp(game_ / "screenshots/b_3.png"), "earlier B");
  // The game keeps replays in "replay_recordings" when it has no replay folder yet.
  EXPECT_EQ(testing::slurp(game_ / "replay_recordings/r.mcpr"), "R");
  EXPECT_EQ(testing::slurp(game_ / "recordings/v.mp4"), "V");
  EXPECT_FALSE(fs::exists(earlier_ / "screenshots/a.png"));
  EXPECT_FALSE(fs::exists(earlier_ / "screenshots/b.png"));
  // Sub-folders, links and the rest of the earlier folder are left alone.
  EXPECT_EQ(testing::slurp(earlier_ / "screenshots/sub/c.png"), "C");
  EXPECT_TRUE(fs::is_symlink(earlier_ / "screenshots/link.png"));
  EXPECT_EQ(testing::slurp(earlier_ / "mods/tool.jar"), "T");
  EXPECT_FALSE(fs::exists(game_ / "screenshots/sub"));
  EXPECT_FALSE(fs::exists(game_ / "mods"));

  // Again: nothing more to move, nothing doubled.
  EXPECT_EQ(move_.profile_dir(layout_, std::string("grief")), game_);
  EXPECT_EQ(testing::entry_count(game_ / "screenshots"), 4);
}

TEST_F(MediaProfileTest, ReplaysJoinTheFolderTheLibraryListsReplaysFrom) {
  testing::spit(earlier_ / "replay_recordings/one.mcpr", "1");
  testing::spit(earlier_ / "replays/two.mcpr", "2");
  fs::create_directories(game_ / "replays");
  move_.adopt(earlier_, game_);
  EXPECT_EQ(testing::slurp(game_ / "replays/one.mcpr"), "1");
  EXPECT_EQ(testing::slurp(game_ / "replays/two.mcpr"), "2");
  EXPECT_FALSE(fs::exists(game_ / "replay_recordings"));
}

TEST_F(MediaProfileTest, AFileThatCannotMoveStaysWhereItIs) {
  testing::spit(earlier_ / "screenshots/a.png", "A");
  // The game's folder cannot be made: a file holds its name.
  testing::spit(game_, "not a folder");
  EXPECT_EQ(move_.profile_dir(layout_, std::string("grief")), game_);
  EXPECT_EQ(testing::slurp(earlier_ / "screenshots/a.png"), "A");
  EXPECT_EQ(testing::slurp(game_), "not a folder");
}

TEST_F(MediaProfileTest, AServersOwnIdMovesNothing) {
  const fs::path adventure = dir_ / "mc/profiles/Adventure";
  testing::spit(adventure / "screenshots/a.png", "A");
  testing::spit(earlier_ / "screenshots/g.png", "G");
  EXPECT_EQ(move_.profile_dir(layout_, std::string("Adventure")), adventure);
  EXPECT_EQ(move_.profile_dir(layout_, std::string("Ванилла")), game_);
  EXPECT_EQ(testing::slurp(adventure / "screenshots/a.png"), "A");
  EXPECT_EQ(testing::slurp(earlier_ / "screenshots/g.png"), "G");
  EXPECT_FALSE(fs::exists(game_));
  // A folder handed in twice is left as it is.
  move_.adopt(adventure, adventure);
  EXPECT_EQ(testing::slurp(adventure / "screenshots/a.png"), "A");
}

}  // namespace
}  // namespace veldoran::core::media
