// The profile folder of the media commands: the game's folder of the profile's server, and the
// media files that the folder of the profile's own name still holds moved over.
#include "core/media/media_profile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/minecraft/game_dirs.h"
#include "core/settings/settings.h"
#include "tests/unit/log_capture.h"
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

  // The earlier folder's screenshots and recording, by their names inside it.
  std::map<std::string, std::string> write_earlier_media() {
    const std::map<std::string, std::string> files = {
        {"screenshots/2025-01.png", "first"},
        {"screenshots/2025-02.png", "second"},
        {"screenshots/2025-03.png", "third"},
        {"recordings/stream.mkv", "stream"},
    };
    for (const auto& [name, content] : files) testing::spit(earlier_ / name, content);
    return files;
  }

  // The names a folder holds, sorted.
  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
  }

  fs::path dir_, earlier_, game_;
  LauncherLayout layout_;
  EarlierMediaMove move_;
};

// The calls of a file system without hard links (FAT, exFAT): link() answers EPERM.
MediaMoveCalls without_hard_links() {
  MediaMoveCalls calls = system_media_move_calls();
  calls.link = [](int, const char*, int, const char*) {
    errno = EPERM;
    return -1;
  };
  return calls;
}

// Where the player has linked the game's media folders to the earlier ones (or the game's
// folder to the earlier one), both are one folder: nothing moves and nothing is lost, whether
// the file system makes hard links or not.
TEST_F(MediaProfileTest, NothingMovesWhenTheGamesFolderIsTheEarlierOne) {
  const struct {
    const char* name;
    void (*link)(const fs::path& earlier, const fs::path& game);
  } layouts[] = {
      {"media folders linked by relative links",
       [](const fs::path&, const fs::path& game) {
         fs::create_directories(game);
         fs::create_directory_symlink("../grief/screenshots", game / "screenshots");
         fs::create_directory_symlink("../grief/recordings", game / "recordings");
       }},
      {"media folders linked by absolute links",
       [](const fs::path& earlier, const fs::path& game) {
         fs::create_directories(game);
         fs::create_directory_symlink(earlier / "screenshots", game / "screenshots");
         fs::create_directory_symlink(earlier / "recordings", game / "recordings");
       }},
      {"the game's folder linked",
       [](const fs::path&, const fs::path& game) { fs::create_directory_symlink("grief", game); }},
  };
  for (const auto& layout : layouts) {
    for (const bool hard_links : {true, false}) {
      SCOPED_TRACE(std::string(layout.name) + (hard_links ? "" : ", no hard links"));
      fs::remove_all(dir_ / "mc/profiles");
      const auto files = write_earlier_media();
      layout.link(earlier_, game_);
      EarlierMediaMove move(hard_links ? system_media_move_calls() : without_hard_links());
      testing::LogCapture log;

      for (int command = 0; command < 2; ++command) {
        EXPECT_EQ(move.profile_dir(layout_, std::string("grief")), game_);
      }

      for (const auto& [name, content] : files) {
        EXPECT_EQ(testing::slurp(earlier_ / name), content) << name;
        EXPECT_EQ(testing::slurp(game_ / name), content) << name;
      }
      EXPECT_EQ(names_in(earlier_ / "screenshots"),
                (std::vector<std::string>{"2025-01.png", "2025-02.png", "2025-03.png"}));
      EXPECT_EQ(names_in(earlier_ / "recordings"), std::vector<std::string>{"stream.mkv"});
      EXPECT_TRUE(log.messages_at(spdlog::level::warn).empty());
    }
  }
}

// A link in the game's folder to the earlier file is a name of its own, not the file: the file
// moves beside it under the next free name.
TEST_F(MediaProfileTest, ALinkToTheEarlierFileIsNotTheFile) {
  testing::spit(earlier_ / "screenshots/a.png", "A");
  fs::create_directories(game_ / "screenshots");
  fs::create_symlink(earlier_ / "screenshots/a.png", game_ / "screenshots/a.png");
  move_.adopt(earlier_, game_);
  EXPECT_EQ(testing::slurp(game_ / "screenshots/a_2.png"), "A");
  EXPECT_TRUE(fs::is_symlink(game_ / "screenshots/a.png"));
}

