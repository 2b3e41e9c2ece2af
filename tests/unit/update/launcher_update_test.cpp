// The launcher updating itself against the site fake: a build installed
// in-launcher behind "app-current" and started, the hand-off to a stand-in
// `Update` when that fails, and giving up when no usable updater is there.
#include "core/update/launcher_update.h"

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/common/version.h"
#include "core/update/install_record.h"
#include "core/update/install_root.h"
#include "core/update/root_check.h"
#include "core/update/self_install.h"
#include "core/update/update_flows.h"
#include "tests/fakes/lib/archive_builder.h"
#include "tests/unit/site_test_support.h"
#include "tests/unit/test_support.h"
#include "tests/unit/update/held_root.h"

namespace veldoran::core {
namespace {

namespace fs = std::filesystem;
using fakes::ArchiveItem;
using nlohmann::json;

constexpr pid_t kPid = 4242;

// The stand-in program, padded (still a valid ELF) to the size of a real
// updater.
std::string standin_program(std::size_t at_least = 0) {
  std::string bytes =
      testing::slurp(fs::path(VELDORAN_BINARY_DIR) / "tests" / "fakes" / "veldoran-record-args");
  if (bytes.size() < at_least) bytes.resize(at_least, '\0');
  return bytes;
}

std::string program_package(const std::string& program_name = "Veldoran") {
  return fakes::make_zip({ArchiveItem::file(program_name, standin_program(), 0755),
                          ArchiveItem::file("Update", standin_program(kMinUpdaterBytes), 0755),
                          ArchiveItem::file("readme.txt", "notes"),
                          ArchiveItem::directory("resources/"),
                          ArchiveItem::file("resources/app.asar", "asar")});
}

// The root's record naming `names`, as the installs that made them left it.
void record(const fs::path& root, const update::EntryNames& names) {
  testing::spit(root / std::string(update::kInstallRecordName), update::install_record_text(names));
}

class LauncherUpdateTest : public testing::SiteSettingsTest {
 protected:
  void SetUp() override {
    SiteSettingsTest::SetUp();
    root_ = dir_ / "root";
    record_ = dir_ / "launches.txt";
    env_.set("VELDORAN_LAUNCH_RECORD", record_.string());
    update_env_ = {.install_root = root_,
                   .settings_path = path_,
                   .running_program = dir_ / "elsewhere" / "Veldoran",
                   .pid = kPid};
  }

  void offer(const std::string& version, const std::string& package,
             std::optional<std::string> sha256 = std::nullopt) {
    const std::string file = "/builds/Veldoran-" + version + ".zip";
    site_.serve("/api/launcher/rust-beta/version",
                {.body = json{{"version", version},
                              {"changelog", "Быстрее"},
                              {"downloadUrl", "https://veldoran.net" + file},
                              {"sha256", sha256.value_or(fakes::sha256_hex(package))}}
                             .dump()});
    site_.serve(file, {.body = package, .content_type = "application/zip"});
  }

