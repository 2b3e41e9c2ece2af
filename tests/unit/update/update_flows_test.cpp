#include "core/update/update_flows.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "core/update/install_record.h"
#include "core/update/install_root.h"
#include "core/update/made_folders.h"
#include "core/update/package_extract.h"
#include "core/update/package_names.h"
#include "tests/fakes/lib/archive_builder.h"
#include "tests/fakes/lib/launcher_packages.h"
#include "tests/fakes/lib/site_fake.h"
#include "tests/unit/full_disk.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::update {
namespace {
namespace fs = std::filesystem;
using fakes::PackageShape;
using testing::slurp;
using testing::spit;

// The window's side: the statuses in order, the closing of the cancel among them as
// `kCancelClosed`; `on_status` and `on_progress` (when set) act as the player would on seeing one.
constexpr std::string_view kCancelClosed = "[«Отмена» unavailable]";
class RecordingPort : public WindowPort {
 public:
  void show_status(std::string text) override {
    {
      std::lock_guard lock(mutex);
      statuses.push_back(text);
    }
    if (on_status) on_status(text);
  }
  void show_progress(std::uint32_t percent) override {
    if (on_progress) on_progress(percent);
  }
  void cancel_closed() override {
    std::lock_guard lock(mutex);
    statuses.emplace_back(kCancelClosed);
  }
  void finish() override {}
  std::mutex mutex;
  std::vector<std::string> statuses;
  std::function<void(const std::string&)> on_status;
  std::function<void(std::uint32_t)> on_progress;
};

// An install root holding build 1.0.0, a site publishing `remote`, the launches recorded.
struct Flow {
  testing::TempDir tmp;
  fs::path root = tmp.path() / "root";
  fs::path job = root / "updates" / "update-job.json";
  fs::path record = tmp.path() / "launched";
  fakes::SiteFake site;
  std::unique_ptr<fakes::DevEnv> env;
  testing::ScopedEnv launch_record{"VELDORAN_LAUNCH_RECORD", record.string()};
  testing::ScopedEnv data{"XDG_DATA_HOME", (tmp.path() / "data").string()};
  testing::ScopedEnv profile{"USERPROFILE", (tmp.path() / "home").string()};
  // The store noting the folders made for the shortcuts.
  testing::ScopedEnv roaming{"APPDATA", (tmp.path() / "roaming").string()};
  FlowEnv flow_env;
  std::string package;

