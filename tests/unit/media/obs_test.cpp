// OBS Studio found in a fake file-system tree and started through a recording starter, or
// for real through the process runner.
#include "core/media/obs.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "core/settings/settings.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::media {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

void make_program(const fs::path& path, const std::string& script = "#!/bin/sh\nexit 0\n") {
  fs::create_directories(path.parent_path());
  testing::spit(path, script);
  fs::permissions(path, fs::perms::owner_all);
}

class Obs : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path root = tmp.path() / "root";
  fs::path home = root / "home" / "player";
  fs::path settings_path = tmp.path() / "settings.json";
  ObsPlaces places{
      root, home,
      (root / "opt" / "bin").string() + ":relative:" + (root / "usr" / "games").string()};
  std::vector<fs::path> started;
  ObsStarter recorder = [this](const fs::path& program) -> std::expected<void, std::string> {
    started.push_back(program);
    return {};
  };

  fs::path steam_obs(const fs::path& library) {
    return library / "steamapps" / "common" / "OBS Studio" / "bin" / "64bit" / "obs";
  }
};

TEST_F(Obs, TheFirstInstalledPlaceWins) {
  const fs::path package = root / "usr" / "bin" / "obs";
  const fs::path local = root / "usr" / "local" / "bin" / "obs";
  const fs::path flatpak = root / "var/lib/flatpak/exports/bin/com.obsproject.Studio";
  const fs::path user_flatpak = home / ".local/share/flatpak/exports/bin/com.obsproject.Studio";
  const fs::path snap = root / "snap" / "bin" / "obs-studio";
  const fs::path steam = steam_obs(home / ".local" / "share" / "Steam");
  const fs::path on_path = root / "usr" / "games" / "obs";
  // Installed from last to first: each one found while only it and later ones exist.
  const std::vector<fs::path> order{package, local, flatpak, user_flatpak, snap, steam, on_path};
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    make_program(*it);
    EXPECT_EQ(find_obs(places), *it);
  }
}

TEST_F(Obs, LinksFoldersAndFilesThatMayNotRunAreNotPrograms) {
  EXPECT_EQ(find_obs(places), std::nullopt);
  fs::create_directories(root / "usr" / "bin" / "obs");
  fs::create_directories(root / "usr" / "local" / "bin");
  testing::spit(root / "usr" / "local" / "bin" / "obs", "not executable");
  fs::permissions(root / "usr" / "local" / "bin" / "obs",
                  fs::perms::owner_read | fs::perms::owner_write);
  // Flatpak's export is a link into the app's files: followed.
  const fs::path real = root / "var/lib/flatpak/app/com.obsproject.Studio/current/files/bin/obs";
  make_program(real);
  fs::create_directories(root / "var/lib/flatpak/exports/bin");
  fs::create_symlink(real, root / "var/lib/flatpak/exports/bin/com.obsproject.Studio");
  EXPECT_EQ(find_obs(places), root / "var/lib/flatpak/exports/bin/com.obsproject.Studio");
}

TEST_F(Obs, SteamLibrariesListedByTheMainSteamFolderAreSearched) {
  testing::spit(home / ".steam" / "steam" / "steamapps" / "libraryfolders.vdf",
                "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/mnt/games/SteamLibrary\"\n"
                "\t}\n}\n");
  const fs::path library_obs = steam_obs(root / "mnt" / "games" / "SteamLibrary");
  const auto candidates = obs_candidates(places);
  EXPECT_NE(std::ranges::find(candidates, library_obs), candidates.end());
  make_program(library_obs);
  EXPECT_EQ(find_obs(places), library_obs);
  // A relative PATH entry is never searched.
  for (const auto& c : candidates) EXPECT_TRUE(c.is_absolute()) << c;
}