  // Programs a test started run detached and write into the test folder: the
  // folder is removed only once their record has stopped growing.
  void TearDown() override {
    std::uintmax_t last = 0;
    int quiet_polls = 0;
    for (int i = 0; i < 60 && quiet_polls < 6; ++i) {
      std::error_code ec;
      const std::uintmax_t size = fs::exists(record_, ec) ? fs::file_size(record_, ec) : 0;
      quiet_polls = size == last ? quiet_polls + 1 : 0;
      last = size;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    SiteSettingsTest::TearDown();
  }

  // The lines the started stand-ins wrote; they run detached, so wait for
  // `count` of them.
  std::vector<std::string> launches(std::size_t count = 1) {
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) {
      lines.clear();
      std::istringstream in(fs::exists(record_) ? testing::slurp(record_) : "");
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return lines;
  }

  void put_updater(const fs::path& path, std::size_t size) {
    fs::create_directories(path.parent_path());
    testing::spit(path, standin_program(size));
    fs::permissions(path, static_cast<fs::perms>(0755));
  }

  fs::path root_;
  fs::path record_;
  testing::EnvOverrides env_;
  LauncherUpdateEnv update_env_;
};

TEST_F(LauncherUpdateTest, OfferedBuildIsInstalledBehindAppCurrentAndStarted) {
  for (const char* old : {"app-1.5.80", "app-1.5.84"}) testing::spit(root_ / old / "Veldoran", "");
  record(root_, {"app-1.5.80", "app-1.5.84"});
  offer("1.5.90", program_package());

  auto answer = apply_launcher_update(update_env_);
  ASSERT_TRUE(answer.has_value()) << answer.error().display();
  EXPECT_EQ(
      *answer,
      (json{{"ok", true}, {"status", "handoff"}, {"mode", "in-launcher"}, {"version", "1.5.90"}}));

  const fs::path build = root_ / "app-1.5.90";
  EXPECT_EQ(fs::canonical(root_ / "app-current"), fs::canonical(build));
  EXPECT_EQ(read_current_version(root_), "1.5.90");
  EXPECT_EQ(testing::file_mode(build / "Veldoran") & 0777, 0755u);
  EXPECT_TRUE(fs::is_regular_file(build / "readme.txt"));
  EXPECT_TRUE(fs::is_regular_file(build / "Update"));
  EXPECT_FALSE(fs::exists(build / "resources")) << "only top-level files go with the program";
  EXPECT_FALSE(fs::exists(root_ / "updates" / ".extract-4242"));
  EXPECT_TRUE(fs::is_regular_file(root_ / "updates" / "Veldoran-1.5.90.zip")) << "kept as cache";
  EXPECT_FALSE(fs::exists(root_ / "app-1.5.80"));
  EXPECT_TRUE(fs::exists(root_ / "app-1.5.84"));

  const auto lines = launches();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            (build / "Veldoran").string() + "\t--veldoran-after-update\tcwd=" + build.string());
  EXPECT_FALSE(fs::exists(root_ / "updates" / "update-job.json"));
}

// A root the launcher installed itself into and then updated in place holds no `Update` or
// `Uninstall` beside its builds though the new build brings them, and keeps its previous build:
// an up-to-date run of `Update` there finds nothing cut short, completes nothing and prunes
// nothing.
TEST_F(LauncherUpdateTest, AnUpdateInPlaceIsNoInstallCutShort) {
  // Whatever the launcher's own install notes outside the root stays in the test's folder.
  const fs::path home = dir_ / "home";
  env_.set("HOME", home.string());
  env_.set("APPDATA", (home / ".config").string());
  env_.set("XDG_CONFIG_HOME", (home / ".config").string());
  env_.set("XDG_DATA_HOME", (home / ".local" / "share").string());
  put_updater(*update_env_.running_program, 0);
  self_install(root_, update_env_.running_program);
  const fs::path previous = root_ / ("app-" + std::string(kLauncherVersion));
  ASSERT_TRUE(update::is_build_folder(previous));
  offer("1.5.90", program_package());
  auto answer = apply_launcher_update(update_env_);
  ASSERT_TRUE(answer.has_value()) << answer.error().display();
  ASSERT_EQ(answer->value("mode", ""), "in-launcher") << answer->dump();
  ASSERT_TRUE(fs::is_regular_file(root_ / "app-1.5.90" / "Update"));
  ASSERT_FALSE(fs::exists(root_ / "Update"));
  EXPECT_EQ(launches().size(), 1u);

  EXPECT_EQ(update::unfinished_install(root_), std::nullopt);
  std::vector<std::string> told;
  update::FlowEnv flow;
  flow.deploy.registry_store = home / ".config" / "veldoran-registry.json";
  flow.deploy.lock_wait = std::chrono::seconds(2);
  const auto left = update::complete_unfinished_install(
      root_, [&](std::string line) { told.push_back(std::move(line)); }, flow);
  EXPECT_EQ(left, std::nullopt);
  EXPECT_TRUE(told.empty()) << told.front();
  EXPECT_TRUE(update::is_build_folder(previous)) << "the previous build was pruned";
  EXPECT_TRUE(update::is_build_folder(root_ / "app-1.5.90"));
  EXPECT_FALSE(fs::exists(root_ / "Update"));
}

// A root an earlier build left, once its launcher had run (without a record, the shortcut
// repair's mark among the updater's files), is taken whole and updated: every entry is one of
// ours.
TEST_F(LauncherUpdateTest, AnEarlierBuildsRootIsTakenWithWhatItsLauncherWrote) {
  put_updater(root_ / "app-1.5.84" / "Veldoran", 0);
  ASSERT_TRUE(switch_app_current(root_ / "app-current", root_ / "app-1.5.84"));
  testing::spit(root_ / "current.json",
                "{\n  \"version\": \"1.5.84\",\n  \"updatedAt\": \"2025-06-01T00:00:00+00:00\"\n}");
  testing::spit(root_ / "bootstrap-config.json",
                R"({"engine": "rust-tauri", "installRoot": "/r", "version": "1.5.84"})");
  put_updater(root_ / "Update", kMinUpdaterBytes);
  put_updater(root_ / "Uninstall", 0);
  testing::spit(root_ / "updates" / "updater.log", "Update 1.5.84 start job= pending= root=/r\n");
  testing::spit(root_ / "updates" / "Veldoran-1.5.84.zip", "PK");
  testing::spit(root_ / "updates" / ".shortcut-fix-v2", "1");
  offer("1.5.90", program_package());

  auto answer = apply_launcher_update(update_env_);
  ASSERT_TRUE(answer.has_value()) << answer.error().display();
  EXPECT_EQ(answer->value("mode", ""), "in-launcher") << answer->dump();
  EXPECT_EQ(read_current_version(root_), "1.5.90");
  std::set<std::string> entries;
  for (const auto& e : fs::directory_iterator(root_)) {
    if (e.path().filename() != update::kInstallRecordName) {
      entries.insert(e.path().filename().string());
    }
  }
  const auto recorded = update::read_install_record(root_).names;
  EXPECT_EQ(std::set<std::string>(recorded.begin(), recorded.end()), entries);
}

// Older builds are pruned but the last in path order; a folder, file or link
// merely named like a build is the user's and stays, whatever its place in that
// order and whatever it holds: only the record names builds.
TEST_F(LauncherUpdateTest, PruneRemovesOnlyOlderBuildsOfOurs) {
  const fs::path elsewhere = dir_ / "elsewhere-build";
  testing::spit(elsewhere / "Veldoran", "program");
  const std::function<void(const fs::path&)> look_alikes[] = {
      [](const fs::path& root) { testing::spit(root / "app-2024-photos" / "beach.jpg", "photo"); },
      [](const fs::path& root) { testing::spit(root / "app-9", "a file named like a build"); },
      [](const fs::path& root) { fs::create_directories(root / "app-3"); },
      [&](const fs::path& root) { fs::create_directory_symlink(elsewhere, root / "app-4"); },
      [&](const fs::path& root) {
        fs::create_directories(root / "app-5");
        fs::create_symlink(elsewhere / "Veldoran", root / "app-5" / "Veldoran");
      },
      [](const fs::path& root) { fs::create_directories(root / "app-6" / "Veldoran"); },
      [](const fs::path& root) {
        testing::spit(root / "app-1.5.70" / "Veldoran", "looks like a build of ours");
        fs::permissions(root / "app-1.5.70" / "Veldoran", static_cast<fs::perms>(0755));
      },
  };
  struct Case {
    std::string what;
    std::vector<std::string> builds;
    std::vector<std::string> pruned;
  } cases[] = {
      {"two older builds", {"app-1.5.80", "app-1.5.84"}, {"app-1.5.80"}},
      {"text order, not version order", {"app-1.5.84", "app-1.5.9"}, {"app-1.5.84"}},
      {"one older build", {"app-1.5.80"}, {}},
  };
  offer("1.5.90", program_package());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_);
    fs::remove(record_);
    for (const auto& build : c.builds) testing::spit(root_ / build / "Veldoran", "program");
    // An install of ours, as the launcher's start leaves it, with the user's things in it.
    testing::spit(root_ / "current.json", json{{"version", c.builds.front().substr(4)}}.dump());
    update::EntryNames recorded(c.builds.begin(), c.builds.end());
    recorded.insert("current.json");
    record(root_, recorded);
    for (const auto& make : look_alikes) make(root_);
    std::set<std::string> expected;
    for (const auto& e : fs::directory_iterator(root_)) {
      expected.insert(e.path().filename().string());
    }
    for (const auto& gone : c.pruned) expected.erase(gone);
    expected.insert({"app-1.5.90", "app-current", "current.json", "updates"});
    EXPECT_TRUE(expected.contains(std::string(update::kInstallRecordName)));

