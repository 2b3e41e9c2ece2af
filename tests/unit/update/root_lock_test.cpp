#include "core/update/root_lock.h"

#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/update/install_record.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::update {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The thread that holds the root goes on changing it (the record included) without waiting for
// itself; any other thread or program waits, and says the folder is busy when it waited long
// enough.
TEST(RootLock, OneHolderAtATimeWhichNeverWaitsForItself) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "Veldoran";
  fs::create_directories(root);
  auto acquired = RootLock::acquire(root, 0ms);
  ASSERT_TRUE(acquired);
  std::optional<RootLock> lock(std::move(*acquired));
  {
    auto again = RootLock::acquire(root, 0ms);
    ASSERT_TRUE(again);
  }
  ASSERT_TRUE(add_entries(root, {"updates"}));
  auto other = std::async(std::launch::async, [&] { return RootLock::acquire(root, 200ms); });
  auto busy = other.get();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().display(), "папка установки занята другой программой лаунчера");
  auto record_change =
      std::async(std::launch::async, [&] { return remove_entries(root, {"updates"}).has_value(); });
  EXPECT_EQ(record_change.wait_for(300ms), std::future_status::timeout);

  // The inner share ended above; the lock is let go with the outer one only.
  lock.reset();
  EXPECT_TRUE(record_change.get());
  EXPECT_TRUE(RootLock::acquire(root, 0ms));
}

// A program that waited while the holder removed the root (a removal that emptied it) gets
// nothing to work in, also when a folder of the same name is there again.
TEST(RootLock, ARootRemovedOrReplacedMeanwhileIsBusyNotTaken) {
  for (const bool made_again : {false, true}) {
    testing::TempDir tmp;
    const fs::path root = tmp.path() / "Veldoran";
    fs::create_directories(root);
    std::promise<void> held;
    std::promise<void> go;
    std::thread removal([&] {
      auto lock = RootLock::acquire(root, 1s);
      ASSERT_TRUE(lock);
      held.set_value();
      go.get_future().wait();
      fs::remove_all(root);
      if (made_again) fs::create_directories(root);
    });
    held.get_future().wait();
    auto waiting = std::async(std::launch::async, [&] { return RootLock::acquire(root, 5s); });
    std::this_thread::sleep_for(100ms);
    go.set_value();
    removal.join();
    auto taken = waiting.get();
    ASSERT_FALSE(taken) << made_again;
    EXPECT_EQ(taken.error().display(), "папка установки занята другой программой лаунчера");
  }
}

TEST(RootLock, OnlyARealFolderIsLocked) {
  testing::TempDir tmp;
  EXPECT_FALSE(RootLock::acquire(tmp.path() / "missing", 0ms));
  fs::create_directories(tmp.path() / "real");
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
  EXPECT_FALSE(RootLock::acquire(tmp.path() / "link", 0ms));
  testing::spit(tmp.path() / "file", "x");
  EXPECT_FALSE(RootLock::acquire(tmp.path() / "file", 0ms));
}

}  // namespace
}  // namespace veldoran::core::update
