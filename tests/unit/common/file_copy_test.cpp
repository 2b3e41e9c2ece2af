// A copy of a file that keeps the system's own error, and the full disk told by that error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/common/error.h"
#include "core/common/fs_util.h"
#include "tests/unit/full_disk.h"
#include "tests/unit/test_support.h"

namespace veldoran::core {
namespace {

namespace fs = std::filesystem;
using veldoran::testing::file_mode;
using veldoran::testing::slurp;
using veldoran::testing::spit;
using veldoran::testing::TempDir;

TEST(CopyFileContents, CopiesTheBytesAndModeOverWhatWasThere) {
  TempDir tmp;
  const fs::path from = tmp.path() / "Veldoran";
  // Larger than one round of the copy, and not a multiple of it.
  std::string bytes(300 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);
  spit(from, bytes);
  fs::permissions(from, static_cast<fs::perms>(0750), fs::perm_options::replace);

  const fs::path fresh = tmp.path() / "fresh";
  ASSERT_TRUE(copy_file_contents(from, fresh));
  EXPECT_EQ(slurp(fresh), bytes);
  EXPECT_EQ(file_mode(fresh), 0750u);

  // A longer file with another mode: replaced whole, not written over its head.
  const fs::path older = tmp.path() / "older";
  spit(older, std::string(400 * 1024, 'x'));
  fs::permissions(older, static_cast<fs::perms>(0600), fs::perm_options::replace);
  ASSERT_TRUE(copy_file_contents(from, older));
  EXPECT_EQ(slurp(older), bytes);
  EXPECT_EQ(file_mode(older), 0750u);

  auto missing = copy_file_contents(tmp.path() / "nothing", tmp.path() / "copy");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(tmp.path() / "copy"));
}

// A copy onto the source itself is refused, as std::filesystem::copy_file refuses it, and the
// file keeps its bytes: under its own name, through a link to it, through a link to its folder (a
// build reached as "app-current"), and as another hard link of it.
TEST(CopyFileContents, NeverCopiesAFileOntoItself) {
  TempDir tmp;
  const fs::path build = tmp.path() / "app-1.5.0";
  fs::create_directories(build);
  const fs::path program = build / "Veldoran";
  const std::string bytes(70 * 1024, 'v');
  spit(program, bytes);
  fs::permissions(program, static_cast<fs::perms>(0755), fs::perm_options::replace);
  fs::create_directory_symlink(build, tmp.path() / "app-current");
  fs::create_symlink(program, tmp.path() / "link");
  fs::create_hard_link(program, tmp.path() / "second-name");
  const struct {
    const char* what;
    fs::path from;
    fs::path to;
  } cases[] = {
      {"its own path", program, program},
      {"a link to it", program, tmp.path() / "link"},
      {"from a link to it", tmp.path() / "link", program},
      {"a link to its folder", program, tmp.path() / "app-current" / "Veldoran"},
      {"from a link to its folder", tmp.path() / "app-current" / "Veldoran", program},
      {"another hard link", tmp.path() / "second-name", program},
  };
  for (const auto& c : cases) {
    std::error_code standard;
    fs::copy_file(c.from, c.to, fs::copy_options::overwrite_existing, standard);
    EXPECT_EQ(standard, std::errc::file_exists) << c.what;
    const auto copied = copy_file_contents(c.from, c.to);
    ASSERT_FALSE(copied) << c.what;
    EXPECT_EQ(copied.error().code(), std::errc::file_exists) << c.what;
    EXPECT_EQ(slurp(program), bytes) << c.what;
    EXPECT_EQ(file_mode(program), 0755u) << c.what;
  }
}

// The copy that fills the disk fails with the disk's own error, which std::filesystem::copy_file
// reports as EIO.
TEST(CopyFileContents, AFullDiskIsToldByTheWritesOwnError) {
  TempDir tmp;
  std::string why;
  auto disk = testing::SmallDisk::mount(tmp.path() / "disk", 64 * 1024, why);
  if (!disk) GTEST_SKIP() << "cannot mount a small filesystem here: " << why;
  const fs::path from = tmp.path() / "big";
  spit(from, std::string(256 * 1024, 'b'));
  auto copied = copy_file_contents(from, tmp.path() / "disk" / "big");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(copied.error().code(), std::errc::no_space_on_device);
  EXPECT_TRUE(is_disk_full(copied.error()));
}

TEST(IsDiskFull, ComesFromTheErrorNotItsWords) {
  struct Case {
    const char* what;
    CoreError error;
    bool full;
  };
  const Case cases[] = {
      {"no space, errno", CoreError::io(std::error_code(ENOSPC, std::generic_category())), true},
      {"no space, std::filesystem's",
       CoreError::io(std::error_code(ENOSPC, std::system_category())), true},
      {"quota used up", CoreError::io(std::error_code(EDQUOT, std::generic_category())), true},
      // What libstdc++'s copy makes of a write the disk cut short.
      {"input/output error", CoreError::io(std::error_code(EIO, std::generic_category())), false},
      // The words alone (they follow the system's language) tell nothing.
      {"the words without the error", CoreError::io("No space left on device"), false},
      {"the system's words in Russian, with the error",
       CoreError::io("На устройстве не осталось свободного места",
                     std::error_code(ENOSPC, std::generic_category())),
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_disk_full(c.error), c.full) << c.what;
  }
  // Errors read the same whether or not their cause is known.
  EXPECT_EQ(CoreError::io(std::error_code(ENOSPC, std::generic_category())),
            CoreError::io(std::error_code(ENOSPC, std::generic_category()).message()));
}

}  // namespace
}  // namespace veldoran::core