    auto answer = apply_launcher_update(update_env_);
    ASSERT_TRUE(answer.has_value()) << answer.error().display();
    EXPECT_EQ((*answer)["mode"], "in-launcher");
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(root_)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(testing::slurp(root_ / "app-2024-photos" / "beach.jpg"), "photo");
    EXPECT_EQ(testing::slurp(elsewhere / "Veldoran"), "program");
    EXPECT_EQ(launches().size(), 1u);
  }
}

// Bodies without end, at a byte a second, or longer than their bound: each
// download is given up within its limits, leaves no ".part" behind and nothing
// of it in place, and the update goes on to the hand-off.
TEST_F(LauncherUpdateTest, DownloadsAreBoundedAndLeaveNoPart) {
  using Delivery = fakes::LauncherRelease::Delivery;
  const std::string package = program_package();
  struct Case {
    std::string what;
    Delivery delivery;
    // The size the site's answer gives for the package.
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"without end, cut at the size given", Delivery::Endless, package.size()},
      {"without end and no size given, cut at the ceiling", Delivery::Endless, std::nullopt},
      {"without end and a size of 0, cut at the ceiling", Delivery::Endless, 0},
      {"a byte a second", Delivery::Trickle, package.size()},
      {"longer than the size given", Delivery::Whole, package.size() - 1},
  };
  update_env_.download = {.max_bytes = 256 * 1024,
                          .low_speed_bytes = 1024,
                          .low_speed_time = std::chrono::seconds(2),
                          .total_time = kUpdateDownloadTotalTime};
  ASSERT_GT(package.size(), 1024u);
  ASSERT_LT(package.size(), update_env_.download.max_bytes);
  put_updater(root_ / "Update", kMinUpdaterBytes);
  // A fresh updater beyond the ceiling: refused, and the package's copy stays
  // in use.
  const std::string oversized = standin_program(update_env_.download.max_bytes + 1);
  site_.serve("/launcher/updater-beta/download", {.body = oversized});
  site_.serve("/api/launcher/updater-beta/download", {.body = oversized});
  const fs::path updates = root_ / "updates";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(updates);
    fs::remove(record_);
    site_.publish_launcher(
        fakes::LauncherRelease{.version = "1.5.90", .package = package, .delivery = c.delivery});
    json meta{{"version", "1.5.90"},
              {"downloadUrl", "https://veldoran.net/downloads/launcher/Veldoran-1.5.90.zip"},
              {"sha256", fakes::sha256_hex(package)}};
    if (c.size) meta["size"] = *c.size;
    site_.serve("/api/launcher/rust-beta/version", {.body = meta.dump()});

    const auto started = std::chrono::steady_clock::now();
    auto answer = apply_launcher_update(update_env_);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, (json{{"ok", true}, {"status", "handoff"}}));
    for (const char* name : {"Veldoran-1.5.90.part", "Veldoran-1.5.90.zip", "Update.part"}) {
      EXPECT_FALSE(fs::exists(updates / name)) << name;
    }
    EXPECT_TRUE(testing::slurp(updates / "Update") == testing::slurp(root_ / "Update"))
        << "the package's copy of Update stays in use";
    EXPECT_FALSE(fs::exists(root_ / "app-1.5.90"));
    EXPECT_FALSE(fs::exists(root_ / "app-current"));
    EXPECT_EQ(launches().size(), 1u);
  }
}

