#include "core/update/uninstall.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "core/common/fs_util.h"
#include "core/update/deploy.h"
#include "core/update/install_record.h"
#include "core/update/root_check.h"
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

// A program of this system (the tests' stand-in), `text` after it to tell copies apart.
std::string program_bytes(const std::string& text = "program") {
  return slurp(fs::path(VELDORAN_BINARY_DIR) / "tests" / "fakes" / "veldoran-record-args") + text;
}

// The launcher's program as a build holds it: a program of this system its owner may run.
void program(const fs::path& path, const std::string& text = "program") {
  spit(path, program_bytes(text));
  fs::permissions(path, static_cast<fs::perms>(0755));
}

// A file its owner may run that is no program of this system: a script, a text.
void script(const fs::path& path, const std::string& text = "#!/bin/sh\nexit 0\n") {
  spit(path, text);
  fs::permissions(path, static_cast<fs::perms>(0755));
}

// A program of this machine that is not ours: a copy of a system tool, which carries no mark of
// our build.
void system_tool(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::copy_file("/bin/true", path);
  fs::permissions(path, static_cast<fs::perms>(0755));
}

// The root's record naming `names`, as the install that made them left it.
void record(const fs::path& root, const EntryNames& names) {
  spit(root / std::string(kInstallRecordName), install_record_text(names));
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// A process id that no process has any more: a writer that is gone.
pid_t ended_pid() {
  auto child = platform::spawn_child({.program = "/bin/true", .capture_output = false});
  EXPECT_TRUE(child);
  const pid_t pid = child->process.pid();
  child->process.wait();
  return pid;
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

// An installed launcher as the updater leaves it, with its record, and the user's own things
// around it: a game folder beside the root, notes and look-alike names inside it (among them the
// names older installs used on other systems).
struct Installed {
  testing::TempDir tmp;
  fs::path root = tmp.path() / "local" / "Veldoran";
  fs::path game = tmp.path() / "games" / ".veldoran";
  UninstallPlaces places;
  std::vector<std::string> log;
  ReportSink sink = [this](std::string line) { log.push_back(std::move(line)); };

  Installed() {
    record(root, {"app-1.5.80", "app-1.5.84", "app-current", "current.json", "updates", "Update",
                  "Uninstall"});
    program(root / "app-1.5.84" / "Veldoran");
    program(root / "app-1.5.80" / "Veldoran", "older program");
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

// Whatever an entry is named, and whatever it holds, only the record decides: the names older
// installs used on other systems, a folder named like a build holding a file named like our
// program, a link named like ours.
TEST(RunUninstall, OnlyWhatTheRecordNamesGoes) {
  for (const auto mode : {UninstallMode::LauncherOnly, UninstallMode::Everything}) {
    SCOPED_TRACE(mode == UninstallMode::LauncherOnly ? "launcher only" : "everything");
    testing::TempDir tmp;
    const fs::path root = tmp.path() / "Veldoran";
    const EntryNames recorded{"app-1.5.84", "app-current", "current.json", "packages",
                              "updates",    "icon.ico",    "never-made"};
    record(root, recorded);
    program(root / "app-1.5.84" / "Veldoran");
    fs::create_symlink("app-1.5.84", root / "app-current");
    spit(root / "current.json", R"({"version": "1.5.84"})");
    spit(root / "packages" / "old.nupkg", "ours, once");
    spit(root / "updates" / "updater.log", "log\n");
    spit(root / "icon.ico", "ours, once");
    const std::map<std::string, std::string> players{{"app/game-mod.zip", "mod"},
                                                     {"version.json", "{}"},
                                                     {"app-2/Veldoran", "notes"},
                                                     {"app-2/photo.jpg", "photo"},
                                                     {"app-1.0/Veldoran", "notes"},
                                                     {"app.next/plan.txt", "plan"},
                                                     {"Update.exe", "x"},
                                                     {"update", "x"},
                                                     {"Veldoran Updater", "x"},
                                                     {"bootstrap-config.json", "mine"},
                                                     {"app-current2/album.txt", "album"}};
    for (const auto& [file, text] : players) spit(root / file, text);
    fs::permissions(root / "app-2" / "Veldoran", static_cast<fs::perms>(0755));
    UninstallPlaces places{.root = root, .temp_dir = tmp.path()};

    auto outcome = run_uninstall(places, mode, [](std::string) {});

    for (const auto& [file, text] : players) EXPECT_EQ(slurp(root / file), text) << file;
    for (const auto& name : recorded) {
      EXPECT_FALSE(present(root / name)) << name;
    }
    // Nothing of ours is left to record.
    EXPECT_FALSE(present(root / std::string(kInstallRecordName)));
    EXPECT_TRUE(outcome.deferred.empty());
    if (mode == UninstallMode::Everything) {
      std::set<std::string> kept;
      for (const auto& p : outcome.kept_entries) kept.insert(p.filename().string());
      EXPECT_EQ(kept, (std::set<std::string>{"Update.exe", "Veldoran Updater", "app", "app-1.0",
                                             "app-2", "app-current2", "app.next",
                                             "bootstrap-config.json", "update", "version.json"}));
    }
  }
}

// A root that lost its record counts as no install: nothing is removed from it.
TEST(RunUninstall, ARootWithoutRecordLosesNothing) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "Veldoran";
  program(root / "app-1.5.84" / "Veldoran");
  spit(root / "current.json", R"({"version": "1.5.84"})");
  spit(root / "packages" / "thesis-draft.docx", "thesis");
  UninstallPlaces places{.root = root, .temp_dir = tmp.path()};
  run_uninstall(places, UninstallMode::Everything, [](std::string) {});
  EXPECT_EQ(slurp(root / "app-1.5.84" / "Veldoran"), program_bytes());
  EXPECT_EQ(slurp(root / "packages" / "thesis-draft.docx"), "thesis");
}

// What the updater leaves: "current.json" naming the build, the build with the program, the
// link to it.
void make_install(const fs::path& root, const std::string& version = "1.5.84") {
  program(root / ("app-" + version) / "Veldoran");
  spit(root / "current.json", R"({"version": ")" + version + R"("})");
  fs::create_symlink(root / ("app-" + version), root / "app-current");
}

// Rules for removing: the user's home folder protected.
RootRules removing(const std::vector<fs::path>& homes = {}) {
  return {.protected_folders = {.homes = homes}};
}

// An install an earlier build made, without a record, counts as ours by what it holds.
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
         program(r / "app-2" / "Veldoran");
       },
       true},
      {"the link to a build of this root, the named build missing",
       [](const fs::path& r) {
         spit(r / "current.json", R"({"version": "3"})");
         program(r / "app-2" / "Veldoran");
         fs::create_symlink(r / "app-2", r / "app-current");
       },
       true},
      {"the plain copy that a failed link leaves beside its build",
       [](const fs::path& r) {
         spit(r / "current.json", R"({"version": "3"})");
         program(r / "app-3" / "Veldoran");
         program(r / "app-current" / "Veldoran");
       },
       true},
      // Nothing tells whose it is without the build it would be a copy of.
      {"a folder holding a program at app-current alone",
       [](const fs::path& r) {
         spit(r / "current.json", R"({"version": "3"})");
         program(r / "app-current" / "Veldoran");
       },
       false},
      {"current.json saying {} beside a build",
       [](const fs::path& r) {
         spit(r / "current.json", "{}");
         program(r / "app-2" / "Veldoran");
       },
       false},
      {"current.json saying {}", [](const fs::path& r) { spit(r / "current.json", "{}"); }, false},
      {"current.json naming a build that is not there",
       [](const fs::path& r) { spit(r / "current.json", R"({"version": "2"})"); }, false},
      {"a build without current.json", [](const fs::path& r) { program(r / "app-2" / "Veldoran"); },
       false},
      {"the player's notes named like the program, not executable",
       [](const fs::path& r) {
         spit(r / "current.json", R"({"version": "2"})");
         spit(r / "app-2" / "Veldoran", "my notes");
       },
       false},
      {"a version that is no folder name",
       [](const fs::path& r) {
         spit(r / "current.json", R"({"version": "../x"})");
         program(r / "app-.." / "x" / "Veldoran");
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
         program(r.parent_path() / "elsewhere" / "Veldoran");
         fs::create_directory_symlink(r.parent_path() / "elsewhere", r / "app-2");
       },
       false},
      {"app-current linking to a folder outside the root",
       [](const fs::path& r) {
         spit(r / "current.json", R"({"version": "2"})");
         program(r.parent_path() / "app-2" / "Veldoran");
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
         program(r / "app-2" / "Veldoran");
       },
       false},
      {"only programs of ours", [](const fs::path& r) { spit(r / "Uninstall", "x"); }, false},
      {"empty folder", [](const fs::path&) {}, false},
      // The proof is what the entries are, not their names.
      {"current.json as an earlier build wrote it",
       [](const fs::path& r) {
         spit(r / "current.json",
              "{\n  \"version\": \"2\",\n  \"updatedAt\": \"2025-06-01T00:00:00+00:00\"\n}");
         program(r / "app-2" / "Veldoran");
       },
       true},
      {"current.json holding a key of the player's",
       [](const fs::path& r) {
         spit(r / "current.json", R"({"version": "2", "city": "Omsk"})");
         program(r / "app-2" / "Veldoran");
       },
       false},
      {"current.json as a link to a record",
       [](const fs::path& r) {
         spit(r.parent_path() / "elsewhere.json", R"({"version": "2"})");
         fs::create_symlink(r.parent_path() / "elsewhere.json", r / "current.json");
         program(r / "app-2" / "Veldoran");
       },
       false},
      {"the program a script",
       [](const fs::path& r) {
         spit(r / "current.json", R"({"version": "2"})");
         script(r / "app-2" / "Veldoran");
       },
       false},
      {"the program built for another machine",
       [](const fs::path& r) {
         spit(r / "current.json", R"({"version": "2"})");
         std::string bytes = program_bytes();
         // e_machine, in the file's byte order: x86-64 (62) or AArch64 (183), the other one.
         bytes[18] = static_cast<char>(bytes[18] == 62 ? 183 : 62);
         bytes[19] = 0;
         spit(r / "app-2" / "Veldoran", bytes);
         fs::permissions(r / "app-2" / "Veldoran", static_cast<fs::perms>(0755));
       },
       false},
      {"app-current linking to a build whose program is a script",
       [](const fs::path& r) {
         spit(r / "current.json", R"({"version": "3"})");
         script(r / "app-2" / "Veldoran");
         fs::create_symlink(r / "app-2", r / "app-current");
       },
       false},
  };
  for (const auto& c : cases) {
    testing::TempDir tmp;
    const fs::path root = tmp.path() / "root";
    fs::create_directories(root);
    c.make(root);
    EXPECT_EQ(check_install_root(root, RootUse::Remove, removing()).has_value(), c.ours) << c.what;
    EXPECT_EQ(holds_launcher_install(root), c.ours) << c.what;
    // A record makes any of them ours, whatever it holds.
    record(root, {});
    EXPECT_TRUE(check_install_root(root, RootUse::Remove, removing())) << c.what;
  }
}

