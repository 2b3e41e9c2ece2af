/*
 * Exercises deploy_version, complete_install, find_launcher_exe and folder_size against an install
 * root in a temporary folder, with the data, home and roaming folders redirected into it. The
 * Deploy fixture unpacks a fake 1.2.0 package and places a running updater. record() writes the
 * install record, and only entries named there count as the launcher's own: they may be pruned or
 * replaced, while any clash with an unrecorded entry stops a deployment before anything changes.
 * Other tests cut a finished deployment back to an interrupted state, then check that
 * complete_install restores the whole result. They also check that complete_install leaves
 * finished or foreign roots untouched.
 */
#include "core/update/deploy.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/update/install_record.h"
#include "core/update/install_root.h"
#include "core/update/made_folders.h"
#include "core/update/root_check.h"
#include "core/update/shortcuts.h"
#include "platform/child_process.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/registry.h"
#include "tests/fakes/lib/launcher_packages.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::update {
namespace {
namespace fs = std::filesystem;
using testing::slurp;
using testing::spit;

// Members initialise in declaration order, so tmp must come first: root, source and the three
// environment overrides are paths inside it. The overrides restore the old values when the fixture
// goes.
struct Deploy {
  testing::TempDir tmp;
  fs::path root = tmp.path() / "root";
  fs::path source = tmp.path() / "unpacked";
  testing::ScopedEnv data{"XDG_DATA_HOME", (tmp.path() / "data").string()};
  testing::ScopedEnv profile{"USERPROFILE", (tmp.path() / "home").string()};
  // The store noting the folders made for the shortcuts.
  testing::ScopedEnv roaming{"APPDATA", (tmp.path() / "roaming").string()};
  // The uninstall entry is kept in a JSON store inside the temporary folder. running_exe is the
  // updater copied when the package brings none, and lock_wait bounds the wait for the root's
  // lock.
  DeployOptions options{.registry_store = tmp.path() / "registry.json",
                        .running_exe = tmp.path() / "bin" / "Update",
                        .lock_wait = std::chrono::milliseconds(200)};
  std::vector<std::string> log;
  // Every report line from the deployment is appended to log; logged and log.front() inspect it.
  ReportSink sink = [this](std::string line) { log.push_back(std::move(line)); };