TEST_F(LauncherUpdateTest, ProgramInASubFolderIsFoundAndHostileEntriesStayInside) {
  const std::string package = fakes::make_zip({
      ArchiveItem::file("win-unpacked/Veldoran", standin_program(), 0755),
      ArchiveItem::file("win-unpacked/extra.txt", "x"),
      ArchiveItem::file("../escaped.txt", "out"),
      ArchiveItem::symlink("link", "/etc"),
      ArchiveItem::file("top.txt", "top"),
  });
  offer("1.6.0", package);

  auto answer = apply_launcher_update(update_env_);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["mode"], "in-launcher");
  const fs::path build = root_ / "app-1.6.0";
  EXPECT_TRUE(fs::is_regular_file(build / "Veldoran"));
  EXPECT_TRUE(fs::is_regular_file(build / "top.txt"));
  EXPECT_FALSE(fs::exists(build / "extra.txt"));
  EXPECT_FALSE(fs::exists(build / "link"));
  EXPECT_FALSE(fs::exists(root_ / "updates" / "escaped.txt"));
  EXPECT_FALSE(fs::exists(root_ / "escaped.txt"));
  EXPECT_EQ(launches().size(), 1u);
}

// The install root is the launcher's own folder: it takes the build whatever else the player
// keeps there (the game an uninstall kept, a file of theirs, what an earlier refused run of
// `Update` logged), none of which is touched.
TEST_F(LauncherUpdateTest, TheRootTakesTheBuildBesideThePlayersFiles) {
  testing::spit(root_ / "cat.png", "cat");
  testing::spit(root_ / "app-2024-photos" / "beach.jpg", "photo");
  testing::spit(root_ / "Veldoran" / "minecraft" / "saves" / "W" / "level.dat", "world");
  testing::spit(root_ / "updates" / "updater.log",
                "Update 1.5.84 start job= pending= root=" + root_.string() +
                    "\ncheck/update FAIL: папка установки не распознана: " + root_.string() + "\n");
  offer("1.5.90", program_package());

  auto answer = apply_launcher_update(update_env_);
  ASSERT_TRUE(answer.has_value()) << answer.error().display();
  EXPECT_EQ((*answer)["mode"], "in-launcher");
  EXPECT_EQ(read_current_version(root_), "1.5.90");
  EXPECT_EQ(testing::slurp(root_ / "cat.png"), "cat");
  EXPECT_EQ(testing::slurp(root_ / "app-2024-photos" / "beach.jpg"), "photo");
  EXPECT_EQ(testing::slurp(root_ / "Veldoran" / "minecraft" / "saves" / "W" / "level.dat"),
            "world");
  EXPECT_EQ(update::read_install_record(root_).names,
            (update::EntryNames{"app-1.5.90", "app-current", "current.json", "updates"}));
  EXPECT_EQ(launches().size(), 1u);
}