TEST(CheckInstallRoot, ARecordThatIsNoRecordMakesNothingOurs) {
  for (const char* text : {"", "{}", R"({"entries": ["updates", "updates"]})",
                           R"({"entries": ["../x"]})", R"({"entries": ["a"], "entries": ["b"]})"}) {
    testing::TempDir tmp;
    spit(tmp.path() / std::string(kInstallRecordName), text);
    EXPECT_FALSE(check_install_root(tmp.path(), RootUse::Remove, removing())) << text;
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

  auto checked = check_install_root(root, RootUse::Remove, removing({home}));
  ASSERT_TRUE(checked);
  EXPECT_EQ(*checked, fs::canonical(root));
  for (const fs::path& refused :
       {home, fs::path(home.string() + "/"), tmp.path() / "home", tmp.path(),
        tmp.path() / "home-link", home / ".." / "user", tmp.path() / "root-link",
        fs::path((tmp.path() / "root-link").string() + "/")}) {
    auto answer = check_install_root(refused, RootUse::Remove, removing({home}));
    ASSERT_FALSE(answer) << refused;
    EXPECT_EQ(answer.error().display(), "папка установки не распознана: " + refused.string());
  }
  EXPECT_FALSE(check_install_root("/", RootUse::Remove, removing()));
  EXPECT_FALSE(check_install_root(tmp.path() / "missing", RootUse::Remove, removing()));
}

// Fixture: a home with the player's own folders, the launcher's usual root and the running
// `Update` (a file of the test's standing for /proc/self/exe).
struct Places {
  testing::TempDir tmp;
  fs::path home = tmp.path() / "home";
  fs::path downloads = home / "Загрузки";
  fs::path usual = home / ".local" / "share" / "Veldoran";
  fs::path running = tmp.path() / "bin" / "Update";
  RootRules rules{.protected_folders = {.homes = {home}, .user_folders = {downloads}},
                  .usual_root = usual,
                  .running_program = running};
  Places() {
    fs::create_directories(downloads);
    program(running);
  }
  // The running `Update` placed in `folder` as the same file (a second name of it).
  void run_from(const fs::path& folder) const {
    fs::create_directories(folder);
    fs::create_hard_link(running, folder / "Update");
  }
};

// A build may go into an install of ours, the usual root, or a new one: a folder not there
// yet, empty, or holding only the `Update` being run and a record. Never into a folder of the
// player's things, whatever their names.
TEST(CheckInstallRoot, DeployingTakesAnInstallTheUsualRootOrANewFolderOnly) {
  struct Case {
    const char* what;
    std::function<fs::path(const Places&)> make;
    bool deploy;
  } cases[] = {
      {"not there yet", [](const Places& p) { return p.home / "Games" / "Veldoran"; }, true},
      {"empty",
       [](const Places& p) {
         fs::create_directories(p.home / "Games");
         return p.home / "Games";
       },
       true},
      {"the updater being run, alone",
       [](const Places& p) {
         p.run_from(p.home / "Games");
         return p.home / "Games";
       },
       true},
      {"the updater being run and our record",
       [](const Places& p) {
         p.run_from(p.home / "Games");
         record(p.home / "Games", {"Update"});
         return p.home / "Games";
       },
       true},
      {"another program named Update",
       [](const Places& p) {
         program(p.home / "Games" / "Update");
         return p.home / "Games";
       },
       false},
      {"an earlier build's install look-alike whose program is a system tool",
       [](const Places& p) {
         const fs::path r = p.home / "Games";
         spit(r / "current.json", R"({"version": "1.0"})");
         system_tool(r / "app-1.0" / "Veldoran");
         spit(r / "app-1.0" / "source.txt", "source");
         return r;
       },
       false},
      {"the updater and a record that is no record",
       [](const Places& p) {
         p.run_from(p.home / "Games");
         spit(p.home / "Games" / std::string(kInstallRecordName), "{}");
         return p.home / "Games";
       },
       false},
      // A run that installed nothing leaves its lines; a run killed halfway, its temporaries
      // (of a record, of a link switch): none of them makes the folder the player's.
      {"the updater and the log of a run that installed nothing",
       [](const Places& p) {
         p.run_from(p.home / "Games");
         spit(p.home / "Games" / "updates" / "updater.log", "Update 1.5.84 start\n");
         return p.home / "Games";
       },
       true},
      {"the updater and what a killed run left",
       [](const Places& p) {
         const fs::path r = p.home / "Games";
         p.run_from(r);
         spit(r / ".veldoran-install.json.4242.0123456789abcdef.tmp", "{");
         fs::create_directory_symlink(r / "app-1.2.0",
                                      r / ".app-current.4242.fedcba9876543210.tmp");
         spit(r / "updates" / ".extract-4242" / "Veldoran", "half");
         return r;
       },
       true},
      {"the updater and a log that is not ours",
       [](const Places& p) {
         p.run_from(p.home / "Games");
         spit(p.home / "Games" / "updates" / "updater.log", "router firmware 2.1\n");
         return p.home / "Games";
       },
       false},
      {"the updater and a file named like a temporary of ours, but not one",
       [](const Places& p) {
         p.run_from(p.home / "Games");
         spit(p.home / "Games" / ".current.json.backup.tmp", "{}");
         return p.home / "Games";
       },
       false},
      {"a recorded install with the player's files beside it",
       [](const Places& p) {
         const fs::path r = p.home / "Games";
         make_install(r);
         record(r, {"app-1.5.84", "app-current", "current.json"});
         spit(r / "notes.txt", "mine");
         return r;
       },
       true},
      {"an earlier build's install",
       [](const Places& p) {
         make_install(p.home / "Games");
         return p.home / "Games";
       },
       true},
      {"the player's updates folder",
       [](const Places& p) {
         p.run_from(p.home / "stuff");
         spit(p.home / "stuff" / "updates" / "router-firmware.bin", "FW");
         return p.home / "stuff";
       },
       false},
      {"the player's app-2 holding notes named like the program",
       [](const Places& p) {
         p.run_from(p.home / "stuff");
         spit(p.home / "stuff" / "app-2" / "Veldoran", "notes");
         return p.home / "stuff";
       },
       false},
      {"the player's current.json",
       [](const Places& p) {
         p.run_from(p.home / "stuff");
         spit(p.home / "stuff" / "current.json", R"({"version": "2.1"})");
         return p.home / "stuff";
       },
       false},
      {"the player's app.next",
       [](const Places& p) {
         p.run_from(p.home / "stuff");
         spit(p.home / "stuff" / "app.next" / "plan.txt", "plan");
         return p.home / "stuff";
       },
       false},
      {"a hidden file",
       [](const Places& p) {
         spit(p.home / "stuff" / ".directory", "x");
         return p.home / "stuff";
       },
       false},
      {"a file",
       [](const Places& p) {
         spit(p.home / "stuff", "a file");
         return p.home / "stuff";
       },
       false},
      {"a link to an empty folder",
       [](const Places& p) {
         fs::create_directories(p.tmp.path() / "empty");
         fs::create_directory_symlink(p.tmp.path() / "empty", p.home / "stuff");
         return p.home / "stuff";
       },
       false},
      {"a link to an install of ours",
       [](const Places& p) {
         make_install(p.tmp.path() / "disk2" / "Veldoran");
         fs::create_directory_symlink(p.tmp.path() / "disk2" / "Veldoran", p.home / "stuff");
         return p.home / "stuff";
       },
       true},
      // The launcher's own folder, whatever else the player keeps there.
      {"the usual root holding the kept game",
       [](const Places& p) {
         spit(p.usual / "Veldoran" / "minecraft" / "saves" / "W" / "level.dat", "world");
         return p.usual;
       },
       true},
      {"the usual root holding a file of the player's",
       [](const Places& p) {
         spit(p.usual / "notes.txt", "mine");
         return p.usual;
       },
       true},
      {"the usual root moved to another disk and linked back",
       [](const Places& p) {
         spit(p.tmp.path() / "disk2" / "Veldoran" / "notes.txt", "mine");
         fs::create_directories(p.usual.parent_path());
         fs::create_directory_symlink(p.tmp.path() / "disk2" / "Veldoran", p.usual);
         return p.usual;
       },
       true},
      {"the usual root not there yet", [](const Places& p) { return p.usual; }, true},
      // The player's own folders, however empty or ours they look.
      {"the downloads folder, empty", [](const Places& p) { return p.downloads; }, false},
      {"the downloads folder holding the updater being run",
       [](const Places& p) {
         p.run_from(p.downloads);
         return p.downloads;
       },
       false},
      {"an install of ours in the downloads folder itself",
       [](const Places& p) {
         make_install(p.downloads);
         record(p.downloads, {"app-1.5.84", "app-current", "current.json"});
         return p.downloads;
       },
       false},
      {"a folder inside the downloads folder holding the updater being run",
       [](const Places& p) {
         p.run_from(p.downloads / "Veldoran");
         return p.downloads / "Veldoran";
       },
       true},
      {"the home folder, empty", [](const Places& p) { return p.home; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Places places;
    const fs::path root = c.make(places);
    auto checked = check_install_root(root, RootUse::Deploy, places.rules);
    EXPECT_EQ(checked.has_value(), c.deploy);
    if (!checked) {
      EXPECT_EQ(checked.error().display(), "папка установки не распознана: " + root.string());
    } else {
      // Links resolved: the folder that is written to.
      EXPECT_EQ(*checked, canonical_or_absolute(root));
    }
  }
}

TEST(CheckInstallRoot, DeployingNeverIntoTheFileSystemRootAHomeFolderOrAboveIt) {
  testing::TempDir tmp;
  const fs::path home = tmp.path() / "home" / "user";
  fs::create_directories(home);
  const RootRules rules{.protected_folders = {.homes = {home}}};
  EXPECT_TRUE(check_install_root(home / "Veldoran", RootUse::Deploy, rules));
  EXPECT_TRUE(check_install_root(home / "new" / "Veldoran", RootUse::Deploy, rules));
  for (const fs::path& refused : {home, home.parent_path(), fs::path(home.string() + "/"),
                                  home / "new" / "..", fs::path("/")}) {
    EXPECT_FALSE(check_install_root(refused, RootUse::Deploy, rules)) << refused;
    // Not even as the usual root.
    const RootRules usual{.protected_folders = rules.protected_folders, .usual_root = refused};
    EXPECT_FALSE(check_install_root(refused, RootUse::Deploy, usual)) << refused;
  }
  // A missing folder is a new install only to deploy into; there is nothing to remove.
  EXPECT_FALSE(check_install_root(home / "Veldoran", RootUse::Remove, rules));
}

// What of an earlier build's root without a record is adopted: only what is provably ours.
TEST(LegacyRoot, OnlyWhatIsProvablyOursIsAdopted) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "Veldoran";
  make_install(root, "1.5.84");
  program(root / "app-1.5.80" / "Veldoran");
  program(root / "Update", "updater");
  program(root / "Uninstall", "uninstaller");
  spit(root / "bootstrap-config.json",
       R"({"engine": "rust-tauri", "installRoot": "/r", "version": "1.5.84"})");
  for (const char* name : {"icon.ico", "version.json", "Veldoran Updater"}) {
    spit(root / name, name);
  }
  spit(root / "updates" / "updater.log", "Update 1.5.84 start job= pending= root=/r\n");
  spit(root / "app.next" / "Veldoran", "staged");
  spit(root / "app-2" / "Veldoran", "notes");
  spit(root / "packages" / "thesis-draft.docx", "thesis");
  spit(root / "app" / "game-mod.zip", "mod");
  EXPECT_EQ(legacy_entries(root), (EntryNames{"Uninstall", "Update", "app-1.5.84", "app-current",
                                              "bootstrap-config.json", "current.json", "updates"}));

  // Named like ours, yet the player's: a script named like our programs, a "bootstrap-config.json"
  // holding other keys.
  {
    testing::TempDir other;
    const fs::path look_alike = other.path() / "Veldoran";
    fs::copy(root, look_alike, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove(look_alike / "app-current");
    fs::create_symlink(look_alike / "app-1.5.84", look_alike / "app-current");
    script(look_alike / "Update");
    script(look_alike / "Uninstall", "#!/usr/bin/env python3\nprint('мой скрипт')\n");
    spit(look_alike / "bootstrap-config.json", R"({"engine": "mine", "notes": "моё"})");
    EXPECT_EQ(legacy_entries(look_alike),
              (EntryNames{"app-1.5.84", "app-current", "current.json", "updates"}));
  }

  // "app-current" pointing at another build of the root adopts that build too; "updates" as a
  // file, the programs as links, are not adopted.
  fs::remove(root / "app-current");
  fs::create_symlink(root / "app-1.5.80", root / "app-current");
  fs::remove_all(root / "updates");
  spit(root / "updates", "a file");
  fs::remove(root / "Update");
  fs::create_symlink("/bin/true", root / "Update");
  EXPECT_EQ(legacy_entries(root),
            (EntryNames{"Uninstall", "app-1.5.80", "app-1.5.84", "app-current",
                        "bootstrap-config.json", "current.json"}));

  // A plain copy at "app-current" of the build "current.json" names is ours; a folder there
  // holding anything else is the player's.
  fs::remove(root / "app-current");
  fs::copy(root / "app-1.5.84", root / "app-current", fs::copy_options::recursive);
  EXPECT_TRUE(legacy_entries(root).contains("app-current"));
  spit(root / "app-current" / "album.txt", "альбом");
  EXPECT_FALSE(legacy_entries(root).contains("app-current"));
  fs::remove_all(root / "app-current");
  program(root / "app-current" / "Veldoran", "another program");
  EXPECT_FALSE(legacy_entries(root).contains("app-current"));

  // Not an install of ours: nothing.
  fs::remove_all(root / "app-1.5.84");
  EXPECT_EQ(legacy_entries(root), EntryNames{});
}

// What runs of ours leave in "updates" (the log of a run that installed nothing, the lines after
// a launcher-only removal, cached packages, a job, what a killed run left) is adopted; a folder
// holding anything else is the player's.
TEST(LegacyRoot, AnUpdatesFolderHoldingOnlyWhatOurRunsLeaveIsAdopted) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool adopted;
  } cases[] = {
      {"the log of a refused install",
       [](const fs::path& u) {
         spit(u / "updater.log",
              "Update 1.5.84 start job= pending= root=/r\ncheck/update FAIL: нет\n");
       },
       true},
      {"the log after a launcher-only removal",
       [](const fs::path& u) { spit(u / "updater.log", "Uninstall 1.5.84 start quiet=false\n"); },
       true},
      {"a log that is not ours", [](const fs::path& u) { spit(u / "updater.log", "router\n"); },
       false},
      {"our log and the player's file",
       [](const fs::path& u) {
         spit(u / "updater.log", "Update 1.5.84 start job= pending= root=/r\n");
         spit(u / "router-firmware.bin", "FW");
       },
       false},
      {"the log as a link",
       [](const fs::path& u) {
         spit(u.parent_path() / "elsewhere.log", "Update 1.5.84 start job=\n");
         fs::create_directories(u);
         fs::create_symlink(u.parent_path() / "elsewhere.log", u / "updater.log");
       },
       false},
      {"empty", [](const fs::path& u) { fs::create_directories(u); }, true},
      {"cached packages, a job and what killed runs left",
       [](const fs::path& u) {
         spit(u / "updater.log", "Update 1.5.84 start job= pending= root=/r\n");
         spit(u / "Veldoran-1.5.90.zip", "PK");
         spit(u / "Veldoran-1.6.0.part", "PK");
         spit(u / "update-job.json", "{}");
         spit(u / ".update-job.json.4242.0123456789abcdef.tmp", "{}");
         spit(u / "pending.failed.1765650000000", "{}");
         spit(u / "Update", "ELF");
         spit(u / ".deploy.lock", "");
         spit(u / ".extract-4242" / "Veldoran", "program");
       },
       true},
      {"the launcher's mark of its shortcut repair, and a write of it cut short",
       [](const fs::path& u) {
         spit(u / ".shortcut-fix-v2", "1");
         spit(u / (".shortcut-fix-v2." + std::to_string(testing::gone_process_id()) +
                   ".0123456789abcdef.tmp"),
              "1");
       },
       true},
      {"a second download of a package, named by the browser",
       [](const fs::path& u) { spit(u / "Veldoran-1.5.90 (1).zip", "PK"); }, false},
      {"a work folder as a file", [](const fs::path& u) { spit(u / ".extract-4242", "x"); }, false},
      {"a link to the player's folder",
       [](const fs::path& u) {
         fs::create_directories(u.parent_path() / "Documents");
         fs::create_directory_symlink(u.parent_path() / "Documents", u);
       },
       false},
  };
  for (const auto& c : cases) {
    testing::TempDir tmp;
    c.make(tmp.path() / "updates");
    EXPECT_EQ(adoptable_entries(tmp.path(), std::nullopt).contains("updates"), c.adopted) << c.what;
    // The usual root takes a build then, or says which name is the player's.
    const RootRules rules{.usual_root = tmp.path()};
    EXPECT_EQ(take_install_root(tmp.path(), RootUse::Deploy, rules).has_value(), c.adopted)
        << c.what;
  }
}

// `Uninstall` on an earlier build's root removes exactly what was adopted.
TEST(LegacyRoot, UninstallRemovesTheAdoptedEntriesOnly) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "Veldoran";
  make_install(root);
  program(root / "app-1.5.80" / "Veldoran");
  program(root / "Update", "u");
  program(root / "Uninstall", "u");
  spit(root / "updates" / "updater.log", "Uninstall 1.5.80 start quiet=false\n");
  spit(root / "app-2" / "Veldoran", "notes");
  spit(root / "packages" / "thesis-draft.docx", "thesis");
  auto taken = take_install_root(root, RootUse::Remove, removing());
  ASSERT_TRUE(taken) << taken.error().display();
  EXPECT_EQ(
      read_install_record(root).names,
      (EntryNames{"Uninstall", "Update", "app-1.5.84", "app-current", "current.json", "updates"}));
  UninstallPlaces places{.root = root, .temp_dir = tmp.path()};
  auto outcome = run_uninstall(places, UninstallMode::Everything, [](std::string) {});
  EXPECT_EQ(names_in(root), (std::set<std::string>{"app-1.5.80", "app-2", "packages"}));
  EXPECT_EQ(slurp(root / "packages" / "thesis-draft.docx"), "thesis");
  EXPECT_EQ(slurp(root / "app-2" / "Veldoran"), "notes");
  EXPECT_EQ(outcome.kept_entries.size(), 3u);
}