  explicit Flow(
      std::string remote = "1.2.0", std::optional<std::string> lie = std::nullopt,
      PackageShape shape = PackageShape::Top,
      fakes::LauncherRelease::Delivery delivery = fakes::LauncherRelease::Delivery::Whole) {
    site.start();
    env = std::make_unique<fakes::DevEnv>(std::vector<const fakes::FakeServer*>{&site.server()});
    package = fakes::make_launcher_package(shape, remote);
    site.publish_launcher(fakes::LauncherRelease{remote, "notes", package, lie, delivery});
    fs::create_directories(root / "app-1.0.0");
    spit(root / "app-1.0.0" / "Veldoran", fakes::fake_launcher_program("1.0.0"));
    fs::permissions(root / "app-1.0.0" / "Veldoran", fs::perms::owner_all);
    EXPECT_TRUE(switch_app_current(root / "app-current", root / "app-1.0.0"));
    EXPECT_TRUE(write_current_json(root, "1.0.0"));
    // Installed by a build that records what it makes (without the record, the stand-in script
    // would prove nothing of ours).
    spit(root / std::string(kInstallRecordName),
         install_record_text({"app-1.0.0", "app-current", "current.json", "updates"}));
    flow_env.deploy = {.registry_store = tmp.path() / "registry.json",
                       .running_exe = tmp.path() / "bin" / "Update"};
    // The home with its downloads folder, the launcher's usual root beside this test's root.
    flow_env.rules =
        RootRules{.protected_folders = {.homes = {tmp.path() / "home"},
                                        .user_folders = {tmp.path() / "home" / "Downloads"}},
                  .usual_root = usual_root(),
                  .running_program = tmp.path() / "bin" / "Update"};
    flow_env.check_sleep = [](std::chrono::milliseconds) {};
    flow_env.settle = std::chrono::milliseconds(0);
    write_job(
        R"({"apiBase":"https://veldoran.net","currentVersion":"1.0.0","sessionCookie":"veldoran.sid=s9"})");
  }
  void write_job(const std::string& text) { spit(job, text); }
  fs::path usual_root() const { return tmp.path() / "data" / "Veldoran"; }
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    std::istringstream in(slurp(update_log_path(root)));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The launches, once the started program has written them.
  std::string launched() const {
    for (int i = 0; i < 200 && !fs::exists(record); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fs::exists(record) ? slurp(record) : "";
  }
  // Whether a launch is recorded within half a second.
  bool launched_soon() const {
    for (int i = 0; i < 25 && !fs::exists(record); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fs::exists(record);
  }
  std::size_t downloads() const {
    std::size_t n = 0;
    for (const auto& r : site.requests()) n += r.path.starts_with("/downloads/") ? 1 : 0;
    return n;
  }
};

// `want` appear in `lines` in this order, each as the start of a line.
void expect_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& want) {
  std::size_t at = 0;
  for (const auto& line : lines) {
    if (at < want.size() && line.starts_with(want[at])) ++at;
  }
  EXPECT_EQ(at, want.size()) << "missing \"" << (at < want.size() ? want[at] : "") << "\" in:\n"
                             << ::testing::PrintToString(lines);
}

TEST(UpdateJob, WithoutWindowDownloadsInstallsAndRestarts) {
  Flow f;
  auto result = run_update_job(f.job, 0, nullptr, f.flow_env);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(*result, f.root / "app-1.2.0" / "Veldoran");
  expect_in_order(f.log(),
                  {"update-job root=" + f.root.string(),
                   "download https://veldoran.net/downloads/launcher/Veldoran-1.2.0.zip",
                   "download 100%", "Распаковка лаунчера… 0%", "Распаковка лаунчера… 100%",
                   "stage app.next ← ", "prune: app-1.0.0", "deployed Update (from package)"});
  EXPECT_FALSE(fs::exists(f.job));
  EXPECT_TRUE(fs::exists(f.root / "updates" / "Veldoran-1.2.0.zip"));
  EXPECT_EQ(f.launched(),
            (f.root / "app-1.2.0" / "Veldoran").string() + " --veldoran-after-update\n");
  EXPECT_EQ(read_current_version(f.root), "1.2.0");
  bool cookie_sent = false;
  for (const auto& r : f.site.requests()) {
    if (r.path.starts_with("/downloads/")) cookie_sent = r.header("Cookie") == "veldoran.sid=s9";
  }
  EXPECT_TRUE(cookie_sent);
}

TEST(UpdateJob, WithoutWindowReusesAGoodCacheAndReplacesABadOne) {
  struct Case {
    bool good;
    std::string line;
    std::size_t downloads;
  };
  const Case cases[] = {{true, "using cached zip", 0},
                        {false, "cached zip stale/corrupt — качаю заново", 1}};
  for (const auto& c : cases) {
    Flow f;
    spit(f.root / "updates" / "Veldoran-1.2.0.zip", c.good ? f.package : "corrupt");
    auto result = run_update_job(f.job, 0, nullptr, f.flow_env);
    ASSERT_TRUE(result) << result.error().text;
    expect_in_order(f.log(), {"update-job root=", c.line, "Распаковка лаунчера… 0%"});
    EXPECT_EQ(f.downloads(), c.downloads) << c.line;
  }
}

TEST(UpdateJob, UpToDateRestartsTheInstalledLauncher) {
  Flow f("1.0.0");
  auto result = run_update_job(f.job, 0, nullptr, f.flow_env);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(*result, f.root / "app-current" / "Veldoran");
  expect_in_order(f.log(), {"update-job root=", "up to date v1.0.0"});
  EXPECT_TRUE(fs::exists(f.job));
  EXPECT_EQ(f.launched(),
            (f.root / "app-current" / "Veldoran").string() + " --veldoran-after-update\n");

  // Without its build nothing is started there.
  fs::remove(f.root / "app-current");
  fs::remove_all(f.root / "app-1.0.0");
  fs::remove(f.record);
  auto nothing = run_update_job(f.job, 0, nullptr, f.flow_env);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().text, "обновление не требуется, но Veldoran не найден");
  EXPECT_FALSE(f.launched_soon());
}

// An install killed after it had written "current.json": the job that then finds that build current
// completes it (the programs, the shortcuts, the record) before it restarts the launcher, with and
// without its window.
TEST(UpdateJob, UpToDateCompletesAnInstallThatWasCutShort) {
  for (const bool windowed : {false, true}) {
    SCOPED_TRACE(windowed ? "with a window" : "without one");
    Flow f;
    ASSERT_TRUE(run_update_job(f.job, 0, nullptr, f.flow_env));
    ASSERT_FALSE(f.launched().empty());
    fs::remove(f.record);
    // What the kill left undone: the programs beside the builds, the menu entry, the record's end.
    fs::remove(f.root / "Update");
    fs::remove(f.root / "Uninstall");
    const fs::path menu = f.tmp.path() / "data" / "applications" / "Veldoran.desktop";
    fs::remove(menu);
    EntryNames names = read_install_record(f.root).names;
    names.insert("app.next");
    spit(f.root / std::string(kInstallRecordName), install_record_text(names));

    f.write_job(R"({"apiBase":"https://veldoran.net","currentVersion":"1.2.0"})");
    auto port = std::make_shared<RecordingPort>();
    const UiLink link(port, std::make_shared<SharedFlags>());
    auto result = run_update_job(f.job, 0, windowed ? &link : nullptr, f.flow_env);
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(*result, f.root / "app-current" / "Veldoran");
    const std::vector<std::string> told = {"complete app-1.2.0: an earlier install did not finish",
                                           "deployed Update (from package)",
                                           "deployed Uninstall (from package)"};
    if (windowed) {
      expect_in_order(port->statuses, told);
    } else {
      std::vector<std::string> logged = {"up to date v1.2.0"};
      logged.insert(logged.end(), told.begin(), told.end());
      expect_in_order(f.log(), logged);
    }
    EXPECT_TRUE(fs::is_regular_file(f.root / "Update"));
    EXPECT_TRUE(fs::is_regular_file(f.root / "Uninstall"));
    EXPECT_TRUE(fs::is_regular_file(menu));
    EntryNames entries;
    for (const auto& e : fs::directory_iterator(f.root)) {
      if (e.path().filename() != kInstallRecordName) entries.insert(e.path().filename().string());
    }
    EXPECT_EQ(read_install_record(f.root).names, entries);
    EXPECT_EQ(f.launched(),
              (f.root / "app-current" / "Veldoran").string() + " --veldoran-after-update\n");
  }
}

TEST(UpdateJob, WithWindowReusesAGoodCacheAndReplacesABadOne) {
  struct Case {
    bool good;
    std::string status;
    std::size_t downloads;
  };
  const Case cases[] = {{true, "Кэш найден, установка…", 0}, {false, "Скачивание…", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Flow f;
    // A portal's page once served in place of the package.
    spit(f.root / "updates" / "Veldoran-1.2.0.zip", c.good ? f.package : "<html>portal</html>");
    auto port = std::make_shared<RecordingPort>();
    const UiLink link(port, std::make_shared<SharedFlags>());
    auto result = run_update_job(f.job, 0, &link, f.flow_env);
    ASSERT_TRUE(result) << result.error().text;
    expect_in_order(port->statuses, {"Ожидание выхода лаунчера…", "Проверка версии…", c.status,
                                     "Установка…", "Распаковка лаунчера… 0%", "Готово"});
    EXPECT_EQ(f.downloads(), c.downloads);
    EXPECT_EQ(slurp(f.root / "updates" / "Veldoran-1.2.0.zip"), f.package);
    EXPECT_EQ(read_current_version(f.root), "1.2.0");
  }
}

// Every entry below `dir` (links not followed) with its size, for a before-and-after check.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto size = it->is_regular_file() && !it->is_symlink() ? it->file_size() : 0;
    out.push_back(it->path().string() + " " + std::to_string(size));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// `tree` without the entries of `files` (each of which the caller expects to have changed).
std::vector<std::string> tree_but(const fs::path& dir, const std::vector<fs::path>& files) {
  std::vector<std::string> out = tree(dir);
  std::erase_if(out, [&](const std::string& entry) {
    return std::any_of(files.begin(), files.end(), [&](const fs::path& file) {
      return entry.starts_with(file.string() + " ");
    });
  });
  return out;
}

// "Отмена" (or the window closed) stops a hand-off before it installs: pressed before the
// download, nothing is fetched; pressed while a slow download runs, the transfer ends within
// about a second. Either way the root is as it was but for the log, and the old build stays.
TEST(UpdateJob, WithWindowCancel) {
  for (const bool during : {false, true}) {
    SCOPED_TRACE(during ? "during the download" : "before it");
    Flow f("1.2.0", std::nullopt, PackageShape::Top, fakes::LauncherRelease::Delivery::Slow);
    const fs::path log = update_log_path(f.root);
    const auto before = tree_but(f.tmp.path(), {log});
    auto flags = std::make_shared<SharedFlags>();
    if (!during) flags->ask_cancel();
    auto port = std::make_shared<RecordingPort>();
    const UiLink link(port, flags);
    std::chrono::steady_clock::time_point cancelled_at = std::chrono::steady_clock::now();
    std::thread canceller;
    if (during) {
      canceller = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        cancelled_at = std::chrono::steady_clock::now();
        flags->ask_cancel();
      });
    }
    auto result = run_update_job(f.job, 0, &link, f.flow_env);
    const auto ended = std::chrono::steady_clock::now();
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "отменено");
    EXPECT_EQ(result.error().step, FlowStep::Cancelled);
    EXPECT_LT(ended - cancelled_at, std::chrono::milliseconds(1500));
    EXPECT_EQ(f.downloads(), during ? 1u : 0u);
    if (during) expect_in_order(port->statuses, {"Проверка версии…", "Скачивание…"});
    EXPECT_EQ(tree_but(f.tmp.path(), {log}), before);
    EXPECT_EQ(read_current_version(f.root), "1.0.0");
  }
}

// The same for the install after "Установить", into a root that was not there: nothing of it
// stays, the folders made for it and their note included.
TEST(DefaultCheckInstall, ACancelledFirstInstallLeavesNothing) {
  Flow f("1.2.0", std::nullopt, PackageShape::Top, fakes::LauncherRelease::Delivery::Slow);
  f.flow_env.rules->folder_note = f.tmp.path() / "roaming" / "veldoran-registry.json";
  auto meta = fetch_remote_meta("https://veldoran.net", "0.0.0", f.flow_env.check_sleep);
  ASSERT_TRUE(meta);
  const auto before = tree(f.tmp.path());
  auto flags = std::make_shared<SharedFlags>();
  const UiLink link(std::make_shared<RecordingPort>(), flags);
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    flags->ask_cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto result = update_worker(f.usual_root(), *meta, link, f.flow_env);
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "отменено");
  EXPECT_EQ(result.error().step, FlowStep::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
  EXPECT_EQ(f.downloads(), 1u);
  EXPECT_EQ(tree(f.tmp.path()), before);
}

// Where the install begins ("Проверка и установка…" after "Установить", "Установка…" in a
// hand-off) the cancel closes: a cancel asked there is refused, so the window neither says
// "Отмена…" nor goes, and the build goes in and starts. A cancel asked as the download ends,
// before that point, is honoured: nothing goes in and nothing starts.
TEST(CancelClosing, TheInstallStepGoesToItsEnd) {
  struct Case {
    std::string name;
    bool job;
    // The status at which the player presses "Отмена"; empty: at the download's last chunk.
    std::string pressed_at;
  };
  const Case cases[] = {
      {"after «Установить», at the install step", false, "Проверка и установка…"},
      {"after «Установить», as the download ends", false, ""},
      {"a hand-off, at the install step", true, "Установка…"},
      {"a hand-off, as the download ends", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Flow f;
    auto flags = std::make_shared<SharedFlags>();
    auto port = std::make_shared<RecordingPort>();
    std::optional<bool> honoured;
    if (!c.pressed_at.empty()) {
      port->on_status = [&](const std::string& text) {
        if (text == c.pressed_at) honoured = flags->ask_cancel();
      };
    } else {
      port->on_progress = [&](std::uint32_t percent) {
        if (percent == 100 && !honoured) honoured = flags->ask_cancel();
      };
    }
    const UiLink link(port, flags);
    FlowResult result;
    if (c.job) {
      result = run_update_job(f.job, 0, &link, f.flow_env);
    } else {
      auto meta = fetch_remote_meta("https://veldoran.net", "1.0.0", f.flow_env.check_sleep);
      ASSERT_TRUE(meta);
      result = update_worker(f.root, *meta, link, f.flow_env);
    }
    ASSERT_TRUE(honoured.has_value());
    const auto closed = std::count(port->statuses.begin(), port->statuses.end(), kCancelClosed);
    if (!c.pressed_at.empty()) {
      EXPECT_FALSE(*honoured);
      ASSERT_TRUE(result) << result.error().text;
      EXPECT_EQ(closed, 1);
      expect_in_order(port->statuses, {std::string(kCancelClosed), c.pressed_at});
      EXPECT_EQ(read_current_version(f.root), "1.2.0");
      EXPECT_TRUE(f.launched_soon());
    } else {
      EXPECT_TRUE(*honoured);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().step, FlowStep::Cancelled);
      EXPECT_EQ(closed, 0);
      EXPECT_EQ(read_current_version(f.root), "1.0.0");
      EXPECT_FALSE(f.launched_soon());
    }
  }
}

// An install that fails once it has taken its root (here a package without the launcher, found
// out after unpacking and staging) gives back what it made: a new root goes whole with the
// folders made for it and their note, and the store when that note was its only key; a root that
// was there keeps its record, note and build, and gets only its log. A hand-off keeps the
// package it downloaded, which its next try installs without downloading it again.
TEST(DefaultCheckInstall, AFailedInstallGivesBackWhatItMade) {
  enum class Run { Headless, Job };
  struct Case {
    const char* what;
    Run run;
    bool new_root;
    // A note of the installed root in the store beforehand.
    bool noted_before;
    bool package_stays;
  } cases[] = {
      {"a first install into a new root", Run::Headless, true, false, false},
      {"a new root beside a noted one", Run::Headless, true, true, false},
      {"an update of the installed root", Run::Headless, false, true, false},
      {"an update of a root noted by nothing", Run::Headless, false, false, false},
      {"a hand-off", Run::Job, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Flow f("1.2.0", std::nullopt, PackageShape::NoLauncher);
    const fs::path store = f.tmp.path() / "roaming" / "veldoran-registry.json";
    f.flow_env.rules->folder_note = store;
    if (c.noted_before) {
      ASSERT_TRUE(make_noted_folders(f.root, store, f.root));
    }
    const fs::path root = c.new_root ? f.usual_root() : f.root;
    const fs::path package = root / "updates" / "Veldoran-1.2.0.zip";
    const auto record_before = read_install_record(f.root).names;
    const auto before = tree_but(f.tmp.path(), {update_log_path(root), package});
    FlowResult result;
    if (c.run == Run::Job) {
      result = run_update_job(f.job, 0, nullptr, f.flow_env);
    } else {
      auto meta = fetch_remote_meta("https://veldoran.net", "0.0.0", f.flow_env.check_sleep);
      ASSERT_TRUE(meta);
      result = headless_install(root, *meta, f.flow_env);
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "Неполная установка (нужен Veldoran)");
    EXPECT_EQ(tree_but(f.tmp.path(), {update_log_path(root), package}), before);
    EXPECT_EQ(fs::exists(package), c.package_stays);
    if (c.package_stays) {
      EXPECT_EQ(slurp(package), f.package);
    }
    EXPECT_EQ(fs::exists(update_log_path(root)), !c.new_root);
    EXPECT_EQ(read_install_record(f.root).names, record_before);
    EXPECT_EQ(read_current_version(f.root), "1.0.0");
    EXPECT_EQ(fs::read_symlink(f.root / "app-current").filename(), "app-1.0.0");
  }
}

TEST(UpdateJob, AnInstallDirThatIsNoInstallOfOursIsLeftAlone) {
  struct Case {
    const char* what;
    std::function<fs::path(Flow&)> make;
  } cases[] = {
      {"a folder of the user's",
       [](Flow& f) {
         const fs::path dir = f.tmp.path() / "photos";
         spit(dir / "app-2024-photos" / "beach.jpg", "photo");
         spit(dir / "app-1" / "readme.txt", "mine");
         spit(dir / "current.json", "{}");
         return dir;
       }},
      {"a link to a folder of the user's",
       [](Flow& f) {
         spit(f.tmp.path() / "photos" / "cat.png", "cat");
         fs::create_directory_symlink(f.tmp.path() / "photos", f.tmp.path() / "photos-link");
         return f.tmp.path() / "photos-link";
       }},
      {"the downloads folder, empty",
       [](Flow& f) {
         fs::create_directories(f.tmp.path() / "home" / "Downloads");
         return f.tmp.path() / "home" / "Downloads";
       }},
      {"the home folder, empty",
       [](Flow& f) {
         fs::create_directories(f.tmp.path() / "home");
         return f.tmp.path() / "home";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Flow f;
    const fs::path dir = c.make(f);
    f.write_job(nlohmann::json{{"apiBase", "https://veldoran.net"},
                               {"currentVersion", "1.0.0"},
                               {"installDir", dir.string()}}
                    .dump());
    const auto before = tree(f.tmp.path());
    auto result = run_update_job(f.job, 0, nullptr, f.flow_env);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "папка установки не распознана: " + dir.string());
    EXPECT_EQ(tree(f.tmp.path()), before);
    EXPECT_TRUE(f.site.requests().empty());
    EXPECT_FALSE(f.launched_soon());
  }
}

// A link to a root of ours is that root, and so is a link at the launcher's usual root (moved to
// another disk and linked back): the build goes where the link leads, the link stays a link.
TEST(UpdateJob, ALinkToARootOfOursOrAtTheUsualRootInstallsThere) {
  for (const bool usual : {false, true}) {
    SCOPED_TRACE(usual ? "the usual root" : "a root of ours");
    Flow f;
    const fs::path link = usual ? f.usual_root() : f.tmp.path() / "root-link";
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(f.root, link);
    f.write_job(nlohmann::json{{"apiBase", "https://veldoran.net"},
                               {"currentVersion", "1.0.0"},
                               {"installDir", link.string()}}
                    .dump());
    auto result = run_update_job(f.job, 0, nullptr, f.flow_env);
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(*result, f.root / "app-1.2.0" / "Veldoran");
    EXPECT_EQ(read_current_version(f.root), "1.2.0");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), f.root);
  }
}

// The launcher's usual root takes a build whatever else the player keeps there (the game kept by
// an uninstall, a file of theirs), and none of it is touched; a name a deployment writes that
// the player uses there makes it refuse before anything is written.
TEST(DefaultCheckInstall, TheUsualRootTakesABuildBesideThePlayersFiles) {
  Flow f;
  const fs::path usual = f.usual_root();
  spit(usual / "Veldoran" / "minecraft" / "saves" / "World" / "level.dat", "world");
  spit(usual / "notes.txt", "mine");
  auto meta = fetch_remote_meta("https://veldoran.net", "0.0.0", f.flow_env.check_sleep);
  ASSERT_TRUE(meta);
  auto result = headless_install(usual, *meta, f.flow_env);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(read_current_version(usual), "1.2.0");
  EXPECT_EQ(slurp(usual / "Veldoran" / "minecraft" / "saves" / "World" / "level.dat"), "world");
  EXPECT_EQ(slurp(usual / "notes.txt"), "mine");

  for (const char* name : {"current.json", "app-current", "updates", "app.next"}) {
    SCOPED_TRACE(name);
    Flow g;
    spit(g.usual_root() / name, "the player's");
    const auto before = tree(g.tmp.path());
    auto refused = headless_install(g.usual_root(), *meta, g.flow_env);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "в папке установки уже есть чужой «" + std::string(name) +
                                        "»: " + (g.usual_root() / name).string());
    EXPECT_EQ(tree(g.tmp.path()), before);
  }
}

