#include "core/update/made_folders.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "core/update/install_record.h"
#include "platform/file_system.h"
#include "platform/registry.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::update {
namespace {
namespace fs = std::filesystem;
using testing::spit;

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// The folders a note names, sorted (not the root's file system).
std::vector<fs::path> noted(const fs::path& store, std::string_view key) {
  std::vector<fs::path> folders;
  if (auto values = platform::Registry(store).values(key)) {
    for (const auto& [name, value] : *values) {
      if (name != kNotedDeviceName && name != kNotedFileSystemName) folders.emplace_back(name);
    }
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

// The values of a root's note that name the file system `folder` is on: its device, and its id
// where it gives one.
platform::RegistryValues file_system_values(const fs::path& folder) {
  struct stat st {};
  EXPECT_EQ(::stat(folder.c_str(), &st), 0) << folder;
  platform::RegistryValues values{{std::string(kNotedDeviceName), std::to_string(st.st_dev)}};
  if (auto id = platform::file_system_id(folder)) {
    values.emplace_back(std::string(kNotedFileSystemName), *id);
  }
  return values;
}

// Every folder and file below `top`, relative to it.
std::set<fs::path> tree(const fs::path& top) {
  std::set<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    out.insert(entry.path().lexically_relative(top));
  }
  return out;
}

// A home whose icon theme folder the player made (and left empty) before the install; the
// registry store's folder does not exist yet.
struct Home {
  testing::TempDir tmp;
  fs::path home = tmp.path() / "home";
  fs::path share = home / ".local" / "share";
  fs::path icons = share / "icons";
  fs::path apps = icons / "hicolor" / "128x128" / "apps";
  fs::path menu = share / "applications";
  fs::path roaming = home / ".config";
  fs::path store = roaming / "veldoran-registry.json";
  fs::path root = share / "Veldoran";

  Home() { fs::create_directories(icons); }

  // A root taken as `Update` takes one, with the record an install of ours leaves in it.
  void install(const fs::path& at) const {
    ASSERT_TRUE(make_noted_folders(at, store, at));
    spit(at / kInstallRecordName, R"({"entries": []})");
  }
};

TEST(MadeFolders, OnlyTheFoldersMadeAreNotedAsTheRootsOwn) {
  Home h;
  ASSERT_TRUE(make_noted_folders(h.apps, h.store, h.root));
  // The store's folder was made for the note: it is noted with the rest.
  const std::vector<fs::path> first{h.roaming, h.icons / "hicolor", h.icons / "hicolor" / "128x128",
                                    h.apps};
  EXPECT_EQ(noted(h.store, made_folders_key(h.root)), first);
  EXPECT_EQ(noted(h.store, kMadeFoldersKey), std::vector<fs::path>{});
  EXPECT_TRUE(fs::is_directory(h.apps));

  // Made already: nothing more is noted; a trailing separator names the same folder.
  ASSERT_TRUE(make_noted_folders(h.apps / "", h.store, h.root));
  EXPECT_EQ(noted(h.store, made_folders_key(h.root)), first);
  ASSERT_TRUE(make_noted_folders(h.menu, h.store, h.root));
  auto second = first;
  second.push_back(h.menu);
  std::sort(second.begin(), second.end());
  EXPECT_EQ(noted(h.store, made_folders_key(h.root)), second);

  // No root: the shared note.
  ASSERT_TRUE(make_noted_folders(h.roaming / "veldoran-launcher", h.store, std::nullopt));
  EXPECT_EQ(noted(h.store, kMadeFoldersKey),
            std::vector<fs::path>{h.roaming / "veldoran-launcher"});
}

// A root that was there already, on a home without the store's folder: nothing of the root is
// made, yet the store's folder is, and it is noted as the root's; the root's note tells that
// the root is installed.
TEST(MadeFolders, TheStoresFolderIsNotedAlsoWhenTheRootWasThere) {
  Home h;
  const fs::path root = h.home / "Games" / "Veldoran";
  fs::create_directories(root);
  ASSERT_TRUE(make_noted_folders(root, h.store, root));
  EXPECT_EQ(noted(h.store, made_folders_key(root)), std::vector<fs::path>{h.roaming});
  EXPECT_TRUE(fs::is_regular_file(h.store));

  // The store's folder there already: the root's note is written all the same, naming no folder,
  // only the file system the root will be on.
  Home other;
  fs::create_directories(other.roaming);
  ASSERT_TRUE(make_noted_folders(other.share, other.store, other.root));
  const auto values = platform::Registry(other.store).values(made_folders_key(other.root));
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, file_system_values(other.share));
}

TEST(MadeFolders, WithoutANoteOrWhereNothingCanBeMadeNothingIsNoted) {
  Home h;
  ASSERT_TRUE(make_noted_folders(h.apps, std::nullopt, h.root));
  EXPECT_TRUE(fs::is_directory(h.apps));
  spit(h.share / "blocked", "a file");
  EXPECT_FALSE(make_noted_folders(h.share / "blocked" / "applications", h.store, h.root));
  EXPECT_FALSE(make_noted_folders(h.share / "blocked", h.store, h.root));
  EXPECT_FALSE(present(h.roaming));
}

// What one call made is given back as it was by a run that fails: its folders when empty, the
// deepest first; the note it wrote gone (and with it the store and the store's folder it needed),
// or one that was there as it was (a device written over written back); a folder that holds
// something by then stays, and stays noted.
TEST(MadeFolders, AFailedRunGivesThemBack) {
  {
    SCOPED_TRACE("a new root");
    Home h;
    const auto before = tree(h.home);
    auto made = make_noted_folders(h.root, h.store, h.root);
    ASSERT_TRUE(made);
    ASSERT_TRUE(fs::is_regular_file(h.store));
    give_back_noted_folders(*made);
    EXPECT_EQ(tree(h.home), before);
  }
  {
    SCOPED_TRACE("a root an earlier build noted without its device");
    Home h;
    const platform::RegistryValues earlier{{(h.home / "Games").string(), std::uint32_t{1}}};
    ASSERT_TRUE(platform::Registry(h.store).set_values(made_folders_key(h.root), earlier));
    const std::string store_before = testing::slurp(h.store);
    auto made = make_noted_folders(h.root, h.store, h.root);
    ASSERT_TRUE(made);
    ASSERT_NE(platform::Registry(h.store).values(made_folders_key(h.root)), earlier);
    give_back_noted_folders(*made);
    EXPECT_EQ(platform::Registry(h.store).values(made_folders_key(h.root)), earlier);
    EXPECT_EQ(testing::slurp(h.store), store_before);
    EXPECT_FALSE(present(h.root));
  }
  {
    SCOPED_TRACE("a folder that holds something by then");
    Home h;
    auto made = make_noted_folders(h.apps, h.store, h.root);
    ASSERT_TRUE(made);
    spit(h.apps / "veldoran.png", "icon");
    give_back_noted_folders(*made);
    EXPECT_TRUE(fs::is_regular_file(h.apps / "veldoran.png"));
    EXPECT_EQ(noted(h.store, made_folders_key(h.root)),
              (std::vector<fs::path>{h.roaming, h.icons / "hicolor",
                                     h.icons / "hicolor" / "128x128", h.apps}));
  }
}

// Uninstall removes the noted folders that are empty and nothing else: the player's own folder,
// a noted folder that holds anything (and so its parents), a link put where a noted folder was.
// A folder that stays keeps its note only while the store holds something else of ours.
TEST(MadeFolders, OnlyEmptyNotedFoldersGo) {
  struct Case {
    const char* what;
    std::function<void(const Home&)> meanwhile;
    // Noted folders that stay (the store's folder among them when the store stays).
    std::set<std::string> staying;
    // Of those, the ones still noted afterwards.
    std::set<std::string> still_noted;
  };
  const Case cases[] = {
      {"nothing else", [](const Home&) {}, {}, {}},
      {"a theme file of another program's",
       [](const Home& h) { spit(h.icons / "hicolor" / "index.theme", "[Icon Theme]"); },
       {"hicolor"},
       {}},
      {"another program's entry in the menu",
       [](const Home& h) { spit(h.menu / "other.desktop", "[Desktop Entry]"); },
       {"applications"},
       {}},
      {"another key in the store",
       [](const Home& h) {
         ASSERT_TRUE(platform::Registry(h.store).set_values("Other", {{"V", std::uint32_t{1}}}));
       },
       {".config"},
       {".config"}},
      {"another key in the store and another program's entry in the menu",
       [](const Home& h) {
         ASSERT_TRUE(platform::Registry(h.store).set_values("Other", {{"V", std::uint32_t{1}}}));
         spit(h.menu / "other.desktop", "[Desktop Entry]");
       },
       {".config", "applications"},
       {".config", "applications"}},
      {"a link where the menu folder was",
       [](const Home& h) {
         fs::remove(h.menu);
         fs::create_directories(h.tmp.path() / "elsewhere");
         fs::create_directory_symlink(h.tmp.path() / "elsewhere", h.menu);
       },
       {"applications"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Home h;
    ASSERT_TRUE(make_noted_folders(h.apps, h.store, h.root));
    ASSERT_TRUE(make_noted_folders(h.menu, h.store, h.root));
    const auto made = noted(h.store, made_folders_key(h.root));
    c.meanwhile(h);

    remove_made_folders(h.store, h.root, RootAfterRemoval::Gone);

    EXPECT_TRUE(fs::is_directory(h.icons)) << "the player's own folder went";
    std::set<std::string> still_noted;
    for (const auto& folder : noted(h.store, kMadeFoldersKey)) {
      still_noted.insert(folder.filename().string());
    }
    for (const auto& folder : made) {
      EXPECT_EQ(present(folder), c.staying.contains(folder.filename().string())) << folder;
    }
    EXPECT_EQ(still_noted, c.still_noted);
    EXPECT_TRUE(noted(h.store, made_folders_key(h.root)).empty());
    EXPECT_EQ(present(h.store), c.staying.contains(".config"));
    if (present(h.tmp.path() / "elsewhere")) {
      EXPECT_TRUE(fs::is_symlink(h.menu));
      EXPECT_TRUE(fs::is_directory(h.tmp.path() / "elsewhere"));
    }
  }
}

TEST(MadeFolders, OnlyFoldersNotedAsWeNoteThemGo) {
  Home h;
  testing::ScopedEnv home{"HOME", h.home.string()};
  fs::create_directories(h.tmp.path() / "empty");
  fs::create_directories(h.tmp.path() / "other");
  // No program of ours writes these: the home itself, a relative and a roundabout path.
  ASSERT_TRUE(platform::Registry(h.store).set_values(
      kMadeFoldersKey, {{h.home.string(), std::uint32_t{1}},
                        {"relative/empty", std::uint32_t{1}},
                        {(h.tmp.path() / "other" / ".." / "empty").string(), std::uint32_t{1}}}));
  fs::remove_all(h.home / ".local");
  remove_made_folders(h.store, h.root, RootAfterRemoval::Gone);
  EXPECT_TRUE(fs::is_directory(h.tmp.path() / "empty"));
  EXPECT_TRUE(fs::is_directory(h.home));
  EXPECT_FALSE(present(h.store));
}

TEST(MadeFolders, NothingIsMadeToRemoveANoteThatIsNotThere) {
  Home h;
  remove_made_folders(std::nullopt, h.root, RootAfterRemoval::Gone);
  remove_made_folders(h.store, h.root, RootAfterRemoval::Gone);
  EXPECT_FALSE(present(h.roaming));
  ASSERT_TRUE(platform::Registry(h.store).set_values("Other", {{"V", std::uint32_t{1}}}));
  const std::string before = testing::slurp(h.store);
  remove_made_folders(h.store, h.root, RootAfterRemoval::Gone);
  EXPECT_EQ(testing::slurp(h.store), before);
  EXPECT_TRUE(fs::is_directory(h.icons));
}

// Several roots on one home, each made where nothing was (two below one "Games" made for the
// first), the shortcut folders made for the first: removed one by one, in several orders, each
// removal takes only what the roots left standing no longer need, and after the last one the home
// is as it was before the first install.
TEST(MadeFolders, EachRootsFoldersGoWithThatRootOnly) {
  const std::vector<std::string> names{
      "Games/A", "Games/B", ".local/share/Veldoran", "opt/C/R", "x/D", "x/E", "y/F", "z/G"};
  const std::vector<std::vector<std::size_t>> orders{
      {0, 1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1, 0}, {2, 0, 5, 7, 1, 3, 6, 4}};
  for (const auto& order : orders) {
    Home h;
    const std::set<fs::path> before = tree(h.home);
    std::vector<fs::path> roots;
    for (const auto& name : names) roots.push_back(h.home / name);
    for (const auto& root : roots) h.install(root);
    ASSERT_TRUE(make_noted_folders(h.menu, h.store, roots[0]));
    ASSERT_TRUE(make_noted_folders(h.apps, h.store, roots[0]));

    for (std::size_t step = 0; step < order.size(); ++step) {
      SCOPED_TRACE("removing " + names[order[step]]);
      const fs::path& gone = roots[order[step]];
      fs::remove_all(gone);
      remove_made_folders(h.store, gone, RootAfterRemoval::Gone);
      for (std::size_t later = step + 1; later < order.size(); ++later) {
        EXPECT_TRUE(fs::is_regular_file(roots[order[later]] / kInstallRecordName))
            << roots[order[later]];
      }
      if (step + 1 < order.size()) {
        EXPECT_TRUE(fs::is_regular_file(h.store));
      }
    }
    EXPECT_EQ(tree(h.home), before);
  }
}

// "Только лаунчер" leaves the root installed: its folders stay noted, and after a reinstall
// (which makes nothing more for the root) "Удалить всё" takes them with the rest.
TEST(MadeFolders, TheFoldersOfARootThatStaysInstalledStayNoted) {
  Home h;
  fs::remove_all(h.home / ".local");
  const std::set<fs::path> before = tree(h.home);
  h.install(h.root);
  ASSERT_TRUE(make_noted_folders(h.menu, h.store, h.root));
  ASSERT_TRUE(make_noted_folders(h.apps, h.store, h.root));

  // Launcher only: the shortcuts and icon go, the root keeps its record and log.
  spit(h.root / "updates" / "updater.log", "log\n");
  remove_made_folders(h.store, h.root, RootAfterRemoval::Stays);
  EXPECT_FALSE(present(h.menu));
  EXPECT_FALSE(present(h.icons));
  EXPECT_EQ(noted(h.store, made_folders_key(h.root)),
            (std::vector<fs::path>{h.home / ".local", h.share, h.root}));

  // A reinstall, then everything.
  h.install(h.root);
  ASSERT_TRUE(make_noted_folders(h.menu, h.store, h.root));
  fs::remove_all(h.root);
  remove_made_folders(h.store, h.root, RootAfterRemoval::Gone);
  EXPECT_EQ(tree(h.home), before);
}

// A root that stays installed keeps its note also when nothing was made for it, so a folder made
// for another root that now holds it keeps its note through that other root's removal.
TEST(MadeFolders, ARootThatStaysInstalledCountsAlsoWithNothingMadeForIt) {
  Home h;
  const std::set<fs::path> before = tree(h.home);
  const fs::path b = h.home / "Games" / "B";
  const fs::path a = h.home / "Games" / "A";
  h.install(b);
  // The player made A's folder in the "Games" made for B.
  fs::create_directories(a);
  h.install(a);
  // Its shortcuts' folder, which the launcher-only removal takes.
  ASSERT_TRUE(make_noted_folders(h.menu, h.store, a));
  remove_made_folders(h.store, a, RootAfterRemoval::Stays);
  EXPECT_FALSE(present(h.menu));
  ASSERT_TRUE(platform::Registry(h.store).values(made_folders_key(a)));

  fs::remove_all(b);
  remove_made_folders(h.store, b, RootAfterRemoval::Gone);
  EXPECT_TRUE(fs::is_directory(a));
  fs::remove_all(a);
  remove_made_folders(h.store, a, RootAfterRemoval::Gone);
  EXPECT_EQ(tree(h.home), before);
}

// An earlier build noted the folders of every root in the shared note: the removal of one root
// removes what is empty, never a folder that holds another root of ours, and keeps the note of
// those; the removal of that other root then takes them.
TEST(MadeFolders, AnEarlierBuildsSharedNoteLosesNoRoot) {
  Home h;
  const std::set<fs::path> before = tree(h.home);
  const fs::path a = h.home / "Games" / "A";
  const fs::path b = h.home / "Games" / "B";
  for (const auto& root : {a, b}) {
    ASSERT_TRUE(make_noted_folders(root, h.store, std::nullopt));
    spit(root / kInstallRecordName, R"({"entries": []})");
  }
  ASSERT_TRUE(make_noted_folders(h.menu, h.store, std::nullopt));

  fs::remove_all(a);
  remove_made_folders(h.store, a, RootAfterRemoval::Gone);
  EXPECT_TRUE(fs::is_regular_file(b / kInstallRecordName));
  EXPECT_FALSE(present(h.menu));
  EXPECT_EQ(noted(h.store, kMadeFoldersKey),
            (std::vector<fs::path>{h.roaming, h.home / "Games", b}));

  fs::remove_all(b);
  remove_made_folders(h.store, b, RootAfterRemoval::Gone);
  EXPECT_EQ(tree(h.home), before);
}

// A root the player installed into a folder of their own, on a home where every folder the
// install needs was there: its note names no folder, and goes with the root, and the store with
// it when nothing else is left in it.
TEST(MadeFolders, ANoteOfNoFolderGoesWithItsRootAndTheStoreWithTheLastNote) {
  for (const bool another_key : {false, true}) {
    SCOPED_TRACE(another_key ? "another key in the store" : "nothing else in the store");
    Home h;
    const fs::path root = h.home / "Games" / "Veldoran";
    fs::create_directories(root);
    fs::create_directories(h.roaming);
    fs::create_directories(h.apps);
    fs::create_directories(h.menu);
    const std::set<fs::path> before = tree(h.home);
    h.install(root);
    ASSERT_TRUE(make_noted_folders(h.apps, h.store, root));
    ASSERT_TRUE(make_noted_folders(h.menu, h.store, root));
    ASSERT_TRUE(platform::Registry(h.store).values(made_folders_key(root)));
    if (another_key) {
      ASSERT_TRUE(platform::Registry(h.store).set_values("Other", {{"V", std::uint32_t{1}}}));
    }

    fs::remove(root / kInstallRecordName);
    remove_made_folders(h.store, root, RootAfterRemoval::Gone);
    EXPECT_FALSE(platform::Registry(h.store).values(made_folders_key(root)));
    EXPECT_EQ(present(h.store), another_key);
    if (!another_key) {
      EXPECT_EQ(tree(h.home), before);
    }
  }
}

// Two roots, one of them gone without a removal of its own (deleted by hand, or its removal cut
// short once it had emptied it): the removal of the other takes the gone root's note and its
// folders once they are empty, and leaves the home as it was before both installs, where the
// file system proves itself the one the note names. A root that is merely out of sight keeps its
// note: one on a disk that is not mounted (the folder above it is on another device than its
// note names), one below another file system mounted in its place at the same device (a second
// USB stick, a tmpfs mounted again: another id), one whose parent is no folder to look in; and so
// does one whose note cannot prove its file system: noted by an earlier build with no device, or
// with the device alone.
TEST(MadeFolders, TheNotesOfGoneRootsGoWithTheNextRemoval) {
  struct Case {
    const char* what;
    std::function<void(const Home&, const fs::path& a)> meanwhile;
    bool gone;
  };
  // The note of `a` names this file system instead (no value for a part not given).
  auto set_file_system = [](const Home& h, const fs::path& a, std::optional<std::string> device,
                            std::optional<std::string> id) {
    platform::Registry store(h.store);
    auto values = *store.values(made_folders_key(a));
    std::erase_if(values, [](const auto& v) {
      return v.first == kNotedDeviceName || v.first == kNotedFileSystemName;
    });
    ASSERT_TRUE(store.remove_key(made_folders_key(a)));
    if (device) values.emplace_back(std::string(kNotedDeviceName), *device);
    if (id) values.emplace_back(std::string(kNotedFileSystemName), *id);
    ASSERT_TRUE(store.set_values(made_folders_key(a), values));
  };
  auto home_device = [](const Home& h) {
    struct stat st {};
    EXPECT_EQ(::stat(h.home.c_str(), &st), 0);
    return st.st_dev;
  };
  const Case cases[] = {
      {"deleted by hand", [](const Home&, const fs::path& a) { fs::remove_all(a); }, true},
      {"deleted by hand with the folder made for it",
       [](const Home&, const fs::path& a) { fs::remove_all(a.parent_path()); }, true},
      {"on a disk not mounted now",
       [&](const Home& h, const fs::path& a) {
         fs::remove_all(a);
         set_file_system(h, a, std::to_string(home_device(h) + 1),
                         platform::file_system_id(h.home));
       },
       false},
      {"below another file system at the same device",
       [&](const Home& h, const fs::path& a) {
         fs::remove_all(a);
         set_file_system(h, a, std::to_string(home_device(h)), "0123456789abcdef");
       },
       false},
      {"below something that is no folder",
       [](const Home&, const fs::path& a) {
         fs::remove_all(a.parent_path());
         spit(a.parent_path(), "a file now");
       },
       false},
      {"noted by an earlier build without a device",
       [&](const Home& h, const fs::path& a) {
         fs::remove_all(a);
         set_file_system(h, a, std::nullopt, std::nullopt);
       },
       false},
      {"noted by an earlier build with the device alone",
       [&](const Home& h, const fs::path& a) {
         fs::remove_all(a);
         set_file_system(h, a, std::to_string(home_device(h)), std::nullopt);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Home h;
    // Where the file system gives no id of its own, no root on it is ever proven gone.
    const bool gone = c.gone && platform::file_system_id(h.home).has_value();
    const std::set<fs::path> before = tree(h.home);
    const fs::path a = h.home / "Games" / "A";
    const fs::path b = h.home / "place" / "B";
    h.install(a);
    h.install(b);
    ASSERT_TRUE(make_noted_folders(h.menu, h.store, a));
    ASSERT_TRUE(make_noted_folders(h.apps, h.store, b));
    c.meanwhile(h, a);

    fs::remove_all(b);
    remove_made_folders(h.store, b, RootAfterRemoval::Gone);
    EXPECT_EQ(platform::Registry(h.store).values(made_folders_key(a)).has_value(), !gone);
    if (gone) {
      EXPECT_EQ(tree(h.home), before);
    } else {
      EXPECT_TRUE(fs::is_regular_file(h.store));
      EXPECT_FALSE(present(b));
      EXPECT_TRUE(present(h.menu));
    }
  }
}

// A root an earlier build noted by its device alone gains its file system's id at the next
// deployment into it, and loses an id the file system no longer gives; its folders stay noted.
TEST(MadeFolders, ANoteGainsTheFileSystemAtTheNextDeployment) {
  Home h;
  ASSERT_TRUE(make_noted_folders(h.root, h.store, h.root));
  ASSERT_TRUE(make_noted_folders(h.menu, h.store, h.root));
  const auto folders = noted(h.store, made_folders_key(h.root));
  platform::Registry store(h.store);
  for (const std::string_view stale : {kNotedFileSystemName, kNotedDeviceName}) {
    SCOPED_TRACE(stale);
    ASSERT_TRUE(store.remove_values(made_folders_key(h.root), {std::string(stale)}));
    ASSERT_TRUE(make_noted_folders(h.root, h.store, h.root));
    auto values = *store.values(made_folders_key(h.root));
    std::erase_if(values, [](const auto& v) {
      return v.first != kNotedDeviceName && v.first != kNotedFileSystemName;
    });
    std::sort(values.begin(), values.end());
    auto expected = file_system_values(h.share);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(values, expected);
    EXPECT_EQ(noted(h.store, made_folders_key(h.root)), folders);
  }
  // An id noted where the file system now gives none (or another one) is not kept.
  ASSERT_TRUE(store.set_values(made_folders_key(h.root),
                               {{std::string(kNotedFileSystemName), "0123456789abcdef"}}));
  ASSERT_TRUE(make_noted_folders(h.root, h.store, h.root));
  const auto values = store.values(made_folders_key(h.root));
  ASSERT_TRUE(values);
  std::optional<std::string> id;
  for (const auto& [name, value] : *values) {
    if (name == kNotedFileSystemName) id = std::get<std::string>(value);
  }
  EXPECT_EQ(id, platform::file_system_id(h.share));
}

// Anything but a file at the store's name: folders are still made (unnoted), the removal
// changes nothing, and neither waits on a FIFO.
TEST(MadeFolders, AStoreThatIsNoFileIsLeftAlone) {
  Home h;
  fs::create_directories(h.roaming);
  ASSERT_EQ(::mkfifo(h.store.c_str(), 0600), 0);
  EXPECT_TRUE(testing::finishes_despite_fifo(
      h.store, [&] { return make_noted_folders(h.menu, h.store, h.root).has_value(); }));
  EXPECT_TRUE(fs::is_directory(h.menu));
  testing::finishes_despite_fifo(h.store, [&] {
    remove_made_folders(h.store, h.root, RootAfterRemoval::Gone);
    return true;
  });
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(h.store)));
  EXPECT_TRUE(fs::is_directory(h.menu));
}

}  // namespace
}  // namespace veldoran::core::update