TEST_F(Obs, TheRememberedProgramComesFirstAndAStaleOneIsForgotten) {
  make_program(root / "usr" / "bin" / "obs");
  const fs::path chosen = tmp.path() / "my obs" / "obs-wrapper";
  make_program(chosen);
  Settings settings;
  settings.obs_path = "  " + chosen.string() + " ";
  ASSERT_TRUE(write_settings(settings, settings_path));
  EXPECT_EQ(launch_obs(settings_path, places, recorder),
            (json{{"ok", true}, {"path", chosen.string()}}));
  EXPECT_EQ(load_settings(settings_path).obs_path, settings.obs_path);

  fs::remove(chosen);
  EXPECT_EQ(launch_obs(settings_path, places, recorder),
            (json{{"ok", true}, {"path", (root / "usr" / "bin" / "obs").string()}}));
  EXPECT_EQ(load_settings(settings_path).obs_path, "");
  EXPECT_EQ(started, (std::vector<fs::path>{chosen, root / "usr" / "bin" / "obs"}));
}

TEST_F(Obs, ForgettingAStalePathKeepsWhatOtherCommandsSaveMeanwhile) {
  make_program(root / "usr" / "bin" / "obs");
  const std::string stale = (tmp.path() / "gone" / "obs").string();
  constexpr int kWriters = 3;
  constexpr int kSavesEach = 80;
  std::atomic<bool> saving{true};
  // Another command's saves: each adds its own key under the settings lock.
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kSavesEach; ++i) {
        ASSERT_TRUE(update_settings(settings_path, [&](Settings& s) {
          s.perf_optimize_applied.push_back(std::to_string(w) + "-" + std::to_string(i));
          return true;
        }));
      }
    });
  }
  // Meanwhile the remembered program keeps going stale and OBS keeps being asked for.
  std::thread obs([&] {
    while (saving) {
      (void)update_settings(settings_path, [&](Settings& s) {
        s.obs_path = stale;
        return true;
      });
      (void)launch_obs(settings_path, places, recorder);
    }
  });
  for (auto& writer : writers) writer.join();
  saving = false;
  obs.join();

  std::vector<std::string> expected;
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kSavesEach; ++i)
      expected.push_back(std::to_string(w) + "-" + std::to_string(i));
  auto kept = load_settings(settings_path).perf_optimize_applied;
  std::ranges::sort(expected);
  std::ranges::sort(kept);
  EXPECT_EQ(kept, expected);
}

TEST_F(Obs, NothingFoundOrAFailedStartAnswersWithoutStoringAnything) {
  EXPECT_EQ(launch_obs(settings_path, places, recorder),
            (json{{"ok", false},
                  {"error", "OBS Studio не найден. Установите OBS и повторите попытку."}}));
  EXPECT_FALSE(fs::exists(settings_path));
  make_program(root / "usr" / "bin" / "obs");
  const auto failing = [](const fs::path&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("Permission denied"));
  };
  EXPECT_EQ(launch_obs(settings_path, places, failing),
            (json{{"ok", false},
                  {"error", "Не удалось запустить OBS: Permission denied"},
                  {"path", (root / "usr" / "bin" / "obs").string()}}));
  EXPECT_EQ(load_settings(settings_path).obs_path, "");
}

TEST_F(Obs, AFailedStartIsLoggedAsAnError) {
  make_program(root / "usr" / "bin" / "obs");
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  spdlog::default_logger()->sinks().push_back(sink);
  const auto failing = [](const fs::path&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("Permission denied"));
  };
  (void)launch_obs(settings_path, places, failing);
  auto& sinks = spdlog::default_logger()->sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
  const auto records = sink->last_raw();
  const auto failed = std::ranges::find_if(records, [](const auto& record) {
    return std::string_view(record.payload).starts_with("failed to launch OBS");
  });
  ASSERT_NE(failed, records.end());
  EXPECT_EQ(failed->level, spdlog::level::err);
}

TEST_F(Obs, TheRealStarterRunsTheProgramInItsOwnFolderWithoutArguments) {
  const fs::path program = tmp.path() / "obs dir" / "obs";
  const fs::path marker = tmp.path() / "obs dir" / "ran";
  make_program(program, "#!/bin/sh\necho \"$#:$(pwd)\" > ran\n");
  ASSERT_TRUE(default_obs_starter()(program).has_value());
  for (int i = 0; i < 200 && testing::slurp(marker).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing::slurp(marker), "0:" + (tmp.path() / "obs dir").string() + "\n");
  const auto missing = default_obs_starter()(tmp.path() / "gone");
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(missing.error().empty());
}

}  // namespace
}  // namespace veldoran::core::media
