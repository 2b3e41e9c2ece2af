#include "core/update/update_log.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/update/install_record.h"
#include "core/update/root_lock.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::update {
namespace {
namespace fs = std::filesystem;

// A root taken as ours: its record, without entries yet.
fs::path taken_root(const fs::path& root) {
  EXPECT_TRUE(add_entries(root, {}));
  return root;
}

TEST(UpdateLog, AppendsWholeLinesAndMakesItsRecordedFolder) {
  testing::TempDir tmp;
  const fs::path root = taken_root(tmp.path() / "root");
  append_update_log(root, "first");
  log_sink(root)("второй → строка");
  EXPECT_EQ(testing::slurp(update_log_path(root)), "first\nвторой → строка\n");
  EXPECT_EQ(update_log_path(root), root / "updates" / "updater.log");
  EXPECT_EQ(read_install_record(root).names, EntryNames{"updates"});
  // Made again, and recorded again, once it went (as after a launcher-only removal, which
  // leaves `Update` recorded for the self-deleting script).
  ASSERT_TRUE(add_entries(root, {"Update"}));
  fs::remove_all(root / "updates");
  ASSERT_TRUE(remove_entries(root, {"updates"}));
  append_update_log(root, "after");
  EXPECT_EQ(testing::slurp(update_log_path(root)), "after\n");
  EXPECT_EQ(read_install_record(root).names, (EntryNames{"Update", "updates"}));
  // A root whose record went with its last entry is no root of ours any more.
  fs::remove_all(root / "updates");
  ASSERT_TRUE(remove_entries(root, {"updates", "Update"}));
  append_update_log(root, "lost");
  EXPECT_FALSE(fs::exists(root / "updates"));
}

// A folder that is not ours, or not yet, gets nothing: not a record, not "updates", not a line.
TEST(UpdateLog, OnlyARootOfOursIsWrittenInto) {
  testing::TempDir tmp;
  const fs::path stranger = tmp.path() / "Downloads";
  testing::spit(stranger / "tax-return-2025.pdf", "TAX");
  append_update_log(stranger, "lost");
  EXPECT_EQ(testing::entry_count(stranger), 1);
  append_update_log(tmp.path() / "missing", "lost");
  EXPECT_FALSE(fs::exists(tmp.path() / "missing"));
  // The player's own "updates" in a root of ours is theirs.
  const fs::path root = taken_root(tmp.path() / "root");
  testing::spit(root / "updates" / "notes.txt", "mine");
  append_update_log(root, "lost");
  EXPECT_FALSE(fs::exists(update_log_path(root)));
  EXPECT_EQ(read_install_record(root).names, EntryNames{});
}

// A version or error text from the site, or a path, stays on its own line.
TEST(UpdateLog, ControlCharactersInALineAreEscaped) {
  testing::TempDir tmp;
  const fs::path root = taken_root(tmp.path() / "root");
  log_sink(root)("check FAIL: bad\nup to date (remote v9.9.9)");
  append_update_log(root, std::string("root=/a\0b\x1b[1m\t", 14));
  EXPECT_EQ(testing::slurp(update_log_path(root)),
            "check FAIL: bad\\nup to date (remote v9.9.9)\n"
            "root=/a\\x00b\\x1b[1m\\x09\n");
}

TEST(UpdateLog, AnUnwritablePlaceDropsTheLineQuietly) {
  testing::TempDir tmp;
  // "updates" is a file of ours, so neither the folder nor the log can be made.
  taken_root(tmp.path());
  ASSERT_TRUE(add_entries(tmp.path(), {"updates"}));
  testing::spit(tmp.path() / "updates", "not a folder");
  append_update_log(tmp.path(), "lost");
  EXPECT_EQ(testing::slurp(tmp.path() / "updates"), "not a folder");
  // A link planted at the log's name is not followed.
  const fs::path other = taken_root(tmp.path() / "other");
  ASSERT_TRUE(add_entries(other, {"updates"}));
  fs::create_directories(other / "updates");
  testing::spit(tmp.path() / "target.txt", "kept");
  fs::create_symlink(tmp.path() / "target.txt", other / "updates" / "updater.log");
  append_update_log(other, "lost");
  EXPECT_EQ(testing::slurp(tmp.path() / "target.txt"), "kept");
}

// A recorded "updates" that the player replaced by a link to a folder of theirs is never written
// through, whatever that folder holds.
TEST(UpdateLog, ARecordedUpdatesFolderReplacedByALinkIsNotFollowed) {
  testing::TempDir tmp;
  const fs::path root = taken_root(tmp.path() / "root");
  append_update_log(root, "first");
  const fs::path documents = tmp.path() / "Documents";
  testing::spit(documents / "updater.log", "my router's log\n");
  fs::remove_all(root / "updates");
  fs::create_directory_symlink(documents, root / "updates");
  append_update_log(root, "lost");
  append_update_log(root, "lost", LogRoot::Checked);
  EXPECT_EQ(testing::slurp(documents / "updater.log"), "my router's log\n");
  EXPECT_EQ(testing::entry_count(documents), 1);
}

// A root checked for an install and not taken yet (no record) gets the lines of a run that
// installs nothing, and nothing else: no record, and no root made for them.
TEST(UpdateLog, ACheckedRootWithoutARecordGetsTheLinesOnly) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "Veldoran";
  append_update_log(root, "lost", LogRoot::Checked);
  EXPECT_FALSE(fs::exists(root));
  fs::create_directories(root);
  append_update_log(root, "lost");
  EXPECT_EQ(testing::entry_count(root), 0);
  append_update_log(root, "Update 1.5.84 start job= pending= root=/r", LogRoot::Checked);
  append_update_log(root, "up to date (remote v1.5.84)", LogRoot::Checked);
  EXPECT_EQ(testing::slurp(update_log_path(root)),
            "Update 1.5.84 start job= pending= root=/r\nup to date (remote v1.5.84)\n");
  EXPECT_EQ(read_install_record(root).state, RecordFile::State::Missing);
  EXPECT_EQ(testing::entry_count(root), 1);
  // An "updates" of the player's there is theirs.
  const fs::path players = tmp.path() / "Players";
  testing::spit(players / "updates" / "router-firmware.bin", "FW");
  append_update_log(players, "lost", LogRoot::Checked);
  EXPECT_EQ(testing::entry_count(players / "updates"), 1);
}

// A line waits for a program of ours that holds the root, and is not written into a root that
// program removed meanwhile.
TEST(UpdateLog, ALineWaitsForTheRootLockAndNeverMakesARemovedRootAgain) {
  testing::TempDir tmp;
  const fs::path root = taken_root(tmp.path() / "root");
  std::promise<void> held;
  std::promise<void> go;
  std::thread removal([&] {
    auto lock = RootLock::acquire(root, std::chrono::seconds(5));
    ASSERT_TRUE(lock);
    held.set_value();
    go.get_future().wait();
    fs::remove_all(root);
  });
  held.get_future().wait();
  auto line = std::async(std::launch::async, [&] { append_update_log(root, "late"); });
  EXPECT_EQ(line.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  go.set_value();
  removal.join();
  line.get();
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace veldoran::core::update
