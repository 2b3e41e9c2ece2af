#include "core/update/uninstall.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "core/update/deploy.h"
#include "core/update/self_delete.h"
#include "platform/child_process.h"
#include "platform/registry.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::update {
namespace {
namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// Polls for up to ten seconds.
template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 200; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

// A process standing in for the running uninstaller: the script must wait for it.
platform::ChildProcess start_sleeper() {
  platform::SpawnSpec spec{.program = "/bin/sleep", .args = {"30"}, .capture_output = false};
  auto child = platform::spawn_child(spec);
  EXPECT_TRUE(child);
  return std::move(child->process);
}

void end(platform::ChildProcess& child) {
  ::kill(child.pid(), SIGKILL);
  child.wait();
}

// An installed launcher as the updater leaves it, with the user's own things around it: a
// game folder beside the root, a note and look-alike names inside it.
struct Installed {
  testing::TempDir tmp;
  fs::path root = tmp.path() / "local" / "Veldoran";
  fs::path game = tmp.path() / "games" / ".veldoran";
  UninstallPlaces places;
  std::vector<std::string> log;
  ReportSink sink = [this](std::string line) { log.push_back(std::move(line)); };

  Installed() {
    spit(root / "app-1.5.84" / "Veldoran", "program");
    spit(root / "app-1.5.80" / "Veldoran", "older program");
    fs::create_symlink("app-1.5.84", root / "app-current");
    spit(root / "current.json", R"({"version": "1.5.84"})");
    spit(root / "updates" / "updater.log", "earlier run\n");
    spit(root / "updates" / "Veldoran-1.5.84.zip", "package");
    for (const char* name : {"Update", "Uninstall", "Veldoran Updater", "version.json", "icon.ico",
                             "update", "notes.txt", "Update.exe"}) {
      spit(root / name, name);
    }
    fs::create_directories(root / "app-beta");
    fs::create_directories(root / "packages");
    spit(game / "options.txt", "fov:70");
    // A link to the game folder: removing it must not reach into the game.
    fs::create_symlink(game, root / "app-9");

    places.root = root;
    places.data_dir = tmp.path() / "roaming" / "veldoran-launcher";
    spit(*places.data_dir / "settings.json", "{}");
    places.registry_store = tmp.path() / "roaming" / "veldoran-registry.json";
    EXPECT_TRUE(platform::Registry(*places.registry_store)
                    .set_values(kUninstallKey, {{"DisplayName", std::string("Veldoran")}}));
    EXPECT_TRUE(platform::Registry(*places.registry_store)
                    .set_values("Software\\Other", {{"Name", std::string("other")}}));
    const fs::path menu = tmp.path() / "share" / "applications";
    places.shortcuts = {menu / "Veldoran.desktop",
                        tmp.path() / "home" / "Desktop" / "Veldoran.desktop"};
    for (const auto& s : places.shortcuts) spit(s, "[Desktop Entry]\n");
    spit(menu / "Other.desktop", "[Desktop Entry]\n");
    places.temp_dir = tmp.path() / "tmp";
    fs::create_directories(places.temp_dir);
  }

  bool logged(std::string_view line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  bool registry_has(std::string_view key) const {
    return platform::Registry(*places.registry_store).values(key).has_value();
  }
  bool temp_is_empty() const { return fs::is_empty(places.temp_dir); }
};

TEST(LauncherOnlyAction, NamesAreComparedExactly) {
  testing::TempDir tmp;
  // Each name of a build is a build here; what else such a name can be is the next test's.
  for (const char* build : {"app-2", "app-1.5.84", "app-0beta"}) {
    spit(tmp.path() / build / "Veldoran", "program");
  }
  struct Case {
    const char* name;
    EntryAction action;
  } cases[] = {
      {"Update", EntryAction::Defer},
      {"Uninstall", EntryAction::Defer},
      {"update", EntryAction::Keep},
      {"UNINSTALL", EntryAction::Keep},
      {"Update.exe", EntryAction::Keep},
      {"app", EntryAction::Remove},
      {"app-current", EntryAction::Remove},
      {"app.next", EntryAction::Remove},
      {"packages", EntryAction::Remove},
      {"updates", EntryAction::Remove},
      {"app-2", EntryAction::Remove},
      {"app-1.5.84", EntryAction::Remove},
      {"app-0beta", EntryAction::Remove},
      {"app-beta", EntryAction::Keep},
      {"app-", EntryAction::Keep},
      {"app-current2", EntryAction::Keep},
      {"Veldoran-Updater", EntryAction::Remove},
      {"Veldoran Updater", EntryAction::Remove},
      {"current.json", EntryAction::Remove},
      {"bootstrap-config.json", EntryAction::Remove},
      {"icon.ico", EntryAction::Remove},
      {"version.json", EntryAction::Remove},
      {"app-install.json", EntryAction::Remove},
      {"update-stub.meta.json", EntryAction::Remove},
      {"Current.json", EntryAction::Keep},
      {"Veldoran", EntryAction::Keep},
      {"notes.txt", EntryAction::Keep},
      {"saves", EntryAction::Keep},
      // Left by whole-file writes and copies that were cut short.
      {".current.json.4242.0123456789abcdef.tmp", EntryAction::Remove},
      {".Update.77.fedcba9876543210.tmp", EntryAction::Remove},
      {".app-current.9.0000000000000000.tmp", EntryAction::Remove},
      {".current.json.4242.tmp", EntryAction::Keep},
      {".notes.txt.4242.0123456789abcdef.tmp", EntryAction::Keep},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launcher_only_action(tmp.path() / c.name), c.action) << c.name;
  }
}

TEST(LauncherOnlyAction, ANameOfABuildIsRemovedOnlyForABuildOfOurs) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "Veldoran";
  const fs::path elsewhere = tmp.path() / "elsewhere";
  spit(elsewhere / "Veldoran", "program");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    EntryAction action;
  } cases[] = {
      {"app-1.5.84", [](const fs::path& p) { spit(p / "Veldoran", "program"); },
       EntryAction::Remove},
      {"app-2024-photos", [](const fs::path& p) { spit(p / "beach.jpg", "photo"); },
       EntryAction::Keep},
      {"app-9", [](const fs::path& p) { spit(p, "a file named like a build"); }, EntryAction::Keep},
      {"app-3", [](const fs::path& p) { fs::create_directories(p); }, EntryAction::Keep},
      {"app-4", [&](const fs::path& p) { fs::create_directory_symlink(elsewhere, p); },
       EntryAction::Keep},
      {"app-5",
       [&](const fs::path& p) {
         fs::create_directories(p);
         fs::create_symlink(elsewhere / "Veldoran", p / "Veldoran");
       },
       EntryAction::Keep},
      {"app-6", [](const fs::path& p) { fs::create_directories(p / "Veldoran"); },
       EntryAction::Keep},
      {"app-7", [](const fs::path&) {}, EntryAction::Keep},
  };
  fs::create_directories(root);
  for (const auto& c : cases) {
    c.make(root / c.name);
    EXPECT_EQ(launcher_only_action(root / c.name), c.action) << c.name;
  }
}