// A name the update writes that the player already uses there: nothing is written, not even
// the fresh updater, and the error says which.
TEST_F(LauncherUpdateTest, ANameThePlayerUsesIsLeftAlone) {
  offer("1.5.90", program_package());
  for (const char* name : {"current.json", "app-current", "updates"}) {
    SCOPED_TRACE(name);
    fs::remove_all(root_);
    testing::spit(root_ / name / "mine.txt", "mine");
    testing::spit(root_ / "cat.png", "cat");
    site_.clear_requests();

    auto answer = apply_launcher_update(update_env_);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().display(), "в папке установки уже есть чужой «" + std::string(name) +
                                            "»: " + (root_ / name).string());
    std::set<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      left.insert(e.path().lexically_relative(root_).string());
    }
    EXPECT_EQ(left, (std::set<std::string>{name, std::string(name) + "/mine.txt", "cat.png"}));
    EXPECT_TRUE(site_.requests().empty());
    EXPECT_TRUE(launches(0).empty());
  }
  // The new build's own folder of the player's: the in-launcher install fails before it is
  // touched, and the job goes to `Update`.
  fs::remove_all(root_);
  testing::spit(root_ / "app-1.5.90" / "mine.txt", "mine");
  put_updater(root_ / "Update", kMinUpdaterBytes);
  auto answer = apply_launcher_update(update_env_);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, (json{{"ok", true}, {"status", "handoff"}}));
  EXPECT_EQ(testing::slurp(root_ / "app-1.5.90" / "mine.txt"), "mine");
  EXPECT_FALSE(fs::exists(root_ / "app-1.5.90" / "Veldoran"));
}

// Moved to another disk and linked back: the build goes where the link leads, and the job for
// `Update` still names the root as the layout does.
TEST_F(LauncherUpdateTest, ALinkedRootIsUpdatedThrough) {
  const fs::path moved = dir_ / "disk2" / "Veldoran";
  fs::create_directories(moved);
  fs::create_directory_symlink(moved, root_);
  offer("1.5.90", program_package());
  auto answer = apply_launcher_update(update_env_);
  ASSERT_TRUE(answer.has_value()) << answer.error().display();
  EXPECT_EQ((*answer)["mode"], "in-launcher");
  EXPECT_TRUE(fs::is_symlink(root_));
  EXPECT_EQ(read_current_version(moved), "1.5.90");
  EXPECT_TRUE(fs::is_regular_file(moved / "app-1.5.90" / "Veldoran"));
}

