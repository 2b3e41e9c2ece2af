// A home where the file system refuses folders an exclusive flock (an NFS mount): the root lock,
// the record's changes, the log and the registry store go on without the lock there instead of
// failing every install and removal. The tests run under tests/shims/flock_refusing.c (the CTest
// test "refused_lock_test.refusing_file_system"); without it they are skipped.
#include <fcntl.h>
#include <sys/file.h>

#include <future>
#include <string>

#include <gtest/gtest.h>

#include "core/update/install_record.h"
#include "core/update/root_lock.h"
#include "core/update/update_log.h"
#include "platform/registry.h"
#include "platform/unique_fd.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::update {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RefusedLock : public ::testing::Test {
 protected:
  void SetUp() override {
    const platform::UniqueFd folder(::open(tmp_.path().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(folder.valid());
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) == 0) {
      GTEST_SKIP() << "this file system locks folders; the test runs under the refusing shim";
    }
    ASSERT_EQ(errno, EBADF);
  }
  testing::TempDir tmp_;
};

TEST_F(RefusedLock, TheRootIsWorkedInWithoutTheLockAndTheRunSaysSo) {
  const fs::path root = tmp_.path() / "Veldoran";
  fs::create_directories(root);
  auto lock = RootLock::acquire(root, 0ms);
  ASSERT_TRUE(lock) << lock.error().display();
  EXPECT_FALSE(lock->exclusive());
  EXPECT_EQ(lock->unlocked_note(),
            "root lock refused by the file system (Bad file descriptor); going on without it: " +
                root.string());
  // A share of it tells the same; another thread (another program) is not kept out either.
  auto share = RootLock::acquire(root, 0ms);
  ASSERT_TRUE(share);
  EXPECT_FALSE(share->exclusive());
  auto other = std::async(std::launch::async, [&] {
    auto taken = RootLock::acquire(root, 0ms);
    return taken && !taken->exclusive();
  });
  EXPECT_TRUE(other.get());

  // The record's changes, from this thread and from another one, and the log's "updates".
  ASSERT_TRUE(add_entries(root, {"current.json"}));
  auto elsewhere = std::async(std::launch::async, [&] { return add_entries(root, {"Update"}); });
  ASSERT_TRUE(elsewhere.get());
  append_update_log(root, "Update 1.5.84 start job= pending= root=" + root.string());
  EXPECT_EQ(testing::slurp(update_log_path(root)),
            "Update 1.5.84 start job= pending= root=" + root.string() + "\n");
  EXPECT_EQ(read_install_record(root).names, (EntryNames{"Update", "current.json", "updates"}));
  ASSERT_TRUE(remove_entries(root, {"Update", "current.json", "updates"}));
  EXPECT_EQ(read_install_record(root).state, RecordFile::State::Missing);
}

TEST_F(RefusedLock, TheRegistryStoreKeepsWorking) {
  platform::Registry store(tmp_.path() / "roaming" / "veldoran-registry.json");
  ASSERT_TRUE(store.set_values("Uninstall", {{"DisplayName", std::string("Veldoran")}}));
  ASSERT_TRUE(store.set_values("Other", {{"Size", std::uint32_t{7}}}));
  EXPECT_EQ(store.values("Uninstall"),
            (platform::RegistryValues{{"DisplayName", std::string("Veldoran")}}));
  ASSERT_TRUE(store.remove_key("Uninstall"));
  ASSERT_TRUE(store.remove_key("Other"));
  EXPECT_FALSE(fs::exists(store.file()));
  EXPECT_EQ(testing::entry_count(tmp_.path() / "roaming"), 0);
}

}  // namespace
}  // namespace veldoran::core::update