// What the updater leaves: "current.json" naming the build, the build with the program, the
// link to it.
void make_install(const fs::path& root, const std::string& version = "1.5.84") {
  spit(root / ("app-" + version) / "Veldoran", "program");
  spit(root / "current.json", R"({"version": ")" + version + R"("})");
  fs::create_symlink(root / ("app-" + version), root / "app-current");
}

TEST(CheckInstallRoot, OnlyFoldersHoldingAnInstallOfOurs) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool ours;
  } cases[] = {
      {"a build as the updater leaves it", [](const fs::path& r) { make_install(r); }, true},
      {"current.json and the build without the link",
       [](const fs::path& r) {
         spit(r / "current.json", R"({"version": " 2 "})");
         spit(r / "app-2" / "Veldoran", "program");
       },
       true},
      {"the link to a build of this root, the named build missing",
       [](const fs::path& r) {
         spit(r / "current.json", R"({"version": "3"})");
         spit(r / "app-2" / "Veldoran", "program");
         fs::create_symlink(r / "app-2", r / "app-current");
       },
       true},
      {"the plain copy that a failed link leaves",
       [](const fs::path& r) {
         spit(r / "current.json", R"({"version": "3"})");
         spit(r / "app-current" / "Veldoran", "program");
       },
       true},
      {"current.json saying {} beside a build",
       [](const fs::path& r) {
         spit(r / "current.json", "{}");
         spit(r / "app-2" / "Veldoran", "program");
       },
       false},
      {"current.json saying {}", [](const fs::path& r) { spit(r / "current.json", "{}"); }, false},
      {"current.json naming a build that is not there",
       [](const fs::path& r) { spit(r / "current.json", R"({"version": "2"})"); }, false},
      {"a build without current.json",
       [](const fs::path& r) { spit(r / "app-2" / "Veldoran", "p"); }, false},
      {"a version that is no folder name",
       [](const fs::path& r) {
         spit(r / "current.json", R"({"version": "../x"})");
         spit(r / "app-.." / "x" / "Veldoran", "program");
       },
       false},
      {"the program as a link",
       [](const fs::path& r) {
         spit(r / "current.json", R"({"version": "2"})");
         fs::create_directories(r / "app-2");
         fs::create_symlink("/bin/true", r / "app-2" / "Veldoran");
       },
       false},
      {"the build as a link to a folder elsewhere",
       [](const fs::path& r) {
         spit(r / "current.json", R"({"version": "2"})");
         spit(r.parent_path() / "elsewhere" / "Veldoran", "program");
         fs::create_directory_symlink(r.parent_path() / "elsewhere", r / "app-2");
       },
       false},
      {"app-current linking to a folder outside the root",
       [](const fs::path& r) {
         spit(r / "current.json", R"({"version": "2"})");
         spit(r.parent_path() / "app-2" / "Veldoran", "program");
         fs::create_symlink(r.parent_path() / "app-2", r / "app-current");
       },
       false},
      {"a dangling app-current",
       [](const fs::path& r) {
         spit(r / "current.json", R"({"version": "2"})");
         fs::create_symlink("/nonexistent", r / "app-current");
       },
       false},
      {"current.json as a folder",
       [](const fs::path& r) {
         fs::create_directories(r / "current.json");
         spit(r / "app-2" / "Veldoran", "program");
       },
       false},
      {"only programs of ours", [](const fs::path& r) { spit(r / "Uninstall", "x"); }, false},
      {"empty folder", [](const fs::path&) {}, false},
  };
  for (const auto& c : cases) {
    testing::TempDir tmp;
    const fs::path root = tmp.path() / "root";
    fs::create_directories(root);
    c.make(root);
    EXPECT_EQ(check_install_root(root, {}).has_value(), c.ours) << c.what;
    EXPECT_EQ(holds_launcher_install(root), c.ours) << c.what;
  }
}