TEST(UpdateJob, SiteThatLiesAboutTheHashAndBrokenJobs) {
  {
    Flow f("1.2.0", std::string(64, 'b'));
    auto result = run_update_job(f.job, 0, nullptr, f.flow_env);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text.rfind("SHA-256 не совпал (ожидали " + std::string(64, 'b'), 0),
              0u);
    EXPECT_EQ(read_current_version(f.root), "1.0.0");
    EXPECT_TRUE(fs::is_regular_file(f.root / "app-current" / "Veldoran"));
  }
  {
    Flow f;
    f.write_job("{\"apiBase\":");
    auto result = run_update_job(f.job, 0, nullptr, f.flow_env);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().text.find("parse error"), std::string::npos) << result.error().text;
  }
  {
    Flow f("9/../../evil");
    auto result = run_update_job(f.job, 0, nullptr, f.flow_env);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "недопустимая версия: 9/../../evil");
    EXPECT_FALSE(fs::exists(f.tmp.path() / "evil"));
  }
}

// Each failure says the step it failed in, for the heading of the player's window, and the
// install folder it worked in.
TEST(UpdateJob, AFailureNamesItsStepAndFolder) {
  using Delivery = fakes::LauncherRelease::Delivery;
  struct Case {
    const char* what;
    std::function<void(Flow&)> arrange;
    FlowStep step;
    std::string text_start;
  };
  const Case cases[] = {
      {"the site gone", [](Flow& f) { f.site.stop(); }, FlowStep::Check, "сеть: https://"},
      {"an unsafe version",
       [](Flow& f) {
         f.site.publish_launcher(fakes::LauncherRelease{"9/../x", "", f.package});
       },
       FlowStep::Check, "недопустимая версия: 9/../x"},
      {"the package cut half way",
       [](Flow& f) {
         f.site.publish_launcher(
             fakes::LauncherRelease{"1.2.0", "", f.package, std::nullopt, Delivery::Cut});
       },
       FlowStep::Download, "io: error decoding response body: "},
      {"the package reset half way",
       [](Flow& f) {
         f.site.publish_launcher(
             fakes::LauncherRelease{"1.2.0", "", f.package, std::nullopt, Delivery::Reset});
       },
       FlowStep::Download, "io: error decoding response body: "},
      {"a digest that does not match",
       [](Flow& f) {
         f.site.publish_launcher(
             fakes::LauncherRelease{"1.2.0", "", f.package, std::string(64, 'b')});
       },
       FlowStep::Install, "SHA-256 не совпал"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Flow f;
    c.arrange(f);
    auto result = run_update_job(f.job, 0, nullptr, f.flow_env);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().step, c.step);
    EXPECT_TRUE(result.error().text.starts_with(c.text_start)) << result.error().text;
    EXPECT_EQ(result.error().root, f.root);
    EXPECT_EQ(read_current_version(f.root), "1.0.0");
  }
}

