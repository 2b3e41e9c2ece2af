#include "core/update/root_leftovers.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/unit/test_support.h"

namespace veldoran::core::update {
namespace {
namespace fs = std::filesystem;
using testing::spit;

// What runs of ours that were killed left goes with the next run that holds the root, of every
// kind they leave (a file, a link, a work folder); what a running writer is still making, and
// whatever merely looks like a leftover, stays.
TEST(RootLeftovers, WhatKilledRunsLeftGoesAndNothingElse) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "Veldoran";
  const fs::path updates = root / "updates";
  const std::string gone = std::to_string(testing::gone_process_id());
  const std::string alive = std::to_string(::getppid());
  const std::string hex = ".0123456789abcdef.tmp";
  struct Case {
    fs::path path;
    enum { File, Link, Folder } kind;
    bool removed;
  } cases[] = {
      // The temporaries of whole-file writes and link switches in the root.
      {root / (".veldoran-install.json." + gone + hex), Case::File, true},
      {root / (".current.json." + gone + hex), Case::File, true},
      {root / (".app-current." + gone + hex), Case::Link, true},
      {root / (".Update." + gone + hex), Case::File, true},
      {root / (".bootstrap-config.json." + gone + hex), Case::File, true},
      {root / (".app-current." + alive + hex), Case::Link, false},
      // Not a temporary of one of our names, or not of that kind.
      {root / (".notes.txt." + gone + hex), Case::File, false},
      {root / (".current.json." + gone + ".00000000000000ff.tmp"), Case::Folder, false},
      {root / (".current.json." + gone + ".tmp"), Case::File, false},
      // In "updates": work folders, temporaries and unfinished downloads.
      {updates / (".extract-" + gone), Case::Folder, true},
      {updates / (".extract-" + alive), Case::Folder, false},
      {updates / (".update-job.json." + gone + hex), Case::File, true},
      {updates / (".shortcut-fix-v2." + gone + hex), Case::File, true},
      {updates / (".shortcut-fix-v2." + alive + hex), Case::File, false},
      {updates / ".shortcut-fix-v2", Case::File, false},
      {updates / "Veldoran-1.3.0.part", Case::File, true},
      {updates / "Update.part", Case::File, true},
      {updates / ".deploy.lock", Case::File, true},
      {updates / "Veldoran-1.3.0.zip", Case::File, false},
      {updates / "updater.log", Case::File, false},
      {updates / ".extract-x", Case::Folder, false},
  };
  // Leftover folders hold what a killed unpacking wrote, a link out of the root among it.
  spit(tmp.path() / "elsewhere" / "photo.jpg", "photo");
  for (const auto& c : cases) {
    fs::create_directories(c.path.parent_path());
    if (c.kind == Case::File) spit(c.path, "x");
    if (c.kind == Case::Link) fs::create_directory_symlink(root / "app-1.2.0", c.path);
    if (c.kind == Case::Folder) {
      spit(c.path / "Veldoran", "half");
      fs::create_directory_symlink(tmp.path() / "elsewhere", c.path / "out");
    }
  }
  sweep_leftovers(root);
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), !c.removed) << c.path;
  }
  EXPECT_EQ(testing::slurp(tmp.path() / "elsewhere" / "photo.jpg"), "photo");
}

// An "updates" folder that a player replaced by a link is not entered.
TEST(RootLeftovers, AnUpdatesLinkIsNotEntered) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "Veldoran";
  const fs::path documents = tmp.path() / "Documents";
  spit(documents / "Veldoran-1.3.0.part", "the player's");
  spit(documents / (".extract-" + std::to_string(testing::gone_process_id())) / "a", "a");
  fs::create_directories(root);
  fs::create_directory_symlink(documents, root / "updates");
  sweep_leftovers(root);
  EXPECT_EQ(testing::entry_count(documents), 2);
  EXPECT_FALSE(holds_only_our_updates(root / "updates"));
}

}  // namespace
}  // namespace veldoran::core::update
