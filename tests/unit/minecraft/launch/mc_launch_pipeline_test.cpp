// The launch pipeline's own rules: identity, memory, Java major, the result's shape, and the
// guards that keep launches and preparations apart.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/minecraft/launch/launch_guard.h"
#include "core/minecraft/launch/launch_pipeline.h"
#include "core/minecraft/version_json.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

TEST(OfflineUuid, IsTheNameBasedUuidOfTheOfflineName) {
  EXPECT_EQ(offline_uuid("Steve"), "5627dd98-e6be-3c21-b8a8-e92344183641");
  EXPECT_EQ(offline_uuid("Игрок"), "770c6db4-4435-39fa-8907-9b7f4fb309b1");
}

TEST(LaunchRam, ClampsAndRaisesHeavyPacks) {
  struct Case {
    std::uint32_t requested;
    const char* pack;
    std::uint32_t expected;
  } cases[] = {{0, "hub", 1},     {40, "hub", 32},     {4, "hub", 4},        {0, "adventure", 6},
               {4, "journey", 6}, {8, "adventure", 8}, {40, "adventure", 32}};
  for (const auto& c : cases) {
    EXPECT_EQ(launch_ram_gb(c.requested, c.pack), c.expected) << c.requested << " " << c.pack;
  }
}

TEST(MediaModeRedirect, MovesOnlyPlainLaunchesOfServedServers) {
  const LoaderSpec plain{"vanilla", "1.21.4", std::nullopt};
  const LoaderSpec fabric{"fabric", "1.20.1", "0.16.9"};
  const LoaderSpec tessark{"neoforge", "1.21.8", std::nullopt};
  const LoaderSpec journey{"neoforge", "1.21.1", std::nullopt};
  struct Case {
    bool enabled;
    std::optional<std::string> server;
    const char* pack;
    LoaderSpec spec;
    std::optional<LoaderSpec> expected;
  } cases[] = {
      {true, "GRIEF", "GRIEF", plain, tessark},
      {true, " vanilla ", "", plain, tessark},
      {false, "GRIEF", "GRIEF", plain, std::nullopt},
      {true, "GRIEF", "GRIEF", fabric, std::nullopt},
      {true, "Hub", "journey", plain, journey},
      {true, "Hub", "hub", plain, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_mode_redirect(c.enabled, c.server, c.pack, c.spec), c.expected)
        << c.server.value_or("-") << " " << c.pack << " " << c.spec.loader;
  }
}

TEST(LaunchJavaMajor, ServerEntryWinsWithinRangeAndNeoForgeNeedsTwentyOne) {
  testing::TempDir dir;
  ASSERT_TRUE(write_version_json(version_json_path(dir.path(), "1.20.1"),
                                 {{"id", "1.20.1"}, {"javaVersion", {{"majorVersion", 17}}}}));
  ASSERT_TRUE(write_version_json(version_json_path(dir.path(), "1.21.1"),
                                 {{"id", "1.21.1"}, {"javaVersion", {{"majorVersion", 21}}}}));
  struct Case {
    std::optional<json> server;
    LoaderSpec spec;
    std::uint32_t expected;
  } cases[] = {
      {std::nullopt, {"vanilla", "1.20.1", {}}, 17},
      {json{{"javaMajor", 21}}, {"fabric", "1.20.1", {}}, 21},
      {json{{"javaMajor", 7}}, {"vanilla", "1.20.1", {}}, 17},
      {json{{"javaMajor", 26}}, {"vanilla", "1.20.1", {}}, 17},
      {json{{"javaMajor", "21"}}, {"vanilla", "1.20.1", {}}, 17},
      {json{{"javaMajor", 17}}, {"neoforge", "1.21.1", {}}, 21},
      {std::nullopt, {"neoforge", "1.20.1", {}}, 21},
  };
  for (const auto& c : cases) {
    auto got = launch_java_major(dir.path(), c.server, c.spec);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, c.expected) << (c.server ? c.server->dump() : "none") << " " << c.spec.loader;
  }
}

TEST(LaunchResultJson, KeepsItsKeysInOrder) {
  const auto out =
      launch_result_json({42, "1.20.1", "/j/bin/java", 17, "Steve", "/g", json::object()});
  std::vector<std::string> keys;
  for (const auto& [key, value] : out.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "pid", "version", "javaPath", "javaMajor",
                                            "username", "gameDir", "mediaTools"}));
  EXPECT_EQ(out.dump(),
            R"({"ok":true,"pid":42,"version":"1.20.1","javaPath":"/j/bin/java","javaMajor":17,)"
            R"("username":"Steve","gameDir":"/g","mediaTools":{}})");
}

TEST(LaunchSlot, OneLaunchAtATime) {
  auto first = LaunchSlot::try_acquire();
  ASSERT_TRUE(first);
  EXPECT_FALSE(LaunchSlot::try_acquire());
  auto moved = std::move(*first);
  first.reset();
  EXPECT_FALSE(LaunchSlot::try_acquire());
  { [[maybe_unused]] auto gone = std::move(moved); }
  EXPECT_TRUE(LaunchSlot::try_acquire());
}

TEST(GameFolderLock, TwoHoldersOfOneFolderNeverOverlap) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "profiles" / "GRIEF";
  std::atomic<int> inside{0};
  std::atomic<int> worst{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // The same folder under different spellings.
    const fs::path spelled = i % 2 ? folder : dir.path() / "profiles" / "." / "x" / ".." / "GRIEF";
    threads.emplace_back([&, spelled] {
      for (int round = 0; round < 5; ++round) {
        GameFolderLock lock(spelled);
        worst = std::max(worst.load(), ++inside);
        std::this_thread::sleep_for(2ms);
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(worst.load(), 1);

  // Another folder is not held up.
  GameFolderLock held(folder);
  std::atomic<bool> other_done{false};
  std::thread other([&] {
    GameFolderLock lock(dir.path() / "profiles" / "Journey");
    other_done = true;
  });
  other.join();
  EXPECT_TRUE(other_done);
}

}  // namespace
}  // namespace veldoran::core::mc