// A package that is no archive (a portal's page the site published) and one whose digest is not
// the announced one: each failure says its cause for the player's window, the technical words
// stay in its text, and the hand-off keeps neither for its next try, which would fail the same.
TEST(UpdateJob, ADamagedOrAlteredPackageIsToldSoAndNotKept) {
  struct Case {
    const char* what;
    std::string package;
    std::optional<std::string> announced;
    FailureCause cause;
    std::string technical;
  };
  const std::string good = fakes::make_launcher_package(PackageShape::Top, "1.2.0");
  const Case cases[] = {
      {"no archive", "<html><body>Вход в сеть Wi-Fi</body></html>", std::nullopt,
       FailureCause::PackageDamaged, "Unrecognized archive format"},
      {"a broken archive", good.substr(0, good.size() / 2), std::nullopt,
       FailureCause::PackageDamaged, ""},
      {"another digest", good, std::string(64, 'b'), FailureCause::PackageChanged,
       "SHA-256 не совпал (ожидали " + std::string(64, 'b')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Flow f;
    f.site.publish_launcher(fakes::LauncherRelease{"1.2.0", "", c.package, c.announced});
    auto result = run_update_job(f.job, 0, nullptr, f.flow_env);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().step, FlowStep::Install);
    EXPECT_EQ(result.error().cause, c.cause) << result.error().text;
    EXPECT_NE(result.error().text.find(c.technical), std::string::npos) << result.error().text;
    EXPECT_FALSE(fs::exists(package_cache_path(f.root, "1.2.0")));
    EXPECT_EQ(read_current_version(f.root), "1.0.0");
  }
}