// A folder that only looks like an install is no root of ours: neither removed nor taken, and
// nothing in it changes. The evidence is what the entries are: "current.json" holding only our
// keys, naming a build whose program is a program of this system.
TEST(LegacyRoot, AFolderThatOnlyLooksLikeAnInstallIsNeverTaken) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"the player's tools: their record, a script named like our program, their Update",
       [](const fs::path& r) {
         spit(r / "current.json", R"({"version":"1.0","city":"Omsk"})");
         script(r / "app-1.0" / "Veldoran", "#!/bin/sh\necho tools\n");
         spit(r / "app-1.0" / "source.txt", "source");
         script(r / "Update", "#!/bin/sh\ngit pull\n");
         spit(r / "notes.txt", "заметки");
       }},
      {"a record with only our keys, the program a script",
       [](const fs::path& r) {
         spit(r / "current.json", R"({"version": "1.0"})");
         script(r / "app-1.0" / "Veldoran");
         fs::create_symlink(r / "app-1.0", r / "app-current");
         script(r / "Uninstall");
       }},
      {"a record with only our keys, the program a system tool beside the player's source",
       [](const fs::path& r) {
         spit(r / "current.json", R"({"version": "1.0"})");
         system_tool(r / "app-1.0" / "Veldoran");
         spit(r / "app-1.0" / "source.txt", "source");
       }},
      {"the same with the link to the build and a system tool as Uninstall",
       [](const fs::path& r) {
         spit(r / "current.json", R"({"version": "1.0", "updatedAt": ""})");
         system_tool(r / "app-1.0" / "Veldoran");
         fs::create_symlink(r / "app-1.0", r / "app-current");
         system_tool(r / "Uninstall");
       }},
      {"a program of this system, the record holding a key of the player's",
       [](const fs::path& r) {
         spit(r / "current.json", R"({"version": "1.0", "updatedAt": "", "owner": "me"})");
         program(r / "app-1.0" / "Veldoran");
         program(r / "Uninstall");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    const fs::path root = tmp.path() / "projects" / "veldoran-tools";
    c.make(root);
    const auto before = testing::tree_snapshot(root);
    EXPECT_FALSE(holds_launcher_install(root));
    auto taken = take_install_root(root, RootUse::Remove, removing());
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().display(), "папка установки не распознана: " + root.string());
    EXPECT_EQ(testing::tree_snapshot(root), before);
  }
}

