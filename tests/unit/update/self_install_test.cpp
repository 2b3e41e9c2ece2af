#include "core/update/self_install.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/update/install_record.h"
#include "core/update/install_root.h"
#include "tests/unit/test_support.h"
#include "tests/unit/update/held_root.h"

namespace veldoran::core {
namespace {
namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;
using testing::TempDir;

class SelfInstall : public ::testing::Test {
 protected:
  void SetUp() override { spit(program_, "program 1.5.84"); }
  // "current.json" naming `version`, recorded with that version's build by the install that
  // wrote them.
  void record(const std::string& version) {
    fs::create_directories(root_);
    spit(root_ / "current.json", R"({"version":")" + version + R"(","updatedAt":"old"})");
    spit(root_ / std::string(update::kInstallRecordName),
         update::install_record_text({"current.json", "app-" + version}));
  }
  std::string updated_at() {
    auto record = parse_current_json(slurp(root_ / "current.json"));
    return record ? record->updated_at : "";
  }

  TempDir dir_;
  // The folders a new root needs are noted in the user's registry store.
  testing::ScopedEnv appdata_{"APPDATA", (dir_.path() / "roaming").string()};
  fs::path program_ = dir_.path() / "Downloads" / "Veldoran";
  fs::path root_ = dir_.path() / "local" / "Veldoran";
  fs::path own_ = root_ / "app-1.5.84";
};

TEST_F(SelfInstall, FirstStartInstallsEverything) {
  self_install(root_, program_);
  EXPECT_TRUE(fs::is_directory(root_ / "updates"));
  EXPECT_EQ(slurp(own_ / "Veldoran"), "program 1.5.84");
  EXPECT_EQ(fs::read_symlink(root_ / "app-current"), own_);
  EXPECT_EQ(read_current_version(root_), "1.5.84");
  EXPECT_EQ(slurp(root_ / "bootstrap-config.json"),
            "{\n  \"engine\": \"rust-tauri\",\n  \"installRoot\": \"" + root_.string() +
                "\",\n  \"version\": \"1.5.84\"\n}");
}

TEST_F(SelfInstall, ASecondStartFromTheInstalledCopyRewritesTheRecordOnly) {
  self_install(root_, program_);
  spit(root_ / "bootstrap-config.json", "kept");
  spit(root_ / "current.json", R"({"version":"1.5.84","updatedAt":"old"})");
  fs::remove(root_ / "app-current");
  self_install(root_, root_ / "app-current" / "Veldoran");  // the link is gone: no copy source
  self_install(root_, own_ / "Veldoran");
  EXPECT_EQ(slurp(own_ / "Veldoran"), "program 1.5.84");
  EXPECT_EQ(fs::read_symlink(root_ / "app-current"), own_);
  EXPECT_NE(updated_at(), "old");
  EXPECT_EQ(slurp(root_ / "bootstrap-config.json"), "kept");
}

TEST_F(SelfInstall, ANewerRecordedBuildIsLeftInCharge) {
  record("1.5.90");
  fs::create_directories(root_ / "app-1.5.90");
  spit(root_ / "app-1.5.90" / "Veldoran", "program 1.5.90");
  self_install(root_, program_);
  EXPECT_FALSE(fs::exists(own_));
  EXPECT_EQ(fs::read_symlink(root_ / "app-current"), root_ / "app-1.5.90");
  EXPECT_EQ(updated_at(), "old");
  EXPECT_FALSE(fs::exists(root_ / "bootstrap-config.json"));
}

TEST_F(SelfInstall, ANewerRecordWithoutItsProgramChangesNothing) {
  record("1.5.90");
  self_install(root_, program_);
  EXPECT_FALSE(fs::exists(own_));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "app-current")));
  EXPECT_EQ(read_current_version(root_), "1.5.90");
}

TEST_F(SelfInstall, AnOlderOrOddlyWrittenRecordIsReplaced) {
  for (const std::string version : {"1.5.80", "1.5.84.0", "  1.5.84-x"}) {
    fs::remove_all(root_);
    record(version);
    self_install(root_, program_);
    EXPECT_EQ(read_current_version(root_), "1.5.84") << version;
    EXPECT_EQ(fs::read_symlink(root_ / "app-current"), own_) << version;
    EXPECT_TRUE(fs::is_regular_file(root_ / "bootstrap-config.json")) << version;
  }
}

TEST_F(SelfInstall, ABootstrapFolderIsAFailedWriteNotAFailure) {
  fs::create_directories(root_ / "bootstrap-config.json");
  self_install(root_, program_);
  EXPECT_TRUE(fs::is_directory(root_ / "bootstrap-config.json"));
  EXPECT_EQ(read_current_version(root_), "1.5.84");
}

// The launcher's own folder takes its build whatever else the player keeps there (the game an
// uninstall kept, a file of theirs), and none of it is touched; every entry made is recorded.
TEST_F(SelfInstall, TheRootTakesTheBuildBesideThePlayersFiles) {
  spit(root_ / "Veldoran" / "minecraft" / "saves" / "World" / "level.dat", "world");
  spit(root_ / "notes.txt", "mine");
  spit(root_ / "bootstrap-config.json", "mine too");
  self_install(root_, program_);
  EXPECT_EQ(read_current_version(root_), "1.5.84");
  EXPECT_EQ(fs::read_symlink(root_ / "app-current"), own_);
  EXPECT_EQ(slurp(root_ / "Veldoran" / "minecraft" / "saves" / "World" / "level.dat"), "world");
  EXPECT_EQ(slurp(root_ / "notes.txt"), "mine");
  EXPECT_EQ(slurp(root_ / "bootstrap-config.json"), "mine too");
  EXPECT_EQ(update::read_install_record(root_).names,
            (update::EntryNames{"app-1.5.84", "app-current", "current.json", "updates"}));
}