// `bytes` that no compression makes smaller: a package of them takes as much room as its files.
std::string incompressible(std::size_t bytes) {
  std::mt19937 random(7);
  std::string out(bytes, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

// A disk that fills while the package comes, one that fills while it is unpacked and one that
// fills while its files are copied into the new build: the download fails, then the install,
// each as a full disk (told by the write's own error) naming the folder whose disk is full.
TEST(DefaultCheckInstall, AFullDiskFailsTheStepThatFilledIt) {
  struct Case {
    const char* what;
    std::function<std::string(const Flow&)> package;
    FlowStep step;
  };
  const Case cases[] = {
      {"while downloading", [](const Flow&) { return std::string(512 * 1024, 'p'); },
       FlowStep::Download},
      {"while unpacking",
       [](const Flow&) {
         return fakes::make_launcher_package(PackageShape::Top, "1.2.0",
                                             {{"Uninstall", std::string(1024 * 1024, '\0')}});
       },
       FlowStep::Install},
      // Unpacked whole (its files fit twice), then copied into the staging folder.
      {"while copying into the build",
       [](const Flow&) {
         return fakes::make_launcher_package(PackageShape::Top, "1.2.0",
                                             {{"Uninstall", incompressible(100 * 1024)}});
       },
       FlowStep::Install},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Flow f;
    std::string why;
    auto disk = testing::SmallDisk::mount(f.tmp.path() / "disk", 256 * 1024, why);
    if (!disk) GTEST_SKIP() << "cannot mount a small filesystem here: " << why;
    const fs::path root = f.tmp.path() / "disk" / "Veldoran";
    const std::string package = c.package(f);
    // Unpacking can fill the disk only after the whole package came.
    if (c.step == FlowStep::Install) {
      ASSERT_LT(package.size(), 128u * 1024);
    }
    f.site.publish_launcher(fakes::LauncherRelease{"1.2.0", "", package});
    auto meta = fetch_remote_meta("https://veldoran.net", "0.0.0", f.flow_env.check_sleep);
    ASSERT_TRUE(meta);
    auto result = headless_install(root, *meta, f.flow_env);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().step, c.step);
    EXPECT_NE(result.error().text.find(std::strerror(ENOSPC)), std::string::npos)
        << result.error().text;
    EXPECT_EQ(result.error().cause, FailureCause::DiskFull) << result.error().text;
    EXPECT_EQ(result.error().root, root);
  }
}

// Leaves `free_bytes` free on the disk mounted at `disk`, by a filler file of the rest; a tmpfs
// counts whole pages, so 10 KiB leave the 8 KiB of two.
void fill_leaving(const fs::path& disk, std::uint64_t free_bytes) {
  struct statvfs st {};
  ASSERT_EQ(::statvfs(disk.c_str(), &st), 0);
  const std::uint64_t now = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  ASSERT_GT(now, free_bytes);
  spit(disk / "filler", std::string(now - free_bytes, 'f'));
  ASSERT_EQ(::statvfs(disk.c_str(), &st), 0);
  ASSERT_EQ(static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize,
            free_bytes / st.f_frsize * st.f_frsize);
}

// A first install into a home on a disk with little room fails at whatever write finds none —
// the root's record, its "updates" folder, the note of the folders made, the download, the copy
// into the new build — and the home is as it was before: no record, no folder made for the root,
// no note, no store. The failure is a full disk whatever step it came at.
TEST(DefaultCheckInstall, AFirstInstallOnANearlyFullDiskLeavesTheHomeAsItWas) {
  for (const std::uint64_t free_bytes :
       {8u * 1024, 10u * 1024, 12u * 1024, 16u * 1024, 6u * 1024 * 1024}) {
    SCOPED_TRACE(std::to_string(free_bytes) + " bytes free");
    Flow f;
    std::string why;
    const fs::path disk_place = f.tmp.path() / "disk";
    auto disk = testing::SmallDisk::mount(disk_place, 12 * 1024 * 1024, why);
    if (!disk) GTEST_SKIP() << "cannot mount a small filesystem here: " << why;
    const fs::path home = disk_place / "home";
    fs::create_directories(home);
    const fs::path store = home / ".config" / "veldoran-registry.json";
    f.flow_env.rules->folder_note = store;
    f.flow_env.deploy.registry_store = store;
    // Unpacked and staged it takes twice its size: more than 6 MiB leave.
    f.site.publish_launcher(fakes::LauncherRelease{
        "1.2.0", "",
        fakes::make_launcher_package(PackageShape::Top, "1.2.0",
                                     {{"Uninstall", incompressible(2560 * 1024)}})});
    auto meta = fetch_remote_meta("https://veldoran.net", "0.0.0", f.flow_env.check_sleep);
    ASSERT_TRUE(meta);
    fill_leaving(disk_place, free_bytes);
    const auto before = tree(disk_place);

    auto result = headless_install(home / "games" / "V", *meta, f.flow_env);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().cause, FailureCause::DiskFull) << result.error().text;
    EXPECT_EQ(tree(disk_place), before);
  }
}

