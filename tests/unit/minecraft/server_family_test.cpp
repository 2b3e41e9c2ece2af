#include "core/minecraft/server_family.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace veldoran::core::mc