// A move cut short after the new name was made leaves both names on one file: the next move
// drops the earlier name, which the file's link count shows is not its last.
TEST_F(MediaProfileTest, AMoveCutShortIsFinished) {
  testing::spit(earlier_ / "screenshots/a.png", "A");
  fs::create_directories(game_ / "screenshots");
  fs::create_hard_link(earlier_ / "screenshots/a.png", game_ / "screenshots/a.png");
  move_.adopt(earlier_, game_);
  EXPECT_EQ(testing::slurp(game_ / "screenshots/a.png"), "A");
  EXPECT_EQ(fs::hard_link_count(game_ / "screenshots/a.png"), 1u);
  EXPECT_FALSE(fs::exists(earlier_ / "screenshots/a.png"));
  EXPECT_EQ(names_in(game_ / "screenshots"), std::vector<std::string>{"a.png"});
}

// Without hard links the files are renamed, and a rename never takes a name the game's folder
// already holds (a file, a link, a folder): the file gets the next free number.
TEST_F(MediaProfileTest, WithoutHardLinksFilesAreRenamedOntoFreeNamesOnly) {
  testing::spit(earlier_ / "screenshots/a.png", "earlier A");
  testing::spit(earlier_ / "screenshots/b.png", "earlier B");
  testing::spit(earlier_ / "screenshots/c.png", "earlier C");
  const auto a_time = fs::file_time_type::clock::now() - std::chrono::hours(30);
  fs::last_write_time(earlier_ / "screenshots/a.png", a_time);
  testing::spit(game_ / "screenshots/a.png", "game A");
  testing::spit(game_ / "screenshots/a_2.png", "game A2");
  fs::create_symlink(earlier_ / "screenshots/b.png", game_ / "screenshots/b.png");
  fs::create_directories(game_ / "screenshots/c.png");
  EarlierMediaMove move(without_hard_links());

  move.adopt(earlier_, game_);

  EXPECT_EQ(testing::slurp(game_ / "screenshots/a.png"), "game A");
  EXPECT_EQ(testing::slurp(game_ / "screenshots/a_2.png"), "game A2");
  EXPECT_EQ(testing::slurp(game_ / "screenshots/a_3.png"), "earlier A");
  EXPECT_EQ(fs::last_write_time(game_ / "screenshots/a_3.png"), a_time);
  EXPECT_TRUE(fs::is_symlink(game_ / "screenshots/b.png"));
  EXPECT_EQ(testing::slurp(game_ / "screenshots/b_2.png"), "earlier B");
  EXPECT_TRUE(fs::is_directory(game_ / "screenshots/c.png"));
  EXPECT_EQ(testing::slurp(game_ / "screenshots/c_2.png"), "earlier C");
  EXPECT_TRUE(fs::is_empty(earlier_ / "screenshots"));
}

// Files that neither link nor rename can move stay where they were, and the log says so once
// per profile, not once per file at every command.
TEST_F(MediaProfileTest, FilesThatCannotMoveAtAllAreToldOfOncePerProfile) {
  const auto files = write_earlier_media();
  const fs::path other_earlier = dir_ / "mc/profiles/adventure";
  testing::spit(other_earlier / "screenshots/x.png", "X");
  MediaMoveCalls calls = without_hard_links();
  calls.rename_noreplace = [](int, const char*, int, const char*) {
    errno = EXDEV;
    return -1;
  };
  EarlierMediaMove move(calls);
  testing::LogCapture log;

  for (int command = 0; command < 3; ++command) {
    EXPECT_EQ(move.profile_dir(layout_, std::string("grief")), game_);
    EXPECT_EQ(move.profile_dir(layout_, std::string("adventure")), dir_ / "mc/profiles/Adventure");
  }

  for (const auto& [name, content] : files) EXPECT_EQ(testing::slurp(earlier_ / name), content);
  EXPECT_EQ(testing::slurp(other_earlier / "screenshots/x.png"), "X");
  EXPECT_TRUE(fs::is_empty(game_ / "screenshots"));
  const auto warnings = log.messages_at(spdlog::level::warn);
  EXPECT_EQ(warnings.size(), 2u) << (warnings.empty() ? "" : warnings.front());
}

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