TEST_F(LauncherUpdateTest, NothingNewerLeavesEverythingAsItWas) {
  for (const char* version : {"1.5.84", "1.5.80"}) {
    SCOPED_TRACE(version);
    offer(version, program_package());
    site_.clear_requests();
    auto answer = apply_launcher_update(update_env_);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, (json{{"ok", true}, {"status", "upToDate"}, {"current", "1.5.84"}}));
    EXPECT_TRUE(site_.requests_to(std::string("/builds/Veldoran-") + version + ".zip").empty());
    EXPECT_FALSE(fs::exists(root_ / "app-current"));
    EXPECT_FALSE(fs::exists(root_ / "updates" / "update-job.json"));
  }
}

// The update runs on the window's thread: while another program of ours holds the root (an
// update job, a removal), the page gets its answer at once, the site is not asked and nothing is
// written; once the root is free the same call goes through.
TEST_F(LauncherUpdateTest, ARootHeldByAnotherProgramIsAnsweredAtOnce) {
  using namespace std::chrono_literals;
  offer("1.5.90", program_package());
  fs::create_directories(root_);
  {
    testing::HeldRoot holder(root_);
    site_.clear_requests();
    const auto started = std::chrono::steady_clock::now();
    auto answer = apply_launcher_update(update_env_);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().display(),
              "Обновление не началось: папка установки занята другой программой лаунчера. "
              "Попробуйте ещё раз, когда она закончит.");
    EXPECT_TRUE(site_.requests_to("/api/launcher/rust-beta/version").empty());
    EXPECT_EQ(testing::entry_count(root_), 0);
  }
  auto answer = apply_launcher_update(update_env_);
  ASSERT_TRUE(answer.has_value()) << answer.error().display();
  EXPECT_EQ((*answer)["mode"], "in-launcher");
}

TEST_F(LauncherUpdateTest, CachedPackageIsReusedOnlyWhenItsDigestMatches) {
  const std::string package = program_package();
  fs::create_directories(root_ / "updates");
  record(root_, {"updates"});
  const fs::path cached = root_ / "updates" / "Veldoran-1.5.90.zip";

  testing::spit(cached, package);
  offer("1.5.90", package);
  ASSERT_TRUE(apply_launcher_update(update_env_).has_value());
  EXPECT_TRUE(site_.requests_to("/builds/Veldoran-1.5.90.zip").empty());

  testing::spit(cached, "damaged");
  site_.clear_requests();
  auto again = apply_launcher_update(update_env_);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)["mode"], "in-launcher");
  EXPECT_EQ(site_.requests_to("/builds/Veldoran-1.5.90.zip").size(), 1u);
  EXPECT_EQ(testing::slurp(cached), package);
}

// A failed in-launcher install hands the job to `Update`: the one from the
// package in the install root, seeded into "updates" because the site offers no
// fresh one.
TEST_F(LauncherUpdateTest, FailedInstallHandsACorrectJobToUpdate) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"digest differs", [&] { offer("1.5.90", program_package(), std::string(64, 'a')); }},
      {"no program in the package",
       [&] { offer("1.5.90", fakes::make_zip({ArchiveItem::file("readme.txt", "x")})); }},
      {"version that would climb out", [&] { offer("1.9.0/../../x", program_package()); }},
      {"version answer refused",
       [&] { site_.serve("/api/launcher/rust-beta/version", {.status = 503, .body = "{}"}); }},
      {"no digest offered",
       [&] {
         site_.serve("/api/launcher/rust-beta/version",
                     {.body = R"({"version":"1.5.90","downloadUrl":"https://veldoran.net/x"})"});
       }},
      {"download address not absolute",
       [&] {
         site_.serve(
             "/api/launcher/rust-beta/version",
             {.body = R"({"version":"1.5.90","downloadUrl":"builds/x.zip","sha256":"ab"})"});
       }},
  };
  store("player", "veldoran.sid=secret-1");
  put_updater(root_ / "Update", kMinUpdaterBytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record_);
    c.arrange();
    auto answer = apply_launcher_update(update_env_);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, (json{{"ok", true}, {"status", "handoff"}}));
    EXPECT_FALSE(fs::exists(root_ / "app-current"));

    const fs::path job = root_ / "updates" / "update-job.json";
    EXPECT_EQ(testing::file_mode(job) & 0777, 0600u);
    EXPECT_EQ(testing::slurp(job),
              "{\n"
              "  \"apiBase\": \"https://veldoran.net\",\n"
              "  \"currentVersion\": \"1.5.84\",\n"
              "  \"installDir\": \"" +
                  root_.string() +
                  "\",\n"
                  "  \"sessionCookie\": \"veldoran.sid=secret-1\",\n"
                  "  \"target\": \"launcher\"\n"
                  "}");
    const auto lines = launches();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (root_ / "updates" / "Update").string() + "\t--update-job=" + job.string() +
                            "\t--wait-pid=4242\t--api=https://veldoran.net" +
                            "\t--current=1.5.84\tcwd=" + root_.string());
  }
}