TEST(PendingInstall, AppliesAPackageOnce) {
  Flow f;
  const fs::path source = f.tmp.path() / "incoming" / "Veldoran-1.2.0.ZIP";
  spit(source, f.package);
  const fs::path manifest = f.root / "updates" / "pending.json";
  std::string upper = fakes::sha256_hex(f.package);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  spit(manifest,
       nlohmann::json{{"version", "1.2.0"}, {"sha256", upper}, {"source", source.string()}}.dump());
  std::vector<std::string> reports;
  auto result = apply_pending_manifest(
      manifest, 0, [&](std::string l) { reports.push_back(l); }, f.flow_env);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(*result, f.root / "app-1.2.0" / "Veldoran");
  EXPECT_FALSE(fs::exists(manifest));
  EXPECT_TRUE(fs::exists(source));
  expect_in_order(reports, {"Распаковка лаунчера… 0%", "stage app.next ← "});
  EXPECT_NE(f.launched().find("app-1.2.0/Veldoran --veldoran-after-update"), std::string::npos);
}

// The issue's second reproduction: a manifest naming the pictures folder.
TEST(PendingInstall, AnInstallDirOfTheUsersIsLeftAloneBeforeAnythingIsStopped) {
  Flow f;
  const fs::path pictures = f.tmp.path() / "home" / "Pictures";
  spit(pictures / "cat.png", "cat");
  spit(pictures / "app-2024-photos" / "beach.jpg", "photo");
  const fs::path source = f.tmp.path() / "incoming" / "Veldoran-1.2.0.zip";
  spit(source, f.package);
  const fs::path manifest = f.root / "updates" / "pending.json";
  spit(manifest, nlohmann::json{{"version", "1.2.0"},
                                {"sha256", fakes::sha256_hex(f.package)},
                                {"source", source.string()},
                                {"installDir", pictures.string()}}
                     .dump());
  // The launcher's wait would show: the refusal comes first.
  f.flow_env.settle = std::chrono::milliseconds(60'000);
  const auto before = tree(f.tmp.path());
  std::vector<std::string> reports;
  auto result = apply_pending_manifest(
      manifest, 0, [&](std::string l) { reports.push_back(l); }, f.flow_env);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "папка установки не распознана: " + pictures.string());
  EXPECT_EQ(tree(f.tmp.path()), before);
  EXPECT_TRUE(reports.empty());
  EXPECT_FALSE(f.launched_soon());
}