// A name the player uses is never written over: one the whole install needs leaves the root
// untouched, a build folder of theirs stops the install before anything is copied into it.
TEST_F(SelfInstall, ANameThePlayerUsesIsNeverWrittenOver) {
  for (const char* name : {"current.json", "updates", "app-current", "app-1.5.84"}) {
    SCOPED_TRACE(name);
    fs::remove_all(root_);
    spit(root_ / name / "mine.txt", "mine");
    self_install(root_, program_);
    EXPECT_EQ(slurp(root_ / name / "mine.txt"), "mine");
    EXPECT_FALSE(fs::exists(root_ / name / "Veldoran"));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(root_ / "app-current")));
    EXPECT_FALSE(fs::is_regular_file(root_ / "current.json"));
  }
}

// Moved to another disk and linked back: the build goes where the link leads.
TEST_F(SelfInstall, ALinkedRootIsInstalledThrough) {
  const fs::path moved = dir_.path() / "disk2" / "Veldoran";
  fs::create_directories(moved);
  fs::create_directories(root_.parent_path());
  fs::create_directory_symlink(moved, root_);
  self_install(root_, program_);
  EXPECT_TRUE(fs::is_symlink(root_));
  EXPECT_EQ(read_current_version(moved), "1.5.84");
  EXPECT_EQ(slurp(moved / "app-1.5.84" / "Veldoran"), "program 1.5.84");
}

TEST_F(SelfInstall, AnUnusableRootDoesNothing) {
  spit(dir_.path() / "local", "a file where the folder belongs");
  self_install(root_, program_);
  EXPECT_FALSE(fs::is_directory(root_));
}

// The start runs on the launcher's main thread, before its window: another program of ours that
// holds the root (an update downloading, a removal waiting for the player) holds it up not at
// all. The step is left for the next start, which makes it.
TEST_F(SelfInstall, ARootHeldByAnotherProgramIsNotWaitedFor) {
  using namespace std::chrono_literals;
  fs::create_directories(root_);
  testing::HeldRoot holder(root_);
  const auto started = std::chrono::steady_clock::now();
  self_install(root_, program_);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(testing::entry_count(root_), 0);
  holder.release();
  self_install(root_, program_);
  EXPECT_EQ(read_current_version(root_), "1.5.84");
  EXPECT_EQ(slurp(own_ / "Veldoran"), "program 1.5.84");
}

class Relaunching : public SelfInstall {
 protected:
  // A newer "build" that writes its working folder and argument count, then ends.
  fs::path newer_build(const std::string& version) {
    const fs::path folder = root_ / ("app-" + version);
    fs::create_directories(folder);
    const fs::path program = folder / "Veldoran";
    spit(program, "#!/bin/sh\necho \"$PWD $#\" > \"" + (dir_.path() / "ran").string() + "\"\n");
    fs::permissions(program, static_cast<fs::perms>(0755));
    return program;
  }
  std::string ran() {
    for (int i = 0; i < 500 && !fs::exists(dir_.path() / "ran"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return slurp(dir_.path() / "ran");
  }
};

TEST_F(Relaunching, StartsTheNewerBuildFromItsFolderWithoutArguments) {
  record("1.5.90");
  newer_build("1.5.90");
  EXPECT_EQ(relaunch_newer_installed(root_, program_), Relaunch::Started);
  EXPECT_EQ(ran(), (root_ / "app-1.5.90").string() + " 0\n");
  EXPECT_EQ(fs::read_symlink(root_ / "app-current"), root_ / "app-1.5.90");
}

// The newer build starts at once; the link is left for it (its own start points it) while
// another program of ours holds the root.
TEST_F(Relaunching, ARootHeldByAnotherProgramDelaysNothing) {
  using namespace std::chrono_literals;
  record("1.5.90");
  newer_build("1.5.90");
  testing::HeldRoot holder(root_);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(relaunch_newer_installed(root_, program_), Relaunch::Started);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(ran(), (root_ / "app-1.5.90").string() + " 0\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "app-current")));
}

TEST_F(Relaunching, GoesOnWhenThereIsNothingNewerToStart) {
  struct Case {
    std::optional<std::string> recorded;
    std::optional<std::string> build;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt}, {"1.5.84", "1.5.84"},   {"1.5.80", "1.5.80"},
      {"1.5.90", std::nullopt},     {"v1.5.90", "v1.5.90"}, {"1.5.90/../../x", std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove_all(root_);
    if (c.recorded) record(*c.recorded);
    if (c.build) newer_build(*c.build);
    EXPECT_EQ(relaunch_newer_installed(root_, program_), Relaunch::Continue)
        << c.recorded.value_or("<none>");
    EXPECT_FALSE(fs::exists(dir_.path() / "ran"));
  }
}

TEST_F(Relaunching, NeverStartsItselfAgain) {
  record("1.5.90");
  const fs::path self = newer_build("1.5.90");
  EXPECT_EQ(relaunch_newer_installed(root_, self), Relaunch::Continue);
  fs::create_directory_symlink(root_ / "app-1.5.90", root_ / "app-current");
  EXPECT_EQ(relaunch_newer_installed(root_, root_ / "app-current" / "Veldoran"), Relaunch::Continue)
      << "the same file through the link";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(dir_.path() / "ran"));
}

TEST_F(Relaunching, AProgramThatCannotBeStartedLetsStartUpGoOn) {
  record("1.5.90");
  fs::create_directories(root_ / "app-1.5.90");
  spit(root_ / "app-1.5.90" / "Veldoran", "not executable");
  EXPECT_EQ(relaunch_newer_installed(root_, program_), Relaunch::Continue);
}

}  // namespace
}  // namespace veldoran::core