TEST_F(LauncherUpdateTest, NoUsableUpdaterGivesUp) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
  };
  const json give_up = {{"ok", false}, {"error", std::string(kUpdateGiveUpText)}};
  const std::vector<Case> cases = {
      {"none anywhere", [] {}},
      {"fresh copy one byte too small",
       [&] {
         record(root_, {"updates"});
         put_updater(root_ / "updates" / "Update", kMinUpdaterBytes - 1);
       }},
      {"not a program of this system",
       [&] {
         record(root_, {"updates"});
         testing::spit(root_ / "updates" / "Update", std::string(kMinUpdaterBytes, '#'));
       }},
  };
  site_.serve("/api/launcher/rust-beta/version", {.status = 404, .body = "{}"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::remove_all(dir_ / "elsewhere");
    c.arrange();
    auto answer = apply_launcher_update(update_env_);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, give_up);
    EXPECT_TRUE(launches(0).empty());
  }
}

TEST_F(LauncherUpdateTest, FreshUpdaterIsKeptOnlyWhenItIsAProgramFromTheSite) {
  site_.serve("/api/launcher/rust-beta/version", {.status = 404, .body = "{}"});
  put_updater(root_ / "Update", kMinUpdaterBytes);
  const fs::path fresh = root_ / "updates" / "Update";

  site_.serve("/launcher/updater-beta/download", {.body = "#!/bin/sh\nrm -rf ~\n"});
  site_.serve("/api/launcher/updater-beta/download", {.status = 404, .body = ""});
  ASSERT_TRUE(apply_launcher_update(update_env_).has_value());
  EXPECT_EQ(testing::slurp(fresh), testing::slurp(root_ / "Update")) << "the package's copy stays";
  EXPECT_FALSE(fs::exists(root_ / "updates" / "Update.part"));

  const std::string real = standin_program(kMinUpdaterBytes + 7);
  site_.serve("/launcher/updater-beta/download", {.body = real});
  // The first run's hand-off is detached: its record must be written before it
  // is cleared.
  ASSERT_EQ(launches().size(), 1u);
  fs::remove(record_);
  ASSERT_TRUE(apply_launcher_update(update_env_).has_value());
  EXPECT_EQ(testing::slurp(fresh), real);
  EXPECT_EQ(testing::file_mode(fresh) & 0777, 0755u);
  EXPECT_EQ(launches().size(), 1u);
}

TEST_F(LauncherUpdateTest, CookieGoesToTheSiteOnly) {
  store("player", "veldoran.sid=secret-2");
  offer("1.5.90", program_package());
  ASSERT_TRUE(apply_launcher_update(update_env_).has_value());
  for (const auto& request : site_.requests()) {
    SCOPED_TRACE(request.path);
    bool has_cookie = false;
    for (const auto& [name, value] : request.headers) {
      if (name == "Cookie") has_cookie = value == "veldoran.sid=secret-2";
    }
    EXPECT_TRUE(has_cookie);
  }
}

TEST(VerifySha256, ComparesLowerCasedWithoutTrimming) {
  const fs::path file = testing::fresh_test_path("sha") / "file";
  fs::create_directories(file.parent_path());
  testing::spit(file, "abc");
  const std::string digest = fakes::sha256_hex("abc");
  std::string upper = digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(verify_sha256(file, digest).has_value());
  EXPECT_TRUE(verify_sha256(file, upper).has_value());
  auto blank = verify_sha256(file, " " + digest);
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().display(),
            "SHA-256 не совпал (ожидали  " + digest + ", получили " + digest + ")");
}

TEST(UpdatePartPath, ReplacesTheExtension) {
  EXPECT_EQ(update_part_path("/r/updates/Update"), fs::path("/r/updates/Update.part"));
  EXPECT_EQ(update_part_path("/r/updates/Veldoran-1.5.90.zip"),
            fs::path("/r/updates/Veldoran-1.5.90.part"));
}

}  // namespace
}  // namespace veldoran::core