// An outside installer's first install: the folder is made.
TEST(PendingInstall, IntoAFolderNotThereYet) {
  Flow f;
  const fs::path fresh = f.tmp.path() / "apps" / "Veldoran";
  const fs::path source = f.tmp.path() / "incoming" / "Veldoran-1.2.0.zip";
  spit(source, f.package);
  const fs::path manifest = f.tmp.path() / "incoming" / "pending.json";
  spit(manifest, nlohmann::json{{"version", "1.2.0"},
                                {"sha256", fakes::sha256_hex(f.package)},
                                {"source", source.string()},
                                {"installDir", fresh.string()}}
                     .dump());
  auto result = apply_pending_manifest(
      manifest, 0, [](std::string) {}, f.flow_env);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(*result, fresh / "app-1.2.0" / "Veldoran");
  EXPECT_EQ(read_current_version(fresh), "1.2.0");
}

// The default check, with and without its window, into a folder of the user's things.
TEST(DefaultCheckInstall, AFolderOfTheUsersIsLeftAlone) {
  Flow f;
  const fs::path downloads = f.tmp.path() / "home" / "Downloads";
  spit(downloads / "tax-return-2025.pdf", "TAX");
  spit(downloads / "photos" / "p1.jpg", "P");
  spit(downloads / "Update", "program");
  auto meta = fetch_remote_meta("https://veldoran.net", "0.0.0", f.flow_env.check_sleep);
  ASSERT_TRUE(meta);
  const auto before = tree(f.tmp.path());
  const std::size_t requests = f.site.requests().size();
  auto port = std::make_shared<RecordingPort>();
  const UiLink link(port, std::make_shared<SharedFlags>());
  for (const auto& result : {headless_install(downloads, *meta, f.flow_env),
                             update_worker(downloads, *meta, link, f.flow_env)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "папка установки не распознана: " + downloads.string());
  }
  EXPECT_EQ(tree(f.tmp.path()), before);
  EXPECT_EQ(f.site.requests().size(), requests);
  EXPECT_FALSE(f.launched_soon());
}