// Without a record, a folder holding nothing but what runs of ours leave (a removal's log, a
// write cut short, programs of ours) is ours to remove: what "Удалить всё" could not take while
// the writer named in a leftover seemed to run goes with the next removal, once it has ended.
TEST(RunUninstall, LeftoversOfAWriterStillRunningGoOnceItHasEnded) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "Veldoran";
  make_install(root);
  program(root / "Uninstall");
  spit(root / "updates" / "updater.log", "Update 1.5.84 start job= pending= root=/r\n");
  record(root, {"app-1.5.84", "app-current", "current.json", "updates", "Uninstall"});
  // A process that runs while the leftover is made: its writer, as far as anyone can tell (the
  // number of one killed, taken since by another program).
  auto writer = start_sleeper();
  const fs::path leftover =
      root / (".current.json." + std::to_string(writer.pid()) + ".0123456789abcdef.tmp");
  spit(leftover, "{");
  UninstallPlaces places{.root = root, .temp_dir = tmp.path()};

  ASSERT_TRUE(take_install_root(root, RootUse::Remove, removing()));
  run_uninstall(places, UninstallMode::Everything, [](std::string) {});
  EXPECT_EQ(names_in(root), std::set<std::string>{leftover.filename().string()});

  end(writer);
  auto taken = take_install_root(root, RootUse::Remove, removing());
  ASSERT_TRUE(taken) << taken.error().display();
  auto outcome = run_uninstall(places, UninstallMode::Everything, [](std::string) {});
  EXPECT_FALSE(present(root)) << "left: " << (present(root) ? names_in(root).size() : 0u);
  EXPECT_FALSE(outcome.root_remains);
}

