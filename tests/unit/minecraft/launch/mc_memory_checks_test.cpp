// Memory sizes, heavy modpacks, options.txt and the profile of a page payload.
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/minecraft/launch/memory_checks.h"
#include "core/minecraft/launch/running_game.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::mc {
namespace {

// One gibibyte in bytes, so the cases below read as whole and fractional GiB amounts.
constexpr std::uint64_t GiB = 1ull << 30;

// The byte count is rounded down to whole GiB: 2.5 GiB gives 2 and 3 GiB minus one byte gives 2.
// It is capped at 64, so 128 GiB gives 64, and an unknown size gives 16. The real machine's figure
// must land in the same 2 to 64 range.
TEST(MemoryChecks, TotalFromTheSystemsBytes) {
  EXPECT_EQ(ram_gb_from_bytes(GiB * 5 / 2), 2u);
  EXPECT_EQ(ram_gb_from_bytes(GiB * 128), 64u);
  EXPECT_EQ(ram_gb_from_bytes(GiB * 6), 6u);
  EXPECT_EQ(ram_gb_from_bytes(GiB * 3 - 1), 2u);
  EXPECT_EQ(ram_gb_from_bytes(std::nullopt), 16u);
  auto real = total_ram_gb();
  EXPECT_GE(real, 2u);
  EXPECT_LE(real, 64u);
}

// Each row pins the recommendation for one total and pack name. The streamed total and pack name
// point to the failing row.
TEST(MemoryChecks, Recommended) {
  struct Case {
    std::uint32_t total;
    const char* pack;
    std::uint32_t expected;
  } cases[] = {
      {16, "veldoran-journey", 6}, {16, "vanilla", 4}, {6, "vanilla", 3}, {4, "vanilla", 2},
      {4, "Adventure", 2},         {1, "x", 2},        {8, "x", 3},       {64, "JOURNEY-2", 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recommended_ram_gb(c.total, c.pack), c.expected) << c.total << " " << c.pack;
  }
  // Only the exact lowercase names count as heavy. "Adventure" with a capital letter and a longer
  // name that contains "adventure" both fail, so matching is neither case-insensitive nor by
  // substring.
  EXPECT_TRUE(is_heavy_modpack("adventure"));
  EXPECT_TRUE(is_heavy_modpack("veldoran-journey"));
  EXPECT_FALSE(is_heavy_modpack("Adventure"));
  EXPECT_FALSE(is_heavy_modpack("veldoran-adventure-2"));
}

// A missing options.txt gives nullopt. The key must match the whole text before the colon, so
// renderDistanceX is passed over. The value is trimmed of spaces and the CR, and the first
// matching line wins, giving 12 rather than 9. A key with no line gives nullopt.
TEST(MemoryChecks, OptionsValue) {
  testing::TempDir dir;
  EXPECT_EQ(read_options_value(dir.path(), "renderDistance"), std::nullopt);
  std::ofstream(dir.path() / "options.txt") << "renderDistanceX:4\nrenderDistance: 12 \r\n"
                                               "renderDistance:9\n";
  EXPECT_EQ(read_options_value(dir.path(), "renderDistance"), "12");
  EXPECT_EQ(read_options_value(dir.path(), "fov"), std::nullopt);
}

// A text profileId wins even when empty. Without one, serverId text is used, then server.id, then
// modpack.id, and anything else gives "custom".
TEST(MemoryChecks, PayloadProfile) {
  using nlohmann::json;
  EXPECT_EQ(payload_profile_id(json{{"profileId", "p"}, {"serverId", "s"}}), "p");
  EXPECT_EQ(payload_profile_id(json{{"profileId", ""}, {"serverId", "s"}}), "");
  EXPECT_EQ(payload_profile_id(json{{"serverId", "s"}, {"server", {{"id", "srv"}}}}), "s");
  // A `profileId` that is there but no text passes `serverId` by too.
  EXPECT_EQ(payload_profile_id(json{{"profileId", 5}, {"serverId", "s"}}), "custom");
  // A null profileId also skips serverId, yet server.id is still read, so "srv" comes back rather
  // than "s".
  EXPECT_EQ(payload_profile_id(
                json{{"profileId", nullptr}, {"serverId", "s"}, {"server", {{"id", "srv"}}}}),
            "srv");
  EXPECT_EQ(payload_profile_id(json{{"server", {{"id", "srv"}}}, {"modpack", {{"id", "m"}}}}),
            "srv");
  // A server.id that is not text is passed over for modpack.id.
  EXPECT_EQ(payload_profile_id(json{{"server", {{"id", 1}}}, {"modpack", {{"id", "m"}}}}), "m");
  // A payload that is not an object, or one whose only key is a null serverId, falls through to
  // "custom".
  EXPECT_EQ(payload_profile_id(json::array()), "custom");
  EXPECT_EQ(payload_profile_id(json{{"serverId", nullptr}}), "custom");
}

// After clearing, nothing is running. A recorded pid with no live process still reads as not
// running, even though the slot stays filled until cleared.
TEST(RunningGame, NothingStartedIsNotRunning) {
  clear_running_game();
  EXPECT_FALSE(check_game_running());
  // A pid that names no live process (the slot is only cleared by the exit watch).
  set_running_game(0x7ffffff0);
  EXPECT_FALSE(check_game_running());
  clear_running_game();
}

// The test's own pid is used because it is surely alive.
TEST(RunningGame, AnEarlierGamesExitLeavesTheLaterOneTracked) {
  auto self = static_cast<std::uint32_t>(::getpid());
  set_running_game(0x7ffffff0);
  set_running_game(self);  // a second start overwrites the first
  EXPECT_TRUE(check_game_running());
  // Reaping and clearing with the earlier pid must not touch the record now held for self. Both
  // calls are keyed by pid.
  mark_running_game_reaped(0x7ffffff0);
  clear_running_game(0x7ffffff0);  // the first game's watch
  EXPECT_TRUE(running_game().present);
  EXPECT_TRUE(check_game_running());
  // Reaped: gone at once, even before its watch clears the slot.
  mark_running_game_reaped(self);
  // Once self is marked reaped, the check says not running even though the record is still
  // present.
  EXPECT_FALSE(check_game_running());
  clear_running_game(self);
  EXPECT_FALSE(running_game().present);
}

}  // namespace
}  // namespace veldoran::core::mc