TEST(CheckInstallRoot, NeverALinkAHomeFolderOrAboveIt) {
  testing::TempDir tmp;
  const fs::path home = tmp.path() / "home" / "user";
  const fs::path root = home / ".local" / "share" / "Veldoran";
  make_install(home);
  make_install(root);
  make_install(tmp.path());
  fs::create_symlink(home, tmp.path() / "home-link");
  // A link to an install root names another folder: that folder must not go in its name.
  fs::create_symlink(root, tmp.path() / "root-link");

  auto checked = check_install_root(root, {home});
  ASSERT_TRUE(checked);
  EXPECT_EQ(*checked, fs::canonical(root));
  for (const fs::path& refused :
       {home, fs::path(home.string() + "/"), tmp.path() / "home", tmp.path(),
        tmp.path() / "home-link", home / ".." / "user", tmp.path() / "root-link",
        fs::path((tmp.path() / "root-link").string() + "/")}) {
    auto answer = check_install_root(refused, {home});
    ASSERT_FALSE(answer) << refused;
    EXPECT_EQ(answer.error().display(), "папка установки не распознана: " + refused.string());
  }
  EXPECT_FALSE(check_install_root("/", {}));
  EXPECT_FALSE(check_install_root(tmp.path() / "missing", {}));
}

// A build may go into an install of ours, or into a new one: a folder not there yet, or one
// holding only what an install of ours writes there. Never into a folder of the user's things.
TEST(CheckInstallRoot, DeployingTakesAnInstallOrANewFolderOnly) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool deploy;
  } cases[] = {
      {"not there yet", [](const fs::path&) {}, true},
      {"empty", [](const fs::path& r) { fs::create_directories(r); }, true},
      {"the updater alone", [](const fs::path& r) { spit(r / "Update", "program"); }, true},
      {"what an earlier attempt left",
       [](const fs::path& r) {
         spit(r / "Update", "program");
         spit(r / "updates" / "updater.log", "Update 1.5.84 start\n");
         spit(r / "app.next" / "Veldoran", "program");
         spit(r / ".current.json.4242.0123456789abcdef.tmp", "{");
       },
       true},
      {"an install with the player's files beside it",
       [](const fs::path& r) {
         make_install(r);
         spit(r / "notes.txt", "mine");
       },
       true},
      {"a download folder",
       [](const fs::path& r) {
         spit(r / "tax-return-2025.pdf", "TAX");
         spit(r / "photos" / "p1.jpg", "P");
         spit(r / "Update", "program");
       },
       false},
      {"pictures",
       [](const fs::path& r) {
         spit(r / "cat.png", "cat");
         spit(r / "app-2024-photos" / "beach.jpg", "photo");
       },
       false},
      {"a hidden file", [](const fs::path& r) { spit(r / ".directory", "x"); }, false},
      {"a name another system's builds used",
       [](const fs::path& r) { fs::create_directories(r / "packages"); }, false},
      {"a file", [](const fs::path& r) { spit(r, "a file"); }, false},
      {"a link to an empty folder",
       [](const fs::path& r) {
         fs::create_directories(r.parent_path() / "empty");
         fs::create_directory_symlink(r.parent_path() / "empty", r);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    const fs::path root = tmp.path() / "root";
    c.make(root);
    auto checked = check_install_root(root, {}, RootUse::Deploy);
    EXPECT_EQ(checked.has_value(), c.deploy);
    if (!checked) {
      EXPECT_EQ(checked.error().display(), "папка установки не распознана: " + root.string());
    }
  }
}

TEST(CheckInstallRoot, DeployingNeverIntoTheFileSystemRootAHomeFolderOrAboveIt) {
  testing::TempDir tmp;
  const fs::path home = tmp.path() / "home" / "user";
  fs::create_directories(home);
  EXPECT_TRUE(check_install_root(home / "Veldoran", {home}, RootUse::Deploy));
  EXPECT_TRUE(check_install_root(home / "new" / "Veldoran", {home}, RootUse::Deploy));
  for (const fs::path& refused : {home, home.parent_path(), fs::path(home.string() + "/"),
                                  home / "new" / "..", fs::path("/")}) {
    EXPECT_FALSE(check_install_root(refused, {home}, RootUse::Deploy)) << refused;
  }
  // A missing folder is a new install only to deploy into; there is nothing to remove.
  EXPECT_FALSE(check_install_root(home / "Veldoran", {home}, RootUse::Remove));
}

// The player's entries of the fixture's root: none is the launcher's.
const std::set<std::string> kPlayersEntries{"app-9", "app-beta", "notes.txt", "update",
                                            "Update.exe"};

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST(RunUninstall, EverythingRemovesTheLauncherDataEntryAndShortcutsButNotTheGame) {
  Installed i;
  auto outcome = run_uninstall(i.places, UninstallMode::Everything, i.sink);

  // Of the root only the player's entries stay, untouched, and are named.
  EXPECT_EQ(names_in(i.root), kPlayersEntries);
  EXPECT_EQ(slurp(i.root / "notes.txt"), "notes.txt");
  EXPECT_TRUE(fs::is_symlink(i.root / "app-9"));
  std::vector<fs::path> kept;
  for (const auto& name : kPlayersEntries) kept.push_back(i.root / name);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(outcome.kept_entries, kept);
  EXPECT_FALSE(present(*i.places.data_dir));
  EXPECT_EQ(slurp(i.game / "options.txt"), "fov:70");
  EXPECT_TRUE(present(i.tmp.path() / "roaming" / "veldoran-registry.json"));
  EXPECT_FALSE(i.registry_has(kUninstallKey));
  EXPECT_TRUE(i.registry_has("Software\\Other"));
  for (const auto& s : i.places.shortcuts) EXPECT_FALSE(present(s)) << s;
  EXPECT_TRUE(present(i.tmp.path() / "share" / "applications" / "Other.desktop"));
  // Nothing was locked, so no script.
  EXPECT_TRUE(outcome.deferred.empty());
  EXPECT_FALSE(outcome.script);
  EXPECT_TRUE(i.temp_is_empty());
  std::vector<std::string> log{"settings removed: " + i.places.data_dir->string()};
  for (const auto& path : kept) log.push_back("kept " + path.string());
  EXPECT_EQ(i.log, log);
}

TEST(RunUninstall, EverythingRemovesTheRootOnlyWhenNothingElseIsInIt) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> add;
    bool root_stays;
  } cases[] = {
      {"only the launcher's", [](const fs::path&) {}, false},
      {"a write cut short",
       [](const fs::path& r) { spit(r / ".current.json.4242.0123456789abcdef.tmp", "{"); }, false},
      {"a file of the player's", [](const fs::path& r) { spit(r / "tax-return-2025.pdf", "TAX"); },
       true},
      {"a folder of the player's", [](const fs::path& r) { spit(r / "photos" / "p1.jpg", "P"); },
       true},
      {"a hidden file", [](const fs::path& r) { spit(r / ".directory", "x"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    const fs::path root = tmp.path() / "Downloads";
    make_install(root);
    for (const char* name : {"Update", "Uninstall", "bootstrap-config.json"})
      spit(root / name, "x");
    spit(root / "updates" / "updater.log", "log\n");
    spit(root / "app.next" / "Veldoran", "staged");
    c.add(root);
    UninstallPlaces places{.root = root, .temp_dir = tmp.path()};
    auto outcome = run_uninstall(places, UninstallMode::Everything, [](std::string) {});
    EXPECT_EQ(present(root), c.root_stays);
    if (c.root_stays) {
      // The one entry of the player's, and nothing of the launcher's.
      EXPECT_EQ(outcome.kept_entries.size(), 1u);
      EXPECT_EQ(names_in(root).size(), 1u);
    }
    EXPECT_FALSE(outcome.script);
  }
}

TEST(RunUninstall, EverythingWithoutDataFolderLeavesTheLoginAlone) {
  Installed i;
  const fs::path data = *i.places.data_dir;
  i.places.data_dir.reset();
  run_uninstall(i.places, UninstallMode::Everything, i.sink);
  EXPECT_EQ(names_in(i.root), kPlayersEntries);
  EXPECT_TRUE(present(data / "settings.json"));
  for (const auto& line : i.log) EXPECT_TRUE(line.starts_with("kept ")) << line;
}

TEST(RunUninstall, LauncherOnlyKeepsUserFilesAndHandsProgramsToTheScript) {
  Installed i;
  // Named like builds, yet the user's: no program of ours in them.
  spit(i.root / "app-2024-photos" / "beach.jpg", "photo");
  fs::create_directories(i.root / "app-3");
  auto waiting_for = start_sleeper();
  i.places.wait_pid = waiting_for.pid();
  auto outcome = run_uninstall(i.places, UninstallMode::LauncherOnly, i.sink);

  for (const char* gone : {"app-1.5.84", "app-1.5.80", "app-current", "current.json", "packages",
                           "Veldoran Updater", "version.json", "icon.ico"}) {
    EXPECT_FALSE(present(i.root / gone)) << gone;
    EXPECT_TRUE(i.logged("removed " + (i.root / gone).string())) << gone;
  }
  for (const char* kept :
       {"app-beta", "update", "notes.txt", "Update.exe", "app-2024-photos", "app-3", "app-9"}) {
    EXPECT_TRUE(present(i.root / kept)) << kept;
    EXPECT_FALSE(i.logged("removed " + (i.root / kept).string())) << kept;
  }
  EXPECT_EQ(slurp(i.root / "app-2024-photos" / "beach.jpg"), "photo");
  // The link "app-9" is no build of ours: it stays, and nothing of the game went.
  EXPECT_TRUE(fs::is_symlink(i.root / "app-9"));
  EXPECT_EQ(slurp(i.game / "options.txt"), "fov:70");
  EXPECT_TRUE(present(*i.places.data_dir / "settings.json"));
  EXPECT_FALSE(i.registry_has(kUninstallKey));
  for (const auto& s : i.places.shortcuts) EXPECT_FALSE(present(s)) << s;

  EXPECT_TRUE(i.logged("removed " + (i.root / "updates").string()));
  EXPECT_FALSE(present(i.root / "updates" / "Veldoran-1.5.84.zip"));

  const std::vector<fs::path> deferred{i.root / "Uninstall", i.root / "Update"};
  auto sorted = outcome.deferred;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, deferred);
  ASSERT_TRUE(outcome.script);
  EXPECT_EQ(*outcome.script, self_delete_script_path(i.places.temp_dir, waiting_for.pid()));
  EXPECT_TRUE(i.logged("scheduled delete via " + outcome.script->string()));

  // The script waits while the uninstaller runs ...
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (const auto& p : deferred) EXPECT_TRUE(present(p)) << p;
  EXPECT_TRUE(present(*outcome.script));
  // ... and once it has ended removes the deferred programs and itself.
  end(waiting_for);
  EXPECT_TRUE(eventually(
      [&] { return !present(deferred[0]) && !present(deferred[1]) && !present(*outcome.script); }));
  EXPECT_TRUE(present(i.root / "notes.txt"));
}

TEST(RunUninstall, LauncherOnlyOnAnUnreadableRootLogsIt) {
  Installed i;
  i.places.root = i.tmp.path() / "gone";
  auto outcome = run_uninstall(i.places, UninstallMode::LauncherOnly, i.sink);
  ASSERT_EQ(i.log.size(), 1u);
  EXPECT_TRUE(i.log[0].starts_with("readdir: ")) << i.log[0];
  EXPECT_FALSE(outcome.script);
  EXPECT_TRUE(i.temp_is_empty());
}

// A file this process cannot delete: immutable for root (where the file system has the flag),
// else in a folder without write permission. Deletable again once this goes.
class Undeletable {
 public:
  explicit Undeletable(fs::path file) : file_(std::move(file)) {
    if (::geteuid() != 0) {
      const fs::path folder = file_.parent_path();
      std::error_code ec;
      fs::permissions(folder,
                      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove, ec);
      ok_ = !ec;
      return;
    }
    ok_ = set_immutable(true);
  }
  ~Undeletable() {
    if (!ok_) return;
    if (::geteuid() != 0) {
      std::error_code ec;
      fs::permissions(file_.parent_path(), fs::perms::owner_write, fs::perm_options::add, ec);
    } else {
      set_immutable(false);
    }
  }
  Undeletable(const Undeletable&) = delete;
  Undeletable& operator=(const Undeletable&) = delete;
  bool ok() const { return ok_; }

 private:
  bool set_immutable(bool on) {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  fs::path file_;
  bool ok_ = false;
};

// A build holding a file that cannot be deleted: the outcome names it, the root stays, and
// the result text claims nothing that did not happen.
TEST(RunUninstall, WhatCannotBeRemovedIsNamed) {
  for (const auto mode : {UninstallMode::Everything, UninstallMode::LauncherOnly}) {
    const bool everything = mode == UninstallMode::Everything;
    SCOPED_TRACE(everything ? "everything" : "launcher only");
    Installed i;
    spit(i.root / "app-1.5.80" / "locked.dat", "locked");
    Undeletable locked(i.root / "app-1.5.80" / "locked.dat");
    if (!locked.ok()) GTEST_SKIP() << "no way to make a file undeletable here";
    auto waiting_for = start_sleeper();
    i.places.wait_pid = waiting_for.pid();
    auto outcome = run_uninstall(i.places, mode, i.sink);
    end(waiting_for);

    EXPECT_TRUE(present(i.root / "app-1.5.80" / "locked.dat"));
    EXPECT_EQ(outcome.root, fs::canonical(i.root));
    EXPECT_EQ(outcome.failed, std::vector<fs::path>{fs::canonical(i.root) / "app-1.5.80"});
    EXPECT_TRUE(outcome.root_remains);
    EXPECT_FALSE(present(i.root / "app-1.5.84"));
    const std::string text = uninstall_result_text(mode, outcome);
    EXPECT_EQ(text.find("Удалено всё в папке установки."), std::string::npos) << text;
    EXPECT_EQ(text.find("Лаунчер удалён."), std::string::npos) << text;
    EXPECT_NE(text.find("\n\nНе удалось удалить: app-1.5.80"), std::string::npos) << text;
    EXPECT_NE(text.find(fs::canonical(i.root).string()), std::string::npos) << text;
    if (everything) {
      // The script tries once more after the program has ended.
      EXPECT_EQ(outcome.deferred, outcome.failed);
    } else {
      EXPECT_TRUE(std::any_of(i.log.begin(), i.log.end(), [&](const std::string& line) {
        return line.starts_with("fail " + (i.root / "app-1.5.80").string() + ": ");
      }));
    }
    // The script's own try (once the program has ended) fails the same way.
    if (outcome.script) {
      EXPECT_TRUE(eventually([&] { return !present(*outcome.script); }));
    }
    EXPECT_TRUE(present(i.root / "app-1.5.80" / "locked.dat"));
  }
}

// Nothing went, nothing is claimed: a root that cannot be listed.
TEST(RunUninstall, AnUnlistableRootIsNamedAsNotRemoved) {
  for (const auto mode : {UninstallMode::Everything, UninstallMode::LauncherOnly}) {
    Installed i;
    i.places.root = i.tmp.path() / "gone";
    auto outcome = run_uninstall(i.places, mode, i.sink);
    EXPECT_EQ(outcome.failed, std::vector<fs::path>{i.tmp.path() / "gone"});
    EXPECT_TRUE(outcome.deferred.empty());
    const std::string text = uninstall_result_text(mode, outcome);
    EXPECT_TRUE(text.starts_with(mode == UninstallMode::Everything ? "Удалено не всё"
                                                                   : "Лаунчер удалён не полностью"))
        << text;
  }
}

TEST(RunUninstall, EverythingKeepsTheGameFolderWhereverItLies) {
  struct Case {
    const char* what;
    // The game folder, relative to the test's temporary folder.
    fs::path game;
  } cases[] = {
      // The default of installs that began without ProgramData.
      {"inside the root", "local/Veldoran/Veldoran/minecraft"},
      {"deep in a launcher folder", "local/Veldoran/updates/games/mc"},
      {"inside the data folder", "roaming/veldoran-launcher/minecraft"},
      // Then the game's own entries are the player's, like the others.
      {"the root itself", "local/Veldoran"},
      {"holding the root", "local"},
      {"beside the root", "local/veldoran-minecraft"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Installed i;
    const fs::path game = i.tmp.path() / c.game;
    spit(game / "saves" / "World" / "level.dat", "world");
    spit(game / "options.txt", "fov:90");
    // A link standing for the game folder resolves to it.
    fs::create_directories(i.tmp.path() / "links");
    fs::create_directory_symlink(game, i.tmp.path() / "links" / "game");
    i.places.game_folders = {i.tmp.path() / "links" / "game", i.tmp.path() / "missing" / "mc",
                             game};

    auto outcome = run_uninstall(i.places, UninstallMode::Everything, i.sink);

    EXPECT_EQ(slurp(game / "saves" / "World" / "level.dat"), "world");
    EXPECT_EQ(slurp(game / "options.txt"), "fov:90");
    EXPECT_EQ(outcome.kept_game_folders, std::vector<fs::path>{fs::canonical(game)});
    EXPECT_TRUE(i.logged("game folder kept: " + fs::canonical(game).string()));
    EXPECT_FALSE(present(*i.places.data_dir / "settings.json"));
    // The root holds the player's entries and the folders that hold the game, one level below
    // it; only the former are named as kept.
    std::set<std::string> expected = kPlayersEntries;
    std::set<std::string> named = kPlayersEntries;
    const fs::path inside = game.lexically_relative(i.root);
    if (!inside.empty() && *inside.begin() != "." && *inside.begin() != "..") {
      expected.insert(inside.begin()->string());
    }
    // The root itself: the game's own entries are the player's like the others.
    if (game == i.root) {
      expected.insert({"saves", "options.txt"});
      named.insert({"saves", "options.txt"});
    }
    EXPECT_EQ(names_in(i.root), expected);
    std::set<std::string> kept;
    for (const auto& p : outcome.kept_entries) kept.insert(p.filename().string());
    EXPECT_EQ(kept, named);
    // Nothing that holds the game is handed to the script, which removes whole trees.
    for (const auto& d : outcome.deferred) {
      EXPECT_FALSE(fs::canonical(game).string().starts_with(d.string())) << d;
    }
  }
}

TEST(RunUninstall, LauncherOnlyKeepsAGameFolderInsideALauncherFolder) {
  Installed i;
  const fs::path game = i.root / "updates" / "mc";
  spit(game / "saves" / "World" / "level.dat", "world");
  i.places.game_folders = {game};
  run_uninstall(i.places, UninstallMode::LauncherOnly, i.sink);
  EXPECT_EQ(slurp(game / "saves" / "World" / "level.dat"), "world");
  EXPECT_FALSE(present(i.root / "updates" / "Veldoran-1.5.84.zip"));
  EXPECT_FALSE(present(i.root / "app-1.5.84"));
}

TEST(UninstallPlaces, GameFoldersAreTheStoredOneAndEveryDefaultPlace) {
  testing::TempDir tmp;
  testing::ScopedEnv appdata{"APPDATA", (tmp.path() / "roaming").string()};
  testing::ScopedEnv local{"LOCALAPPDATA", (tmp.path() / "local").string()};
  testing::ScopedEnv program_data{"ProgramData", std::nullopt};
  const fs::path settings = tmp.path() / "roaming" / "veldoran-launcher" / "settings.json";
  const fs::path other_root = tmp.path() / "opt" / "Veldoran";
  struct Case {
    std::string settings;
    std::optional<fs::path> stored;
  } cases[] = {
      {R"({"mcRoot": "/srv/games/mc", "ram": 4})", fs::path("/srv/games/mc")},
      {R"({"mcRoot": "  "})", std::nullopt},
      {R"({"mcRoot": 5})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    spit(settings, c.settings);
    const auto places = user_uninstall_places(other_root);
    std::vector<fs::path> expected;
    if (c.stored) expected.push_back(*c.stored);
    for (const fs::path& root : {tmp.path() / "local" / "Veldoran", other_root}) {
      expected.push_back(root / "Veldoran" / "minecraft");
      expected.push_back(root.parent_path() / "veldoran-minecraft");
    }
    EXPECT_EQ(places.game_folders, expected);
    // Only read: the launcher's repairs are not the uninstaller's to make.
    EXPECT_EQ(slurp(settings), c.settings);
  }
}

// An outcome of everything mode in the root "/r" (gone unless `remains`).
UninstallOutcome everything_outcome(std::vector<fs::path> games, std::vector<fs::path> kept = {},
                                    std::vector<fs::path> failed = {}, bool remains = true) {
  UninstallOutcome outcome;
  outcome.root = "/r";
  outcome.kept_game_folders = std::move(games);
  outcome.kept_entries = std::move(kept);
  outcome.failed = std::move(failed);
  outcome.root_remains = remains;
  return outcome;
}

TEST(UninstallTexts, EverythingNamesTheKeptGameFolders) {
  const auto everything = UninstallMode::Everything;
  EXPECT_EQ(uninstall_result_text(everything, everything_outcome({}, {}, {}, false)),
            "Удалено всё в папке установки.");
  EXPECT_EQ(uninstall_result_text(
                everything,
                everything_outcome({"/home/u/.local/share/veldoran-minecraft"}, {}, {}, false)),
            "Удалено всё в папке установки.\n\nФайлы Minecraft сохранены в папке:\n"
            "/home/u/.local/share/veldoran-minecraft");
  EXPECT_EQ(uninstall_result_text(everything, everything_outcome({"/a", "/b"}, {}, {}, false)),
            "Удалено всё в папке установки.\n\nФайлы Minecraft сохранены в папке:\n/a\n/b");
  // The game folder inside the root keeps the root: never "everything" and then a kept path
  // inside it.
  EXPECT_EQ(uninstall_result_text(everything, everything_outcome({"/r/Veldoran/minecraft"})),
            "Удалено всё, что установил лаунчер.\n\nФайлы Minecraft сохранены в папке:\n"
            "/r/Veldoran/minecraft\n\nПапка установки не удалена:\n/r");
}

TEST(UninstallTexts, EverythingNamesWhatElseWasKeptInTheRoot) {
  auto downloads =
      everything_outcome({}, {"/home/u/Downloads/photos", "/home/u/Downloads/tax-return-2025.pdf"});
  downloads.root = "/home/u/Downloads";
  EXPECT_EQ(uninstall_result_text(UninstallMode::Everything, downloads),
            "Удалено всё, что установил лаунчер.\n\nПапка установки не удалена:\n/home/u/Downloads"
            "\n\nВ ней остались другие файлы: photos, tax-return-2025.pdf");
  std::vector<fs::path> many;
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g"})
    many.push_back(fs::path("/r") / name);
  EXPECT_EQ(uninstall_result_text(UninstallMode::Everything,
                                  everything_outcome({"/r/Veldoran/minecraft"}, many)),
            "Удалено всё, что установил лаунчер.\n\nФайлы Minecraft сохранены в папке:\n"
            "/r/Veldoran/minecraft\n\nПапка установки не удалена:\n/r\n\n"
            "В ней остались другие файлы: a, b, c, d, e, f, g");
}

TEST(UninstallTexts, WhatCouldNotBeRemovedIsNamedAndNothingMoreIsClaimed) {
  const auto everything = UninstallMode::Everything;
  const auto launcher = UninstallMode::LauncherOnly;
  struct Case {
    const char* what;
    UninstallMode mode;
    UninstallOutcome outcome;
    std::string text;
  } cases[] = {
      {"everything, a build held a file", everything, everything_outcome({}, {}, {"/r/app-1.0.0"}),
       "Удалено не всё: часть файлов лаунчера удалить не удалось.\n\nПапка установки не "
       "удалена:\n/r\n\nНе удалось удалить: app-1.0.0"},
      {"everything, the data folder stayed, the root went", everything,
       everything_outcome({}, {}, {"/home/u/.config/veldoran-launcher/settings.json"}, false),
       "Удалено не всё: часть файлов лаунчера удалить не удалось.\n\nНе удалось удалить: "
       "/home/u/.config/veldoran-launcher/settings.json"},
      {"everything, a failure beside the player's files and the game", everything,
       everything_outcome({"/g"}, {"/r/notes.txt"}, {"/r/app-1.0.0", "/r/updates"}),
       "Удалено не всё: часть файлов лаунчера удалить не удалось.\n\nФайлы Minecraft сохранены в "
       "папке:\n/g\n\nПапка установки не удалена:\n/r\n\nНе удалось удалить: app-1.0.0, updates"
       "\n\nВ ней остались другие файлы: notes.txt"},
      {"everything, the root could not be listed", everything, everything_outcome({}, {}, {"/r"}),
       "Удалено не всё: часть файлов лаунчера удалить не удалось.\n\nПапка установки не "
       "удалена:\n/r\n\nНе удалось удалить: /r"},
      {"launcher only, all went", launcher, everything_outcome({"/g"}),
       "Лаунчер удалён. Файлы Minecraft в папке сохранены."},
      {"launcher only, a build held a file", launcher,
       everything_outcome({"/g"}, {}, {"/r/app-1.0.0"}),
       "Лаунчер удалён не полностью: часть его файлов удалить не удалось.\n\nФайлы Minecraft "
       "сохранены в папке:\n/g\n\nПапка установки:\n/r\n\nНе удалось удалить: app-1.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(uninstall_result_text(c.mode, c.outcome), c.text);
  }
}

std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// A real root under a long home folder, the player's screenshots beside the game: the game
// folder's line is whole and comes first; the names take the room left, then "и ещё N".
TEST(UninstallTexts, LongPathsKeepTheGameFolderWholeAndCountTheRest) {
  const fs::path root = "/home/" + std::string(24, 'v') + "/.local/share/Veldoran";
  std::vector<fs::path> shots;
  for (int i = 1; i <= 5; ++i) {
    shots.push_back(root / ("Снимок экрана от 2026-01-0" + std::to_string(i) + " 12-00-00.png"));
  }
  const std::string first = "Снимок экрана от 2026-01-01 12-00-00.png";
  struct Case {
    const char* what;
    fs::path game;
    std::vector<fs::path> failed;
    // The names shown of the five.
    std::size_t named;
    bool within_room;
  } cases[] = {
      {"a short game folder", root / "Veldoran" / "minecraft", {}, 2, true},
      {"a failure too", root / "Veldoran" / "minecraft", {root / "app-1.0.0"}, 1, true},
      // The fixed lines alone take the room: one name, the rest counted.
      {"a long game folder",
       root / "Veldoran" / ("minecraft-" + std::string(120, 'z')),
       {},
       1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UninstallOutcome outcome = everything_outcome({c.game}, shots, c.failed);
    outcome.root = root;
    const std::string text = uninstall_result_text(UninstallMode::Everything, outcome);
    const std::string games = "Файлы Minecraft сохранены в папке:\n" + c.game.string() + "\n\n";
    const auto at = text.find(games);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_LT(at, text.find("Папка установки не удалена:\n" + root.string() + "\n\n")) << text;
    std::string names = "В ней остались другие файлы: " + first;
    for (std::size_t i = 1; i < c.named; ++i) names += ", " + shots[i].filename().string();
    EXPECT_TRUE(text.ends_with(names + " и ещё " + std::to_string(5 - c.named))) << text;
    EXPECT_EQ(characters(text) <= kResultTextRoom, c.within_room) << characters(text);
  }
  // With room, every name.
  UninstallOutcome roomy = everything_outcome({"/g"}, {shots[0], shots[1]});
  roomy.root = root;
  EXPECT_TRUE(uninstall_result_text(UninstallMode::Everything, roomy)
                  .ends_with(first + ", Снимок экрана от 2026-01-02 12-00-00.png"));
}

TEST(SelfDeleteScript, PathsAreArgumentsNeverText) {
  const std::string text = self_delete_script_text();
  EXPECT_TRUE(text.starts_with("#!/bin/sh\n"));
  EXPECT_EQ(text.find("kill -9"), std::string::npos);
  EXPECT_EQ(text.find("pkill"), std::string::npos);
  EXPECT_NE(text.find("\"$@\""), std::string::npos);
}

TEST(SelfDeleteScript, RemovesHostileNamesAsGivenAndNothingElse) {
  testing::TempDir tmp;
  const fs::path dir = tmp.path() / "root";
  const std::vector<fs::path> paths{dir / "a \"quoted\" $(touch pwned) name", dir / "-rf",
                                    dir / "tree; rm -rf .."};
  spit(paths[0], "x");
  spit(paths[1], "x");
  spit(paths[2] / "inner" / "file", "x");
  spit(dir / "keep", "x");
  fs::create_directories(tmp.path() / "tmp");

  auto waiting_for = start_sleeper();
  auto script = schedule_self_delete(paths, tmp.path() / "tmp", waiting_for.pid());
  ASSERT_TRUE(script) << script.error().display();
  end(waiting_for);
  EXPECT_TRUE(eventually([&] { return !present(*script); }));
  for (const auto& p : paths) EXPECT_FALSE(present(p)) << p;
  EXPECT_TRUE(present(dir / "keep"));
  EXPECT_FALSE(present(tmp.path() / "tmp" / "pwned"));
  EXPECT_FALSE(present(dir / "pwned"));
}

TEST(SelfDeleteScript, UnwritableFolderStartsNothing) {
  testing::TempDir tmp;
  spit(tmp.path() / "file", "not a folder");
  auto script = schedule_self_delete({tmp.path() / "x"}, tmp.path() / "file", ::getpid());
  EXPECT_FALSE(script);
}

}  // namespace
}  // namespace veldoran::core::update
