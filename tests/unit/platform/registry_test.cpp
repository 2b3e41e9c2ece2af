#include "platform/registry.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/unit/test_support.h"

namespace veldoran::platform {
namespace {

// "K<writer>-<item>", built by appending: GCC 12 warns falsely (-Wrestrict) about "K" + text.
std::string writer_key(int writer, int item) {
  std::string key = "K";
  key += std::to_string(writer);
  key += '-';
  key += std::to_string(item);
  return key;
}

TEST(Registry, KeysKeepTheirValuesInWrittenOrder) {
  testing::TempDir tmp;
  Registry store(tmp.path() / "sub" / "registry.json");
  EXPECT_EQ(store.values("A"), std::nullopt);
  ASSERT_TRUE(store.set_values("A", {{"Name", std::string("x")}, {"Size", std::uint32_t{7}}}));
  ASSERT_TRUE(store.set_values("B", {{"Other", std::string("y")}}));
  // Replaced in its place; a new value goes last.
  ASSERT_TRUE(store.set_values("A", {{"Name", std::string("z")}, {"Flag", std::uint32_t{1}}}));
  const RegistryValues want{
      {"Name", std::string("z")}, {"Size", std::uint32_t{7}}, {"Flag", std::uint32_t{1}}};
  EXPECT_EQ(Registry(store.file()).values("A"), want);
  EXPECT_EQ(store.values("B"), (RegistryValues{{"Other", std::string("y")}}));

  ASSERT_TRUE(store.remove_key("A"));
  ASSERT_TRUE(store.remove_key("A"));
  EXPECT_EQ(store.values("A"), std::nullopt);
  EXPECT_TRUE(store.values("B"));
}

TEST(Registry, ABrokenStoreStartsOver) {
  testing::TempDir tmp;
  const auto file = tmp.path() / "registry.json";
  for (const char* text : {"", "[1,2]", "{\"A\":", "\x01\x02"}) {
    testing::spit(file, text);
    Registry store(file);
    EXPECT_EQ(store.values("A"), std::nullopt) << text;
    ASSERT_TRUE(store.set_values("A", {{"V", std::string("1")}})) << text;
    EXPECT_EQ(store.values("A"), (RegistryValues{{"V", std::string("1")}}));
  }
}

TEST(Registry, TwoWritersLoseNothing) {
  testing::TempDir tmp;
  const auto file = tmp.path() / "registry.json";
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 10; ++i) {
        (void)Registry(file).set_values(writer_key(w, i), {{"V", std::uint32_t(i)}});
      }
    });
  }
  for (auto& t : writers) t.join();
  for (int w = 0; w < 4; ++w) {
    for (int i = 0; i < 10; ++i) {
      EXPECT_TRUE(Registry(file).values(writer_key(w, i)));
    }
  }
}

}  // namespace
}  // namespace veldoran::platform