  // with_programs false leaves Update and Uninstall out of the package, so the running updater has
  // to supply Update.
  explicit Deploy(bool with_programs = true) {
    fs::create_directories(root);
    fs::create_directories(source / "resources");
    spit(source / "Veldoran", fakes::fake_launcher_program("1.2.0"));
    spit(source / "resources" / "app.asar", "asar");
    if (with_programs) {
      spit(source / "Update", "new updater");
      spit(source / "Uninstall", "new uninstaller");
    }
    // Its distinct content lets tests tell the running updater's copy from the package's.
    spit(tmp.path() / "bin" / "Update", "running updater");
  }
  Result<fs::path> run(std::string_view version = "1.2.0") {
    return deploy_version(source, root, version, sink, options);
  }
  bool logged(std::string_view line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
};

// The root's record naming `names`, as the installs that made them left it.
void record(const fs::path& root, const EntryNames& names) {
  // Only the names listed here are treated as entries the installs made.
  spit(root / std::string(kInstallRecordName), install_record_text(names));
}

// A build of ours as the updater leaves it: its program may be run.
void build(const fs::path& folder) {
  // The program is given mode 0755, as the updater leaves a build.
  spit(folder / "Veldoran", "program");
  fs::permissions(folder / "Veldoran", static_cast<fs::perms>(0755));
}

// Setup: the record names 1.0.0, 1.2.0, 2, app-current and Update. Beside them sit unrecorded
// entries: one named like a build, one holding a build, one a file, one a link. Afterwards only
// recorded builds are pruned, 1.2.0 is replaced whole, and each unrecorded entry and the link's
// target stay untouched.
TEST(DeployVersion, InstallsBesideOthersAndPrunesOnlyRecordedBuilds) {
  Deploy d;
  record(d.root, {"app-1.0.0", "app-1.2.0", "app-2", "app-current", "Update"});
  for (const char* b : {"app-1.0.0", "app-1.2.0", "app-2"}) build(d.root / b);
  fs::create_directories(d.root / "app-beta");
  spit(d.root / "app-1.2.0" / "stale.txt", "old copy");
  // Named like builds, yet the user's: not in the record, whatever they hold.
  spit(d.root / "app-9", "a file named like a build");
  spit(d.root / "app-2024-photos" / "beach.jpg", "photo");
  fs::create_directories(d.root / "app-3");
  build(d.root / "app-1.1.0");
  spit(d.root / "app-7" / "Veldoran", "my notes");
  spit(d.tmp.path() / "elsewhere" / "Veldoran", "program");
  fs::create_directory_symlink(d.tmp.path() / "elsewhere", d.root / "app-4");
  // app-current starts on 1.0.0, so the run has to switch it.
  ASSERT_TRUE(switch_app_current(d.root / "app-current", d.root / "app-1.0.0"));

  auto exe = d.run();
  ASSERT_TRUE(exe) << exe.error().display();
  EXPECT_EQ(*exe, d.root / "app-1.2.0" / "Veldoran");
  EXPECT_FALSE(fs::exists(d.root / "app-1.2.0" / "stale.txt"));
  EXPECT_EQ(fs::read_symlink(d.root / "app-current"), d.root / "app-1.2.0");
  EXPECT_EQ(read_current_version(d.root), "1.2.0");
  EXPECT_FALSE(fs::exists(d.root / "app-1.0.0"));
  EXPECT_FALSE(fs::exists(d.root / "app-2"));
  EXPECT_TRUE(fs::exists(d.root / "app-beta"));
  EXPECT_EQ(slurp(d.root / "app-9"), "a file named like a build");
  EXPECT_EQ(slurp(d.root / "app-2024-photos" / "beach.jpg"), "photo");
  EXPECT_EQ(slurp(d.root / "app-1.1.0" / "Veldoran"), "program");
  EXPECT_EQ(slurp(d.root / "app-7" / "Veldoran"), "my notes");
  EXPECT_TRUE(fs::exists(d.root / "app-3"));
  EXPECT_TRUE(fs::is_symlink(d.root / "app-4"));
  EXPECT_TRUE(fs::exists(d.tmp.path() / "elsewhere" / "Veldoran"));
  EXPECT_FALSE(fs::exists(d.root / "app.next"));
  // The package is first staged in app.next and only then takes the version's name.
  EXPECT_EQ(d.log.front(), "stage app.next ← " + d.source.string());
  EXPECT_TRUE(d.logged("prune: app-1.0.0"));
  EXPECT_TRUE(d.logged("prune: app-2"));
  // No log line names an unrecorded entry: they are never considered for pruning.
  EXPECT_FALSE(std::any_of(d.log.begin(), d.log.end(), [](auto& l) {
    return l.find("app-9") != std::string::npos || l.find("app-2024") != std::string::npos ||
           l.find("app-1.1.0") != std::string::npos || l.find("app-7") != std::string::npos;
  }));
  EXPECT_EQ(slurp(d.root / "Update"), "new updater");
  EXPECT_EQ(slurp(d.root / "Uninstall"), "new uninstaller");
  EXPECT_TRUE(d.logged("deployed Update (from package)"));
  EXPECT_TRUE(d.logged("deployed Uninstall (from package)"));
  // Every entry made is recorded; the pruned builds are not any more, nor the staging folder
  // that became the build.
  EXPECT_EQ(
      read_install_record(d.root).names,
      (EntryNames{"Uninstall", "Update", "app-1.2.0", "app-current", "current.json", "updates"}));
}

// Each name a deployment writes, when the player already uses it, stops the deployment before
// anything is changed, and the player's entry is left as it was.
TEST(DeployVersion, ANameThePlayerUsesStopsItBeforeAnythingChanges) {
  // Each clashing name gets a fresh fixture, so one case's leftovers cannot affect the next.
  for (const char* name :
       {"current.json", "app-current", "app.next", "app-1.2.0", "updates", "Update", "Uninstall"}) {
    SCOPED_TRACE(name);
    Deploy d;
    build(d.root / "app-1.0.0");
    record(d.root, {"app-1.0.0"});
    spit(d.root / name, "the player's");
    auto failed = d.run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "в папке установки уже есть чужой «" + std::string(name) +
                                            "»: " + (d.root / name).string());
    EXPECT_EQ(slurp(d.root / name), "the player's");
    // Three entries means no staging folder, lock folder or other entry was made before the
    // refusal.
    EXPECT_EQ(testing::entry_count(d.root), 3) << "only the build, the record and " << name;
    EXPECT_EQ(read_install_record(d.root).names, EntryNames{"app-1.0.0"});
    EXPECT_TRUE(d.log.empty());
  }
}

// A recursive copy of a recorded build at app-current, as a failed link leaves it, is replaced by
// the link. Anything else at that name, even a recorded one, is refused, and tree_snapshot shows
// the root unchanged.
TEST(DeployVersion, WhatStandsAtAppCurrent) {
  {
    // The plain copy of a recorded build, as a failed link leaves it, gives way to the link.
    Deploy d;
    build(d.root / "app-1.0.0");
    spit(d.root / "app-1.0.0" / "resources" / "app.asar", "asar 1.0.0");
    fs::copy(d.root / "app-1.0.0", d.root / "app-current", fs::copy_options::recursive);
    record(d.root, {"app-1.0.0", "app-current"});
    ASSERT_TRUE(d.run());
    EXPECT_EQ(fs::read_symlink(d.root / "app-current"), d.root / "app-1.2.0");
  }
  // Anything else there is no longer ours, though the record names it: the deployment stops
  // before it changes anything, and the player's things stay whole.
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a folder of the player's", [](const fs::path& c) { spit(c / "album.txt", "альбом"); }},
      {"the player's folder holding a program",
       [](const fs::path& c) {
         build(c);
         spit(c / "album.txt", "альбом");
       }},
      {"our plain copy the player added a file to",
       [](const fs::path& c) {
         // Our copy plus a file of the player's no longer matches the build, so it counts as the
         // player's.
         fs::copy(c.parent_path() / "app-1.0.0", c, fs::copy_options::recursive);
         spit(c / "album.txt", "альбом");
       }},
      {"a plain file", [](const fs::path& c) { spit(c, "альбом"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Deploy d;
    build(d.root / "app-1.0.0");
    record(d.root, {"app-1.0.0", "app-current"});
    c.make(d.root / "app-current");
    const auto before = testing::tree_snapshot(d.root);
    auto failed = d.run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "в папке установки уже есть чужой «app-current»: " +
                                            (d.root / "app-current").string());
    EXPECT_EQ(testing::tree_snapshot(d.root), before);
  }
}

TEST(DeployVersion, RefusalsStopBeforeTheBuildChanges) {
  {
    // The staging folder of an incomplete package goes again, and so does its name.
    Deploy d;
    // Without the program the package is incomplete. The staging folder is removed and dropped
    // from the record, leaving only updates, which was made before the check.
    fs::remove(d.source / "Veldoran");
    auto failed = d.run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "Неполная установка (нужен Veldoran)");
    EXPECT_FALSE(fs::exists(d.root / "app.next"));
    EXPECT_FALSE(fs::exists(d.root / "app-1.2.0"));
    EXPECT_EQ(read_install_record(d.root).names, EntryNames{"updates"});
  }
  {
    // Another program of ours holds the root (a removal, another deployment).
    Deploy d;
    record(d.root, {"updates"});
    fs::create_directories(d.root / "updates");
    // The folder lock is taken with no wait and held in held until the block ends, so the run
    // meets it and refuses. It also leaves no .deploy.lock in updates.
    auto held = platform::FileLock::acquire_folder(d.root, std::chrono::milliseconds(0));
    ASSERT_TRUE(held);
    auto failed = d.run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "папка установки занята другой программой лаунчера");
    EXPECT_FALSE(fs::exists(d.root / "app-1.2.0"));
    EXPECT_FALSE(fs::exists(d.root / "updates" / ".deploy.lock"));
  }
}

