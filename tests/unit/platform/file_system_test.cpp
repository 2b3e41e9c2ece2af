#include "platform/file_system.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/unit/full_disk.h"
#include "tests/unit/test_support.h"

namespace veldoran::platform {
namespace {
namespace fs = std::filesystem;

dev_t device_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_dev;
}

// One file system gives one id wherever it is asked, and nothing where there is nothing to ask.
TEST(FileSystemId, TheSameAllOverOneFileSystem) {
  testing::TempDir tmp;
  testing::spit(tmp.path() / "a" / "file", "x");
  EXPECT_EQ(file_system_id(tmp.path()), file_system_id(tmp.path() / "a"));
  EXPECT_EQ(file_system_id(tmp.path()), file_system_id(tmp.path() / "a" / "file"));
  EXPECT_FALSE(file_system_id(tmp.path() / "missing"));
}

// A tmpfs mounted again where one was is another file system, though it is usually given the
// same device number: its id differs from the first one's, or it gives none (older kernels).
TEST(FileSystemId, ATmpfsMountedAgainIsNeverTheOneBefore) {
  testing::TempDir tmp;
  const fs::path place = tmp.path() / "usb";
  std::string why;
  auto first = testing::SmallDisk::mount(place, 1 << 20, why);
  if (!first) GTEST_SKIP() << "cannot mount a file system here: " << why;
  const dev_t first_device = device_of(place);
  const auto first_id = file_system_id(place);
  first.reset();
  auto second = testing::SmallDisk::mount(place, 1 << 20, why);
  ASSERT_TRUE(second) << why;
  if (device_of(place) != first_device) {
    std::cout << "note: the second tmpfs was given another device number\n";
  }
  const auto second_id = file_system_id(place);
  EXPECT_TRUE(!first_id || !second_id || *first_id != *second_id)
      << "both tmpfs mounts gave the id " << *first_id;
}

}  // namespace
}  // namespace veldoran::platform
