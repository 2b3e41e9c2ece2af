#include "core/update/update_log.h"

#include <gtest/gtest.h>

#include "tests/unit/test_support.h"

namespace veldoran::core::update {
namespace {
namespace fs = std::filesystem;

TEST(UpdateLog, AppendsWholeLinesAndCreatesItsFolder) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  append_update_log(root, "first");
  log_sink(root)("второй → строка");
  EXPECT_EQ(testing::slurp(update_log_path(root)), "first\nвторой → строка\n");
  EXPECT_EQ(update_log_path(root), root / "updates" / "updater.log");
}

// A version or error text from the site, or a path, stays on its own line.
TEST(UpdateLog, ControlCharactersInALineAreEscaped) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  log_sink(root)("check FAIL: bad\nup to date (remote v9.9.9)");
  append_update_log(root, std::string("root=/a\0b\x1b[1m\t", 14));
  EXPECT_EQ(testing::slurp(update_log_path(root)),
            "check FAIL: bad\\nup to date (remote v9.9.9)\n"
            "root=/a\\x00b\\x1b[1m\\x09\n");
}

TEST(UpdateLog, AnUnwritablePlaceDropsTheLineQuietly) {
  testing::TempDir tmp;
  // "updates" is a file, so neither the folder nor the log can be made.
  testing::spit(tmp.path() / "updates", "not a folder");
  append_update_log(tmp.path(), "lost");
  EXPECT_EQ(testing::slurp(tmp.path() / "updates"), "not a folder");
  // A link planted at the log's name is not followed.
  const fs::path other = tmp.path() / "other";
  fs::create_directories(other / "updates");
  testing::spit(tmp.path() / "target.txt", "kept");
  fs::create_symlink(tmp.path() / "target.txt", other / "updates" / "updater.log");
  append_update_log(other, "lost");
  EXPECT_EQ(testing::slurp(tmp.path() / "target.txt"), "kept");
}

}  // namespace
}  // namespace veldoran::core::update
