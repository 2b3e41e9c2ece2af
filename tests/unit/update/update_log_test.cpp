#include "core/update/update_log.h"

#include <gtest/gtest.h>

#include "core/update/install_record.h"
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

}  // namespace
}  // namespace veldoran::core::update
