#include "core/update/update_log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/update/deploy.h"
#include "core/update/install_record.h"
#include "core/update/root_lock.h"
#include "tests/unit/test_support.h"
#include "tests/unit/update/held_root.h"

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

// Anything but a regular file at the log's name drops the line at once: a FIFO there would hold
// the open, and with it `Update` and `Uninstall`, until someone read it. The run goes on, and
// its caller learns that the line is lost; the log works again once a file stands there.
TEST(UpdateLog, AFifoOrAFolderAtTheLogsNameDropsTheLineWithoutWaiting) {
  testing::TempDir tmp;
  const fs::path root = taken_root(tmp.path() / "root");
  ASSERT_TRUE(append_update_log(root, "first"));
  const fs::path log = update_log_path(root);
  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
      {"a folder", [&] { fs::create_directory(log); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(log);
    c.make();
    for (const auto where : {LogRoot::Recorded, LogRoot::Checked}) {
      EXPECT_FALSE(testing::finishes_despite_fifo(log, [&] {
        return append_update_log(root, "lost", where);
      })) << c.what;
    }
    EXPECT_EQ(fs::symlink_status(log).type(),
              fs::path(c.what) == "a FIFO" ? fs::file_type::fifo : fs::file_type::directory)
        << c.what;
  }
  fs::remove_all(log);
  EXPECT_TRUE(append_update_log(root, "again"));
  EXPECT_EQ(testing::slurp(log), "again\n");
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

// A run paused while "Удалить всё" emptied its root goes on with its lines once it resumes: the
// root the removal left standing holds the player's things and no record, and no line makes
// "updates" there again (the root would then be no one's to remove). A checked root holding
// nothing of the player's, or an install an earlier build made, still gets the lines.
TEST(UpdateLog, ALineAfterARemovalMakesNothingInTheRootItLeft) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& root)> left;
    bool logged;
  };
  const Case cases[] = {
      {"the player's files stay",
       [](const fs::path& root) { testing::spit(root / "screenshots" / "cat.png", "cat"); }, false},
      {"a player's file named like ours stays",
       [](const fs::path& root) { testing::spit(root / "Update", "#!/bin/sh\n"); }, false},
      {"nothing stays", [](const fs::path&) {}, true},
      {"an earlier build's install stays beside the player's files",
       [](const fs::path& root) {
         testing::spit(root / "screenshots" / "cat.png", "cat");
         const fs::path program = root / "app-1.5.84" / "Veldoran";
         fs::create_directories(program.parent_path());
         // A program of our build: it carries the mark.
         fs::copy_file(fs::path(VELDORAN_BINARY_DIR) / "tests" / "fakes" / "veldoran-record-args",
                       program);
         fs::permissions(program, static_cast<fs::perms>(0755));
         testing::spit(root / "current.json",
                       R"({"version": "1.5.84", "updatedAt": "2025-06-01T00:00:00Z"})");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    const fs::path root = taken_root(tmp.path() / "Veldoran");
    // The run's first line, into the root it checked and found ours.
    append_update_log(root, "Update 1.5.84 start job= pending= root=/r", LogRoot::Checked);
    ASSERT_TRUE(fs::is_regular_file(update_log_path(root)));
    // The removal, between that line and the next: our entries and the record go.
    fs::remove_all(root / "updates");
    fs::remove(root / kInstallRecordName);
    c.left(root);
    append_update_log(root, "check local=v1.5.84", LogRoot::Checked);
    EXPECT_EQ(fs::exists(update_log_path(root)), c.logged);
    EXPECT_EQ(read_install_record(root).state, RecordFile::State::Missing);
  }
}

// How long one line took.
std::chrono::milliseconds timed_line(const fs::path& root, const std::string& line,
                                     LogRoot where = LogRoot::Recorded) {
  const auto started = std::chrono::steady_clock::now();
  append_update_log(root, line, where);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               started);
}