TEST(DeployVersion, RunningUpdaterFillsAMissingUpdate) {
  {
    // The package brings no Update, so the running updater is copied in and the copy is logged.
    Deploy d(false);
    ASSERT_TRUE(d.run());
    EXPECT_EQ(slurp(d.root / "Update"), "running updater");
    EXPECT_TRUE(d.logged("deployed running updater as Update"));
  }
  {
    Deploy d(false);
    // An existing Update that is not in the record is the player's: it is kept and not added to
    // the record.
    spit(d.root / "Update", "kept");
    ASSERT_TRUE(d.run());
    EXPECT_EQ(slurp(d.root / "Update"), "kept");
    EXPECT_FALSE(read_install_record(d.root).names.contains("Update"));
  }
}

// The menu entry under XDG_DATA_HOME runs Update from the root and installs its icon. No desktop
// shortcut is made when none existed. The uninstall entry's values are written in a fixed order.
TEST(DeployVersion, UninstallEntryAndShortcuts) {
  Deploy d;
  const fs::path desktop_file = d.tmp.path() / "home" / "Desktop" / "Veldoran.desktop";
  ASSERT_TRUE(d.run());
  const fs::path menu_file = d.tmp.path() / "data" / "applications" / "Veldoran.desktop";
  const std::string menu = slurp(menu_file);
  EXPECT_NE(menu.find("Exec=\"" + (d.root / "Update").string() + "\"\n"), std::string::npos)
      << menu;
  EXPECT_NE(menu.find("Path=" + d.root.string() + "\n"), std::string::npos);
  // The icon the entry names is installed with it, not left to the launcher's first start.
  EXPECT_NE(menu.find("Icon=veldoran\n"), std::string::npos) << menu;
  const fs::path icon =
      d.tmp.path() / "data" / "icons" / "hicolor" / "128x128" / "apps" / "veldoran.png";
  ASSERT_TRUE(fs::is_regular_file(icon));
  EXPECT_EQ(slurp(icon), shortcut_icon_png());
  EXPECT_FALSE(fs::exists(desktop_file));

  auto values = platform::Registry(*d.options.registry_store).values(kUninstallKey);
  ASSERT_TRUE(values);
  std::vector<std::string> names;
  for (const auto& [name, value] : *values) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"DisplayName", "DisplayVersion", "Publisher", "DisplayIcon",
                                      "InstallLocation", "UninstallString", "QuietUninstallString",
                                      "URLInfoAbout", "NoModify", "NoRepair", "EstimatedSize"}));
  // Looks a value up by name; a missing name gives a default RegistryValue.
  auto value = [&](std::string_view name) {
    for (const auto& [n, v] : *values) {
      if (n == name) return v;
    }
    return platform::RegistryValue{};
  };
  EXPECT_EQ(std::get<std::string>(value("DisplayVersion")), "1.2.0");
  EXPECT_EQ(std::get<std::string>(value("UninstallString")),
            "\"" + (d.root / "Uninstall").string() + "\"");
  EXPECT_EQ(std::get<std::string>(value("QuietUninstallString")),
            "\"" + (d.root / "Uninstall").string() + "\" --quiet");
  EXPECT_EQ(std::get<std::uint32_t>(value("NoModify")), 1u);
  // Far below a KiB of files.
  EXPECT_EQ(std::get<std::uint32_t>(value("EstimatedSize")), 0u);

  // A desktop shortcut the user keeps is rewritten.
  spit(desktop_file, "[Desktop Entry]\nExec=old\n");
  // A second run, with a desktop file now present, rewrites that file's Exec line.
  ASSERT_TRUE(d.run("1.3.0"));
  EXPECT_NE(slurp(desktop_file).find("Exec=\"" + (d.root / "Update").string()), std::string::npos);
}