// What a removal or a run cut short leaves is ours only where nothing else is: something of the
// player's beside it, or programs alone, make no root to remove.
TEST(CheckInstallRoot, OnlyWhatRunsOfOursLeaveMakesARootWithoutARecordOurs) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool ours;
  } cases[] = {
      {"the log after a launcher-only removal",
       [](const fs::path& r) {
         spit(r / "updates" / "updater.log", "Uninstall 1.5.84 start quiet=false\n");
       },
       true},
      {"a write cut short",
       [](const fs::path& r) {
         spit(r / (".current.json." + std::to_string(testing::gone_process_id()) +
                   ".0123456789abcdef.tmp"),
              "{");
       },
       true},
      {"an unpacking cut short and our programs",
       [](const fs::path& r) {
         spit(r / "updates" / (".extract-" + std::to_string(testing::gone_process_id())) /
                  "Veldoran",
              "half");
         program(r / "Update");
         program(r / "Uninstall");
       },
       true},
      {"our programs alone (a download folder)",
       [](const fs::path& r) {
         program(r / "Update");
         program(r / "Uninstall");
       },
       false},
      {"the log and a file of the player's",
       [](const fs::path& r) {
         spit(r / "updates" / "updater.log", "Uninstall 1.5.84 start quiet=false\n");
         spit(r / "notes.txt", "мои заметки");
       },
       false},
      {"the log and a script named like our program",
       [](const fs::path& r) {
         spit(r / "updates" / "updater.log", "Uninstall 1.5.84 start quiet=false\n");
         script(r / "Update");
       },
       false},
      {"a log that is not ours",
       [](const fs::path& r) { spit(r / "updates" / "updater.log", "x\n"); }, false},
      // A program of this machine named like ours is no program of ours: whatever else is there,
      // the folder is the player's.
      {"a system tool as Update and an empty updates folder",
       [](const fs::path& r) {
         system_tool(r / "Update");
         fs::create_directories(r / "updates");
       },
       false},
      {"a system tool as Uninstall and a pending manifest",
       [](const fs::path& r) {
         system_tool(r / "Uninstall");
         spit(r / "updates" / "pending.json", R"({"my":1})");
       },
       false},
      {"a system tool as Update and a file named like our temporary",
       [](const fs::path& r) {
         system_tool(r / "Update");
         spit(r / ".current.json.999999.0123456789abcdef.tmp", "{");
       },
       false},
      {"a system tool as Uninstall and another program's log",
       [](const fs::path& r) {
         system_tool(r / "Uninstall");
         spit(r / "updates" / "updater.log", "Update 2.0 start\n");
       },
       false},
      {"our program as Update and an empty updates folder",
       [](const fs::path& r) {
         program(r / "Update");
         fs::create_directories(r / "updates");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    const fs::path root = tmp.path() / "Veldoran";
    fs::create_directories(root);
    c.make(root);
    EXPECT_EQ(check_install_root(root, RootUse::Remove, removing()).has_value(), c.ours);
  }
}

// In a root of ours, `Update` and `Uninstall` that the record no longer names (a launcher-only
// removal handed them to its script, which waits for the removal's window) are taken as ours
// when they are programs of ours: a reinstall meanwhile is not refused for them. A script of the
// player's at that name still is.
TEST(ClaimEntries, ProgramsOfOursTheRecordNoLongerNamesAreTaken) {
  for (const bool ours : {true, false}) {
    SCOPED_TRACE(ours ? "programs of ours" : "a script");
    testing::TempDir tmp;
    const fs::path root = tmp.path() / "Veldoran";
    spit(root / "updates" / "updater.log", "Uninstall 1.5.84 start quiet=false\n");
    record(root, {"updates"});
    if (ours) {
      program(root / "Update");
      program(root / "Uninstall");
    } else {
      script(root / "Update");
    }
    auto claimed = claim_entries(root, {"app-1.2.0", "Update", "Uninstall"}, std::nullopt);
    if (ours) {
      ASSERT_TRUE(claimed) << claimed.error().display();
      EXPECT_EQ(read_install_record(root).names,
                (EntryNames{"Uninstall", "Update", "app-1.2.0", "updates"}));
    } else {
      ASSERT_FALSE(claimed);
      EXPECT_EQ(claimed.error().display(),
                "в папке установки уже есть чужой «Update»: " + (root / "Update").string());
      EXPECT_EQ(read_install_record(root).names, EntryNames{"updates"});
    }
  }
}

// The entry the folder is refused for is the first the player sees in a file manager, not the
// first in byte order.
TEST(CheckInstallRoot, TheFileNamedIsTheFirstAFileManagerShows) {
  struct Case {
    std::vector<std::string> files;
    std::string named;
  } cases[] = {
      {{"Zeta.txt", "album/photo.jpg", "notes.txt"}, "album"},
      {{"Отчёт.pdf", "zeta.txt", "Album 10.png", "album 9.png"}, "album 9.png"},
      {{".directory", "Заметки.txt"}, "Заметки.txt"},
  };
  for (const auto& c : cases) {
    testing::TempDir tmp;
    const fs::path folder = tmp.path() / "stuff";
    for (const auto& file : c.files) spit(folder / file, "x");
    auto verdict = deploy_verdict(folder, RootRules{});
    ASSERT_FALSE(verdict) << c.named;
    EXPECT_EQ(verdict.error().why, Unfit::Why::OtherFiles);
    EXPECT_EQ(verdict.error().detail, c.named);
  }
}

// The player's entries of the fixture's root: none is in the record, whatever its name.
const std::set<std::string> kPlayersEntries{"app-9",        "app-beta",   "notes.txt",
                                            "update",       "Update.exe", "packages",
                                            "version.json", "icon.ico",   "Veldoran Updater"};

TEST(RunUninstall, EverythingRemovesTheLauncherDataEntryAndShortcutsButNotTheGame) {
  Installed i;
  auto outcome = run_uninstall(i.places, UninstallMode::Everything, i.sink);

  // Of the root only the player's entries stay, untouched, and are named.
  EXPECT_EQ(names_in(i.root), kPlayersEntries);
  EXPECT_EQ(slurp(i.root / "notes.txt"), "notes.txt");
  EXPECT_TRUE(fs::is_symlink(i.root / "app-9"));
  // Named in the order a file manager lists them, not byte order ("Update.exe" after "update").
  std::vector<fs::path> kept;
  for (const char* name : {"app-9", "app-beta", "icon.ico", "notes.txt", "packages", "update",
                           "Update.exe", "Veldoran Updater", "version.json"}) {
    kept.push_back(i.root / name);
  }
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
      {"a write cut short, its writer gone",
       [](const fs::path& r) {
         spit(r / (".current.json." + std::to_string(ended_pid()) + ".0123456789abcdef.tmp"), "{");
       },
       false},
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
    record(root, {"Update", "Uninstall", "bootstrap-config.json", "updates", "app.next",
                  "app-1.5.84", "app-current", "current.json"});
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

// A new root and the parents made for it by taking it are noted, and go at the end of the
// removal when nothing else is in them; the home that was there before stays.
TEST(RunUninstall, TheFoldersMadeForANewRootGoWithIt) {
  struct Case {
    const char* what;
    UninstallMode mode;
    bool players_file;
    std::set<std::string> left_in_home;
  };
  const Case cases[] = {
      {"everything", UninstallMode::Everything, false, {}},
      {"everything, a file of the player's in the root",
       UninstallMode::Everything,
       true,
       {".local"}},
      {"launcher only", UninstallMode::LauncherOnly, false, {}},
      {"launcher only, a file of the player's in the root",
       UninstallMode::LauncherOnly,
       true,
       {".local"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    const fs::path home = tmp.path() / "home";
    const fs::path root = home / ".local" / "share" / "Veldoran";
    const fs::path store = home / ".config" / "veldoran-registry.json";
    fs::create_directories(home);
    const RootRules rules{.protected_folders = {.homes = {home}}, .folder_note = store};
    ASSERT_TRUE(take_install_root(root, RootUse::Deploy, rules));
    ASSERT_TRUE(claim_entries(root, {"current.json", "updates"}, std::nullopt));
    spit(root / "current.json", R"({"version": "1.5.84"})");
    spit(root / "updates" / "updater.log", "log\n");
    if (c.players_file) spit(root / "notes.txt", "мои заметки");
    ASSERT_TRUE(platform::Registry(store).set_values(kUninstallKey, {{"V", std::uint32_t{1}}}));

    UninstallPlaces places{.root = root, .registry_store = store, .temp_dir = tmp.path()};
    run_uninstall(places, c.mode, [](std::string) {});

    EXPECT_EQ(names_in(home), c.left_in_home);
    if (c.players_file) {
      EXPECT_EQ(names_in(root), std::set<std::string>{"notes.txt"});
    }
  }
}

// Anything but a file at the registry store's name (a FIFO would block its open for good): the
// removal neither waits on it nor touches it, says so in the log, and goes on.
TEST(RunUninstall, AStoreThatIsNoFileIsLeftAloneAndLogged) {
  for (const auto mode : {UninstallMode::LauncherOnly, UninstallMode::Everything}) {
    SCOPED_TRACE(mode == UninstallMode::LauncherOnly ? "launcher only" : "everything");
    Installed i;
    const fs::path store = *i.places.registry_store;
    fs::remove(store);
    ASSERT_EQ(::mkfifo(store.c_str(), 0600), 0);
    testing::finishes_despite_fifo(
        store, [&] { return run_uninstall(i.places, mode, i.sink).failed.size(); });
    EXPECT_TRUE(i.logged("registry store left alone: " + store.string() + ": not a regular file"));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(store)));
    EXPECT_FALSE(present(i.root / "app-1.5.84"));
    for (const auto& s : i.places.shortcuts) EXPECT_FALSE(present(s)) << s;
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

  for (const char* gone : {"app-1.5.84", "app-1.5.80", "app-current", "current.json"}) {
    EXPECT_FALSE(present(i.root / gone)) << gone;
    EXPECT_TRUE(i.logged("removed " + (i.root / gone).string())) << gone;
  }
  // The names older installs used elsewhere are the player's here, unless recorded.
  for (const char* kept :
       {"app-beta", "update", "notes.txt", "Update.exe", "app-2024-photos", "app-3", "app-9",
        "packages", "Veldoran Updater", "version.json", "icon.ico"}) {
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

// The launcher that started the removal runs from a build folder outside the root, and writes
// its settings when it is asked to end (as a launcher left running does now and then): it is
// ended, in either mode, before the data folder goes, so that "Удалить всё" leaves none behind.
TEST(RunUninstall, TheLauncherThatStartedTheRemovalEndsBeforeItsFoldersGo) {
  for (const auto mode : {UninstallMode::Everything, UninstallMode::LauncherOnly}) {
    const bool everything = mode == UninstallMode::Everything;
    SCOPED_TRACE(everything ? "everything" : "launcher only");
    Installed i;
    const fs::path launcher = i.tmp.path() / "src" / "build" / "launcher" / "Veldoran";
    fs::create_directories(launcher.parent_path());
    fs::copy_file("/bin/bash", launcher);
    const fs::path written = *i.places.data_dir / "servers-cache.json";
    auto started = platform::spawn_child(
        {.program = launcher,
         .args = {"-c", "trap 'echo {} > \"" + written.string() + "\"; exit 0' TERM; echo up; " +
                            "while :; do sleep 0.05; done"}});
    ASSERT_TRUE(started);
    char up[3] = {};
    ASSERT_EQ(::read(started->out.get(), up, 2), 2) << "the stand-in did not start";
    i.places.starter = platform::OwnProcess{started->process.pid(), fs::canonical(launcher)};

    run_uninstall(i.places, mode, i.sink);
    const bool ended = !platform::process_is_alive(started->process.pid());
    EXPECT_TRUE(ended) << "the launcher that started the removal still runs";
    if (!ended) ::kill(started->process.pid(), SIGKILL);
    const auto code = started->process.wait();
    if (ended) {
      EXPECT_EQ(code, 0) << "not ended through its own handler";
    }
    if (everything) {
      EXPECT_FALSE(present(*i.places.data_dir)) << "written back after the removal";
    } else {
      EXPECT_TRUE(present(*i.places.data_dir / "settings.json"));
    }
  }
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

// Whether the file system keeps the folder's birth time (ext4 with 128-byte inodes does not).
bool birth_time_kept(const fs::path& folder) {
  struct statx st {};
  return ::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &st) == 0 &&
         (st.stx_mask & STATX_BTIME) != 0 &&
         (st.stx_btime.tv_sec != 0 || st.stx_btime.tv_nsec != 0);
}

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
    if (everything && birth_time_kept(i.root / "app-1.5.80")) {
      // The script tries once more after the program has ended.
      EXPECT_EQ(outcome.deferred, outcome.failed);
    } else if (everything) {
      // No folder made there later could be told from it: it stays for good.
      EXPECT_TRUE(outcome.deferred.empty());
      EXPECT_TRUE(i.logged("left " + (fs::canonical(i.root) / "app-1.5.80").string() +
                           ": not to be told from an entry made there later"));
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
      // A recorded entry holding the game stays, and so does its name in the record.
      if (*inside.begin() == "updates") expected.insert(std::string(kInstallRecordName));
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
            "Удалено всё в папке установки.\n\nФайлы Minecraft сохранены в папках:\n/a\n/b");
  // The game folder inside the root keeps the root: never "everything" and then a kept path
  // inside it.
  EXPECT_EQ(uninstall_result_text(everything, everything_outcome({"/r/Veldoran/minecraft"})),
            "Удалено всё, что установил лаунчер.\n\nФайлы Minecraft сохранены в папке:\n"
            "/r/Veldoran/minecraft\n\nПапка установки не удалена:\n/r");
}

// A key left in the keyring is said last and whole, after what the removal took or left, with
// why it stayed: a locked keyring not asked, its prompt closed without the password, or no
// answer.
TEST(UninstallTexts, AKeyLeftInTheKeyringIsSaidLast) {
  const std::string where =
      " Лаунчеру он больше не нужен: удалить его можно в программе «Пароли и ключи» (запись "
      "«Veldoran launcher session protection»).";
  auto clean = everything_outcome({}, {}, {}, false);
  clean.service_key_left = platform::ServiceKeyLeft::InLockedKeyring;
  EXPECT_EQ(uninstall_result_text(UninstallMode::Everything, clean),
            "Удалено всё в папке установки.\n\nКлюч лаунчера остался в связке ключей: она "
            "заблокирована, а удаление без окна не спрашивает пароль от неё." +
                where);
  clean.service_key_left = platform::ServiceKeyLeft::PromptClosed;
  EXPECT_EQ(uninstall_result_text(UninstallMode::Everything, clean),
            "Удалено всё в папке установки.\n\nКлюч лаунчера остался в связке ключей: её окно "
            "закрылось без пароля, и она не открылась." +
                where);
  auto kept = everything_outcome({"/g"}, {"/r/notes.txt"});
  kept.service_key_left = platform::ServiceKeyLeft::Unknown;
  EXPECT_EQ(uninstall_result_text(UninstallMode::Everything, kept),
            "Удалено всё, что установил лаунчер.\n\nФайлы Minecraft сохранены в папке:\n/g\n\n"
            "Папка установки не удалена:\n/r\n\nВ ней остались другие файлы: notes.txt\n\n"
            "Связка ключей не ответила: ключ лаунчера мог остаться в ней." +
                where);
  EXPECT_EQ(service_key_left_text(platform::ServiceKeyLeft::Nothing), "");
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
  // The last: a name that sha256sum prints escaped.
  const std::vector<fs::path> paths{dir / "a \"quoted\" $(touch pwned) name", dir / "-rf",
                                    dir / "tree; rm -rf ..", dir / "back\\slash\nand line"};
  spit(paths[0], "x");
  spit(paths[1], "x");
  spit(paths[2] / "inner" / "file", "x");
  spit(paths[3], "x");
  spit(dir / "keep", "x");
  fs::create_directories(tmp.path() / "tmp");

  auto waiting_for = start_sleeper();
  auto handed = schedule_self_delete(paths, tmp.path() / "tmp", waiting_for.pid());
  ASSERT_TRUE(handed) << handed.error().display();
  ASSERT_TRUE(handed->script);
  EXPECT_TRUE(handed->left.empty());
  end(waiting_for);
  EXPECT_TRUE(eventually([&] { return !present(*handed->script); }));
  for (const auto& p : paths) EXPECT_FALSE(present(p)) << p;
  EXPECT_TRUE(present(dir / "keep"));
  EXPECT_FALSE(present(tmp.path() / "tmp" / "pwned"));
  EXPECT_FALSE(present(dir / "pwned"));
}

// Only files and folders can be told from an entry made at their path later (their content, or
// their birth time): a link or a FIFO is never handed over, nor a path that is gone; what is
// handed over goes, and the rest stays as it was.
TEST(SelfDeleteScript, WhatCannotBeToldApartIsNeverHandedOver) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  program(root / "Update", "our updater");
  fs::create_directories(root / "app-1.0");
  fs::create_directory_symlink(root / "app-1.0", root / "link");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  fs::create_directories(tmp.path() / "tmp");
  auto waiting_for = start_sleeper();
  auto handed = schedule_self_delete(
      {root / "link", root / "Update", root / "fifo", root / "gone", root / "app-1.0"},
      tmp.path() / "tmp", waiting_for.pid());
  ASSERT_TRUE(handed) << handed.error().display();
  ASSERT_TRUE(handed->script);
  std::vector<fs::path> left{root / "link", root / "fifo", root / "gone"};
  // A folder only where its file system keeps its birth time.
  const bool folder_handed = birth_time_kept(root / "app-1.0");
  if (!folder_handed) left.push_back(root / "app-1.0");
  EXPECT_EQ(handed->left, left);
  end(waiting_for);
  EXPECT_TRUE(eventually([&] { return !present(*handed->script); }));
  EXPECT_FALSE(present(root / "Update"));
  EXPECT_TRUE(fs::is_symlink(root / "link"));
  EXPECT_TRUE(fs::is_fifo(root / "fifo"));
  EXPECT_EQ(present(root / "app-1.0"), !folder_handed);
}

// What was handed over goes; an entry put at one of the paths since (a reinstall's programs,
// while the script waited for the removal's window) stays.
TEST(SelfDeleteScript, AnEntryPutInPlaceMeanwhileStays) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "root";
  program(root / "Update", "old updater");
  program(root / "Uninstall", "old uninstaller");
  fs::create_directories(tmp.path() / "tmp");
  auto waiting_for = start_sleeper();
  auto handed = schedule_self_delete({root / "Update", root / "Uninstall", root / "gone"},
                                     tmp.path() / "tmp", waiting_for.pid());
  ASSERT_TRUE(handed) << handed.error().display();
  ASSERT_TRUE(handed->script);
  // Gone already: nothing to hand over.
  EXPECT_EQ(handed->left, std::vector<fs::path>{root / "gone"});
  const fs::path script = *handed->script;
  // A reinstall puts its own `Update` in place: written beside, then renamed over.
  program(root / "Update.new", "new updater");
  fs::rename(root / "Update.new", root / "Update");
  spit(root / "gone", "made since");
  end(waiting_for);
  EXPECT_TRUE(eventually([&] { return !present(script); }));
  EXPECT_FALSE(present(root / "Uninstall"));
  EXPECT_EQ(slurp(root / "Update"), program_bytes("new updater"));
  EXPECT_EQ(slurp(root / "gone"), "made since");
}

// A file of the player's put at a handed-over path while the script waits stays, however it got
// there: `cp` over it (the same inode, the same size here), or `rm` and then `cp` (a new file,
// which the file system may give the freed inode number); the same for a folder made anew. What
// was handed over and is still there goes.
TEST(SelfDeleteScript, WhatThePlayerPutsThereMeanwhileStays) {
  enum class How { CopyOver, RemoveThenCopy, FolderMadeAnew };
  for (const How how : {How::CopyOver, How::RemoveThenCopy, How::FolderMadeAnew}) {
    SCOPED_TRACE(how == How::CopyOver         ? "cp over it"
                 : how == How::RemoveThenCopy ? "rm, then cp"
                                              : "a folder made anew");
    testing::TempDir tmp;
    const fs::path root = tmp.path() / "root";
    program(root / "Update", "our updater");
    program(root / "Uninstall", "our uninstaller");
    spit(root / "app-1.0" / "Veldoran", "ours");
    // The player's tool, as long as our `Update`: its size alone does not tell them apart.
    const fs::path tool = tmp.path() / "tool";
    program(tool, "their tool!");
    ASSERT_EQ(fs::file_size(tool), fs::file_size(root / "Update"));
    fs::create_directories(tmp.path() / "tmp");
    // File times tick in milliseconds: the folder made anew is made in a later tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto waiting_for = start_sleeper();
    auto handed = schedule_self_delete({root / "Update", root / "Uninstall", root / "app-1.0"},
                                       tmp.path() / "tmp", waiting_for.pid());
    ASSERT_TRUE(handed) << handed.error().display();
    ASSERT_TRUE(handed->script);
    // On a file system that keeps no birth time the folder is not handed over at all.
    const bool folder_handed = handed->left.empty();
    if (!folder_handed) {
      EXPECT_EQ(handed->left, std::vector<fs::path>{root / "app-1.0"});
    }
    const fs::path script = *handed->script;
    const auto inode = [](const fs::path& p) {
      struct stat st {};
      EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
      return st.st_ino;
    };
    const auto update_inode = inode(root / "Update");
    const auto cp = [](const fs::path& from, const fs::path& to) {
      auto copied =
          platform::run_and_capture({.program = "/bin/cp", .args = {from.string(), to.string()}});
      ASSERT_TRUE(copied);
      ASSERT_EQ(copied->exit_code, 0);
    };
    if (how == How::CopyOver) {
      cp(tool, root / "Update");
      EXPECT_EQ(inode(root / "Update"), update_inode) << "cp wrote a new file";
    } else if (how == How::RemoveThenCopy) {
      fs::remove(root / "Update");
      cp(tool, root / "Update");
    } else {
      fs::remove_all(root / "app-1.0");
      spit(root / "app-1.0" / "notes.txt", "their notes");
    }
    end(waiting_for);
    EXPECT_TRUE(eventually([&] { return !present(script); }));
    EXPECT_FALSE(present(root / "Uninstall"));
    if (how == How::FolderMadeAnew) {
      EXPECT_FALSE(present(root / "Update"));
      EXPECT_EQ(slurp(root / "app-1.0" / "notes.txt"), "their notes");
    } else {
      EXPECT_TRUE(present(root / "Update") &&
                  slurp(root / "Update") == program_bytes("their tool!"))
          << "the player's tool went or changed";
      EXPECT_EQ(present(root / "app-1.0"), !folder_handed);
    }
  }
}

TEST(SelfDeleteScript, UnwritableFolderStartsNothing) {
  testing::TempDir tmp;
  spit(tmp.path() / "file", "not a folder");
  spit(tmp.path() / "x", "to hand over");
  auto handed = schedule_self_delete({tmp.path() / "x"}, tmp.path() / "file", ::getpid());
  EXPECT_FALSE(handed);
}

}  // namespace
}  // namespace veldoran::core::update