// Another program of ours holding the root (a removal, a deployment downloading) holds up no
// line: a line goes at once into the "updates" that is there, and one that would have to make
// "updates" (again) while the holder may be emptying the root is dropped at once; the root is
// never made again once the holder removed it.
TEST(UpdateLog, ALineNeverWaitsForTheRootLockNorMakesWhatTheHolderTookAway) {
  using namespace std::chrono_literals;
  struct Case {
    std::string name;
    // Readies the root (which has a record and a line in its "updates").
    std::function<void(const fs::path& root)> arrange;
    LogRoot where;
    // While the root is held: whether the line is there afterwards.
    bool written;
  };
  const std::vector<Case> cases = {
      {"recorded updates", [](const fs::path&) {}, LogRoot::Recorded, true},
      {"recorded updates, removed by the holder",
       [](const fs::path& root) { fs::remove_all(root / "updates"); }, LogRoot::Recorded, false},
      {"updates gone with its name, as after a launcher-only removal",
       [](const fs::path& root) {
         ASSERT_TRUE(add_entries(root, {"Update"}));
         fs::remove_all(root / "updates");
         ASSERT_TRUE(remove_entries(root, {"updates"}));
       },
       LogRoot::Recorded, false},
      {"checked root without a record, its updates of ours",
       [](const fs::path& root) { fs::remove(root / std::string(kInstallRecordName)); },
       LogRoot::Checked, true},
      {"checked root without a record or updates",
       [](const fs::path& root) {
         fs::remove(root / std::string(kInstallRecordName));
         fs::remove_all(root / "updates");
       },
       LogRoot::Checked, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir tmp;
    const fs::path root = taken_root(tmp.path() / "root");
    append_update_log(root, "Update 1.5.84 start job= pending= root=" + root.string());
    testing::HeldRoot holder(root);
    holder.run([&] { c.arrange(root); });
    const auto before = read_install_record(root);
    ASSERT_LT(timed_line(root, "while held", c.where), 1000ms);
    const bool written = fs::exists(update_log_path(root)) &&
                         testing::slurp(update_log_path(root)).ends_with("while held\n");
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(fs::exists(root / "updates"), c.written);
    EXPECT_EQ(read_install_record(root).names, before.names);
    // Once the holder has let go, the line takes the root as it always did.
    holder.release();
    append_update_log(root, "after", c.where);
    EXPECT_TRUE(testing::slurp(update_log_path(root)).ends_with("after\n"));
  }
  // A root the holder removed is not made again for a line; one made again in its place is no
  // root of ours (it has no record), whatever the lock on it says.
  for (const bool made_again : {false, true}) {
    testing::TempDir tmp;
    const fs::path root = taken_root(tmp.path() / "root");
    append_update_log(root, "first");
    testing::HeldRoot holder(root);
    holder.run([&] {
      fs::remove_all(root);
      if (made_again) fs::create_directories(root);
    });
    ASSERT_LT(timed_line(root, "late"), 1000ms);
    if (!made_again) {
      ASSERT_LT(timed_line(root, "late", LogRoot::Checked), 1000ms);
    }
    EXPECT_EQ(fs::exists(root), made_again);
    if (made_again) {
      EXPECT_EQ(testing::entry_count(root), 0);
    }
  }
}

// A removal holds the root for a while (it stops our programs first), then empties it while
// another program's lines keep coming: no line waits for it, and none keeps the root from going
// (a line lands in "updates" before it goes, or is dropped).
TEST(UpdateLog, LinesDuringARemovalNeitherWaitNorKeepTheRootFromGoing) {
  using namespace std::chrono_literals;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    testing::TempDir tmp;
    const fs::path root = taken_root(tmp.path() / "root");
    ASSERT_TRUE(add_entries(root, {"current.json"}));
    testing::spit(root / "current.json", "{}");
    append_update_log(root, "Update 1.5.84 start job= pending= root=" + root.string());
    std::atomic<bool> done = false;
    std::chrono::milliseconds longest{0};
    int lines = 0;
    // As fast as a program writes them, and faster.
    std::thread writer([&] {
      while (!done) {
        const LogRoot where = lines % 2 == 0 ? LogRoot::Recorded : LogRoot::Checked;
        longest = std::max(longest, timed_line(root, "line " + std::to_string(lines), where));
        ++lines;
        std::this_thread::sleep_for(1ms);
      }
    });
    {
      testing::HeldRoot removal(root);
      removal.run([&] {
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(remove_dir_retry(root / "updates"));
        EXPECT_TRUE(fs::remove(root / "current.json"));
        EXPECT_TRUE(remove_entries(root, {"updates", "current.json"}));
        std::error_code ec;
        fs::remove(root, ec);
        EXPECT_FALSE(ec) << ec.message() << ": " << testing::entry_count(root);
      });
    }
    std::this_thread::sleep_for(50ms);
    done = true;
    writer.join();
    EXPECT_FALSE(fs::exists(root));
    EXPECT_LT(longest, 1000ms);
    EXPECT_GT(lines, 10);
  }
}

}  // namespace
}  // namespace veldoran::core::update