// Two copies of sleep named Veldoran run, one inside the root and one outside. The deployment
// stops only the inside one.
TEST(DeployVersion, StopsOnlyOurLauncherInsideTheRoot) {
  Deploy d;
  const fs::path inside = d.root / "app-1.0.0" / "Veldoran";
  const fs::path outside = d.tmp.path() / "elsewhere" / "Veldoran";
  for (const auto& p : {inside, outside}) {
    fs::create_directories(p.parent_path());
    fs::copy_file("/bin/sleep", p);
  }
  auto in = platform::spawn_child({.program = inside, .args = {"30"}, .capture_output = false});
  auto out = platform::spawn_child({.program = outside, .args = {"30"}, .capture_output = false});
  ASSERT_TRUE(in && out);
  // Let both reach their program.
  for (int i = 0; i < 100 && fs::read_symlink("/proc/" + std::to_string(out->process.pid()) +
                                              "/exe") != outside;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(d.run());
  EXPECT_FALSE(platform::process_is_alive(in->process.pid()));
  EXPECT_TRUE(platform::process_is_alive(out->process.pid()));
  ::kill(out->process.pid(), SIGKILL);
  in->process.wait();
  out->process.wait();
}

// Without candidates nothing is found. Among app- folders holding the program, 1.10.0 beats 1.9.0,
// so versions compare by number rather than by text, and 1.11.0 is skipped since it has no
// program. current.json then takes precedence, and the app-current link takes precedence over
// both.
TEST(FindLauncherExe, LinkThenRecordThenNewestFolder) {
  testing::TempDir tmp;
  const fs::path root = tmp.path();
  EXPECT_EQ(find_launcher_exe(root), std::nullopt);
  for (const char* v : {"1.9.0", "1.10.0", "1.11.0"}) {
    fs::create_directories(root / (std::string("app-") + v));
  }
  spit(root / "app-1.9.0" / "Veldoran", "x");
  spit(root / "app-1.10.0" / "Veldoran", "x");
  EXPECT_EQ(find_launcher_exe(root), root / "app-1.10.0" / "Veldoran");
  ASSERT_TRUE(write_current_json(root, "1.9.0"));
  EXPECT_EQ(find_launcher_exe(root), root / "app-1.9.0" / "Veldoran");
  ASSERT_TRUE(switch_app_current(root / "app-current", root / "app-1.10.0"));
  EXPECT_EQ(find_launcher_exe(root), root / "app-current" / "Veldoran");
}

// The names of the root's entries but the record's own.
EntryNames entries_of(const fs::path& root) {
  EntryNames names;
  for (const auto& e : fs::directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (name != kInstallRecordName) names.insert(name);
  }
  return names;
}

void add_to_record(const fs::path& root, const EntryNames& more) {
  EntryNames names = read_install_record(root).names;
  names.insert(more.begin(), more.end());
  record(root, names);
}

// A deployment of 1.2.0 over a recorded 1.0.0, then cut short at one of its later steps: what it
// had not done yet is undone. The next look finds the install unfinished, and completing it leaves
// the root as the whole deployment would have.
TEST(CompleteInstall, FinishesWhatADeploymentCutShortLeft) {
  // Each cut runs after a full 1.2.0 deployment and undoes its later steps, as a kill at that
  // point would leave them. Then unfinished_install must report 1.2.0, and completing must
  // reproduce the full result.
  struct Case {
    const char* name;
    bool with_programs;  // the package brings `Update` and `Uninstall`
    std::function<void(Deploy&)> cut;
    std::string update_after;  // what `Update` holds afterwards
  };
  const fs::path menu = fs::path("data") / "applications" / "Veldoran.desktop";
  // Killed before the old build was pruned: nothing after "current.json" was done.
  auto before_prune = [menu](Deploy& d) {
    build(d.root / "app-1.0.0");
    add_to_record(d.root, {"app-1.0.0", "app.next"});
    fs::remove(d.root / "Update");
    fs::remove(d.root / "Uninstall");
    fs::remove(*d.options.registry_store);
    fs::remove(d.tmp.path() / menu);
  };
  const Case cases[] = {
      {"before the old build was pruned", true, before_prune, "new updater"},
      {"with half a staging copy still there", true,
       [&](Deploy& d) {
         before_prune(d);
         // A partial file in app.next must not survive into the completed build.
         spit(d.root / "app.next" / "resources" / "app.asar", "as");
       },
       "new updater"},
      {"before Uninstall was placed", true,
       [menu](Deploy& d) {
         add_to_record(d.root, {"app.next"});
         fs::remove(d.root / "Uninstall");
         fs::remove(*d.options.registry_store);
         fs::remove(d.tmp.path() / menu);
       },
       "new updater"},
      {"before the running updater was placed", false,
       [menu](Deploy& d) {
         add_to_record(d.root, {"app.next"});
         fs::remove(d.root / "Update");
         fs::remove(d.tmp.path() / menu);
       },
       "running updater"},
      {"with app-current gone", true, [](Deploy& d) { fs::remove(d.root / "app-current"); },
       "new updater"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Deploy d(c.with_programs);
    record(d.root, {"app-1.0.0"});
    build(d.root / "app-1.0.0");
    ASSERT_TRUE(d.run());
    c.cut(d);
    ASSERT_EQ(unfinished_install(d.root), "1.2.0");
    d.log.clear();

    auto completed = complete_install(d.root, d.sink, d.options);
    ASSERT_TRUE(completed) << completed.error().display();
    EXPECT_EQ(*completed, d.root / "app-1.2.0" / "Veldoran");
    EXPECT_EQ(d.log.front(), "complete app-1.2.0: an earlier install did not finish");
    // After completion the record names exactly the entries in the root: nothing missing, nothing
    // extra.
    EXPECT_EQ(read_install_record(d.root).names, entries_of(d.root));
    EXPECT_FALSE(fs::exists(d.root / "app.next"));
    EXPECT_FALSE(fs::exists(d.root / "app-1.0.0"));
    EXPECT_EQ(fs::read_symlink(d.root / "app-current"), d.root / "app-1.2.0");
    EXPECT_EQ(slurp(d.root / "Update"), c.update_after);
    if (c.with_programs) {
      EXPECT_EQ(slurp(d.root / "Uninstall"), "new uninstaller");
    }
    EXPECT_TRUE(fs::is_regular_file(d.tmp.path() / menu));
    auto values = platform::Registry(*d.options.registry_store).values(kUninstallKey);
    ASSERT_TRUE(values && !values->empty());
    EXPECT_EQ(unfinished_install(d.root), std::nullopt);
  }
}

// Nothing is left undone, or nothing there is ours to complete: no look finds work, and completing
// writes nothing.
TEST(CompleteInstall, LeavesAlone) {
  struct Case {
    const char* name;
    std::function<void(Deploy&)> make;
  };
  const Case cases[] = {
      {"a whole install", [](Deploy&) {}},
      {"a whole install beside the player's own app.next",
       [](Deploy& d) { spit(d.root / "app.next" / "plan.txt", "mine"); }},
      {"a root without a record",
       [](Deploy& d) {
         fs::remove(d.root / std::string(kInstallRecordName));
         fs::remove(d.root / "Uninstall");
       }},
      {"a current build that is not there",
       [](Deploy& d) {
         add_to_record(d.root, {"app.next"});
         ASSERT_TRUE(write_current_json(d.root, "1.3.0"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Deploy d;
    ASSERT_TRUE(d.run());
    c.make(d);
    // The record's text plus its modification time, or "none"; an unchanged stamp proves
    // completing never rewrote the record.
    const auto stamp = [&] {
      const fs::path r = d.root / std::string(kInstallRecordName);
      return fs::exists(r)
                 ? slurp(r) + std::to_string(fs::last_write_time(r).time_since_epoch().count())
                 : "none";
    };
    const std::string before = stamp();
    const EntryNames entries = entries_of(d.root);
    // The store is removed first, so its absence afterwards proves completing wrote no uninstall
    // entry.
    fs::remove(*d.options.registry_store);
    d.log.clear();
    EXPECT_EQ(unfinished_install(d.root), std::nullopt);
    auto completed = complete_install(d.root, d.sink, d.options);
    ASSERT_TRUE(completed);
    EXPECT_EQ(*completed, std::nullopt);
    EXPECT_EQ(stamp(), before);
    EXPECT_EQ(entries_of(d.root), entries);
    EXPECT_TRUE(d.log.empty());
    EXPECT_FALSE(fs::exists(*d.options.registry_store));
  }
}

// A deployment killed between switching "app-current" and writing "current.json" leaves the link
// on the new build while the record names the old one current: completing never prunes the build
// the link names.
TEST(CompleteInstall, KeepsTheBuildAppCurrentNames) {
  // The link stays on 1.2.0 while current.json names 1.0.0. unfinished_install reports 1.0.0, yet
  // completing keeps 1.2.0 and its link.
  Deploy d;
  ASSERT_TRUE(d.run("1.2.0"));
  build(d.root / "app-1.0.0");
  add_to_record(d.root, {"app.next", "app-1.0.0"});
  ASSERT_TRUE(write_current_json(d.root, "1.0.0"));
  ASSERT_EQ(unfinished_install(d.root), "1.0.0");
  ASSERT_TRUE(complete_install(d.root, d.sink, d.options));
  EXPECT_TRUE(is_build_folder(d.root / "app-1.2.0"));
  EXPECT_EQ(fs::read_symlink(d.root / "app-current"), d.root / "app-1.2.0");
  EXPECT_EQ(read_install_record(d.root).names, entries_of(d.root));
}

TEST(DeployHelpers, FolderSizeStopsAtItsBudget) {
  testing::TempDir tmp;
  for (int i = 0; i < 10; ++i)
    spit(tmp.path() / std::string("f").append(std::to_string(i)), std::string(100, 'x'));
  fs::create_directory_symlink("/usr", tmp.path() / "link");
  std::uint64_t total = 0;
  std::uint64_t budget = 50'000;
  // Ten 100-byte files give 1000 bytes; the link to /usr is not followed.
  folder_size(tmp.path(), total, budget);
  // The link is not entered.
  EXPECT_EQ(total, 1000u);
  std::uint64_t small_total = 0;
  std::uint64_t small_budget = 3;
  // A budget of 3 is drawn down to 0, and at most three of the 100-byte files are counted.
  folder_size(tmp.path(), small_total, small_budget);
  EXPECT_LE(small_total, 300u);
  EXPECT_EQ(small_budget, 0u);
}

// The uninstall entry's store: a folder made for it is noted as the root's (for `Uninstall` to
// take away again); anything but a file at its name is left as it stands and logged, and the
// deployment goes on.
TEST(DeployVersion, TheUninstallEntrysStoreIsNotedOrLeftAlone) {
  {
    Deploy d;
    // The store's folder does not exist yet. The deployment makes it and notes it under the root's
    // key, with the root's device and, when available, its file system id.
    d.options.registry_store = d.tmp.path() / "config" / "registry.json";
    ASSERT_TRUE(d.run());
    const auto noted = platform::Registry(*d.options.registry_store)
                           .values(made_folders_key(fs::canonical(d.root)));
    ASSERT_TRUE(noted);
    struct stat root_stat {};
    ASSERT_EQ(::stat(d.root.c_str(), &root_stat), 0);
    platform::RegistryValues expected{
        {(d.tmp.path() / "config").string(), std::uint32_t{1}},
        {std::string(kNotedDeviceName), std::to_string(root_stat.st_dev)}};
    if (auto id = platform::file_system_id(d.root)) {
      expected.emplace_back(std::string(kNotedFileSystemName), *id);
    }
    EXPECT_EQ(*noted, expected);
    EXPECT_TRUE(platform::Registry(*d.options.registry_store).values(kUninstallKey));
  }
  Deploy d;
  const fs::path store = *d.options.registry_store;
  // A FIFO at the store's name could block an open or a read. finishes_despite_fifo unblocks it,
  // failing the test if it blocked, and the run must still finish and log that it left the store
  // alone.
  ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0);
  EXPECT_TRUE(testing::finishes_despite_fifo(store, [&] { return d.run().has_value(); }));
  EXPECT_TRUE(d.logged("registry store left alone: " + store.string() + ": not a regular file"));
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(store)));
  EXPECT_TRUE(fs::is_regular_file(d.tmp.path() / "data" / "applications" / "Veldoran.desktop"));
}

}  // namespace
}  // namespace veldoran::core::update
