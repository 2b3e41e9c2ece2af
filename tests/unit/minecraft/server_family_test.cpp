#include "core/minecraft/server_family.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace veldoran::core::mc {
namespace {

TEST(ServerFamilyTest, ExactIdsAfterTrimmingBelong) {
  struct Case {
    std::optional<std::string_view> id;
    bool expected;
  };
  const Case cases[] = {
      {"Ванилла", true}, {" Tessark\t", true},  {"GRIEF", true},     {"tessark", true},
      {"vanilla", true}, {"Vanilla", false},    {"grief", false},    {"ванилла", false},
      {"", false},       {std::nullopt, false}, {"vanilla2", false}, {"\u00a0vanilla", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_vanilla_family_server(c.id), c.expected) << (c.id ? *c.id : "<absent>");
}

// Every name media mode knows a server by stands for the id the network gives that server, in
// whatever ASCII letter case it comes; the loader and version stay those of the same row.
TEST(ServerFamilyTest, MediaModeKindsNameTheirServersId) {
  struct Case {
    std::string_view kind;
    std::optional<std::string> server;
    std::optional<std::string> loader;
  };
  const Case cases[] = {
      {"grief", "Ванилла", "neoforge"},
      {" GRIEF ", "Ванилла", "neoforge"},
      {"Tessark", "Ванилла", "neoforge"},
      {"ванилла", "Ванилла", "neoforge"},
      {"rpg-mmorpg", "RPG", "forge"},
      {"MMORPG", "RPG", "forge"},
      {"rpg", "RPG", "forge"},
      {"adventure", "Adventure", "neoforge"},
      {"Adventure", "Adventure", "neoforge"},
      {"Journey", "Adventure", "neoforge"},
      // Only ASCII letters are lower-cased: the Cyrillic id itself names no kind.
      {"Ванилла", std::nullopt, std::nullopt},
      {"Techno-Magic", std::nullopt, std::nullopt},
      {"play-with-friend", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(media_mode_server_id(c.kind), c.server) << c.kind;
    const auto target = media_mode_target_for_server(c.kind);
    EXPECT_EQ(target ? std::optional<std::string>(target->loader) : std::nullopt, c.loader)
        << c.kind;
  }
}

}  // namespace
}  // namespace veldoran::core::mc