TEST(PendingInstall, RefusedManifests) {
  struct Case {
    std::string source_name;  // empty: the source is missing
    std::string sha;          // empty: the package's own
    std::string error_start;
    bool manifest_stays;
  };
  const std::string portable =
      "Установка из переносной программы пока не поддерживается: нужен ZIP-пакет обновления.";
  const Case cases[] = {
      {"", "", "нет файла обновления: ", false},
      {"p.zipx", "", portable, true},
      {"p.7z", "", portable, true},
      {".zip", "", portable, true},
      {"p.zip", std::string(64, 'C'), "SHA-256 не совпал (ожидали " + std::string(64, 'c'), true},
  };
  for (const auto& c : cases) {
    Flow f;
    const fs::path dir = f.tmp.path() / "incoming";
    const fs::path source = dir / (c.source_name.empty() ? "missing.zip" : c.source_name);
    if (!c.source_name.empty()) spit(source, f.package);
    const fs::path manifest = f.root / "updates" / "pending.json";
    spit(manifest, nlohmann::json{{"version", "1.2.0"},
                                  {"sha256", c.sha.empty() ? fakes::sha256_hex(f.package) : c.sha},
                                  {"source", source.string()}}
                       .dump());
    auto result = apply_pending_manifest(
        manifest, 0, [](std::string) {}, f.flow_env);
    ASSERT_FALSE(result) << c.source_name;
    EXPECT_EQ(result.error().text.rfind(c.error_start, 0), 0u) << result.error().text;
    EXPECT_EQ(fs::exists(manifest), c.manifest_stays) << c.source_name;
    EXPECT_EQ(read_current_version(f.root), "1.0.0");
    if (!c.manifest_stays) {
      bool renamed = false;
      for (const auto& e : fs::directory_iterator(f.root / "updates")) {
        renamed |= e.path().filename().string().starts_with("pending.failed.");
      }
      EXPECT_TRUE(renamed);
    }
  }
}

TEST(UpdatePrompt, Texts) {
  EXPECT_EQ(prompt_heading("1.5.84", "1.6.0"), "Обновление  v1.5.84 → v1.6.0");
  EXPECT_EQ(prompt_notes(""), "Обновление лаунчера Veldoran");
  EXPECT_EQ(prompt_notes("   "), "Доступна новая версия лаунчера.");
  EXPECT_EQ(kPromptQuestion, "Установить сейчас?");
  std::string long_notes;
  for (int i = 0; i < 300; ++i) long_notes += "ж";
  std::string first;
  for (int i = 0; i < 260; ++i) first += "ж";
  EXPECT_EQ(prompt_notes(long_notes), first + "…");
  EXPECT_EQ(build_prompt_text("  short  ", 360), "short");
}

TEST(UpdatePrompt, TheWindowsGiveTheTrueReason) {
  using Why = Unfit::Why;
  const fs::path root = "/home/u/.local/share/Veldoran";
  const fs::path passed = "/home/u/Загрузки";
  const struct {
    Why why;
    const char* detail;
    std::string reason;
  } cases[] = {
      {Why::PlayersFolder, "Загрузки", "это ваша папка «Загрузки»"},
      {Why::Home, "", "это домашняя папка"},
      {Why::AboveHome, "", "в ней лежат домашние папки"},
      {Why::FileSystemRoot, "", "это корень файловой системы"},
      {Why::OtherFiles, "tax-return-2025.pdf",
       "в ней есть другие файлы, например «tax-return-2025.pdf»"},
      {Why::NameTaken, "current.json", "в ней уже есть чужой «current.json»"},
      {Why::Link, "", "это ссылка на другую папку"},
      {Why::NotAFolder, "", "это файл, а не папка"},
  };
  for (const auto& c : cases) {
    const Unfit why{c.why, c.detail};
    EXPECT_EQ(passed_over_note(passed, why, root),
              "В папку /home/u/Загрузки лаунчер не устанавливается: " + c.reason +
                  ". Он будет установлен в папку:\n/home/u/.local/share/Veldoran");
    const std::string refusal =
        "В папку /x лаунчер не устанавливается: в ней уже есть чужой «current.json».";
    EXPECT_EQ(nowhere_to_install_text(refusal, std::nullopt, why), refusal);
    EXPECT_EQ(nowhere_to_install_text(refusal, passed, why),
              refusal + "\n\nВ папку /home/u/Загрузки лаунчер тоже не устанавливается: " +
                  c.reason + ".");
  }
}

TEST(ProcessStart, PrefersTheCurrentBuild) {
  testing::TempDir tmp;
  EXPECT_EQ(process_start_program(tmp.path(), "Veldoran"), tmp.path() / "Veldoran");
  fs::create_directories(tmp.path() / "app-current");
  spit(tmp.path() / "app-current" / "Veldoran", "x");
  EXPECT_EQ(process_start_program(tmp.path(), "Veldoran"), tmp.path() / "app-current" / "Veldoran");
  EXPECT_EQ(process_start_program(tmp.path(), "/bin/true"), fs::path("/bin/true"));
  EXPECT_FALSE(start_process(tmp.path() / "missing", {}));
}

}  // namespace
}  // namespace veldoran::core::update
