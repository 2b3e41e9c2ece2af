#include "platform/registry.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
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

// Every name in `folder`, hidden ones included.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.insert(e.path().filename().string());
  }
  return names;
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

// The store is the only file it keeps: no lock file beside it, and it goes with its last key,
// also the store and the lock file an earlier build left.
TEST(Registry, TheLastKeyTakesTheStoreAndLeavesNoLockFile) {
  struct Case {
    const char* what;
    // What an earlier build left in the folder: name and text.
    std::vector<std::pair<std::string, std::string>> earlier;
    std::vector<std::string> keys_written;
  };
  const Case cases[] = {
      {"written here", {}, {"A", "B"}},
      {"an earlier build's store and lock",
       {{"registry.json", R"({"A": {"V": "1"}})"}, {"registry.json.lock", ""}},
       {"B"}},
      {"an earlier build's empty store and lock",
       {{"registry.json", "{}"}, {"registry.json.lock", ""}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    const auto folder = tmp.path() / "config";
    std::filesystem::create_directories(folder);
    for (const auto& [name, text] : c.earlier) testing::spit(folder / name, text);
    Registry store(folder / "registry.json");
    for (const auto& key : c.keys_written) {
      ASSERT_TRUE(store.set_values(key, {{"V", std::string("1")}}));
      EXPECT_EQ(names_in(folder).count("registry.json.lock"), c.earlier.empty() ? 0u : 1u);
    }
    if (!c.keys_written.empty()) {
      ASSERT_TRUE(store.remove_key("A"));
      EXPECT_TRUE(store.values("B"));
    }
    ASSERT_TRUE(store.remove_key("B"));
    EXPECT_EQ(names_in(folder), std::set<std::string>{});
    EXPECT_EQ(store.values("B"), std::nullopt);
    // It comes back with the next key.
    ASSERT_TRUE(store.set_values("C", {{"V", std::uint32_t{3}}}));
    EXPECT_EQ(names_in(folder), std::set<std::string>{"registry.json"});
  }
}

// Removing a key that is not there makes nothing: no folder, no store, no lock file, and a store
// of other keys (or one that cannot be read) stays as it is.
TEST(Registry, RemovingWhatIsNotThereMakesNothing) {
  struct Case {
    const char* what;
    // The store's text; nothing: no store.
    std::optional<std::string> store;
  };
  const Case cases[] = {
      {"no store", std::nullopt},
      {"other keys", std::string(R"({"B": {"V": "1"}})")},
      {"a store that is no JSON object", std::string("[1, 2]")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    const auto folder = tmp.path() / "config";
    std::filesystem::create_directories(folder);
    if (c.store) testing::spit(folder / "registry.json", *c.store);
    const std::set<std::string> before = names_in(folder);
    ASSERT_TRUE(Registry(folder / "registry.json").remove_key("A"));
    EXPECT_EQ(names_in(folder), before);
    if (c.store) {
      EXPECT_EQ(testing::slurp(folder / "registry.json"), *c.store);
    }
  }
  testing::TempDir tmp;
  ASSERT_TRUE(Registry(tmp.path() / "config" / "registry.json").remove_key("A"));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "config"));
}

// Values go one by one; a key, also one written with no value, is there until removed, and the
// store goes with its last key.
TEST(Registry, ValuesGoOneByOne) {
  testing::TempDir tmp;
  const auto folder = tmp.path() / "config";
  Registry store(folder / "registry.json");
  ASSERT_TRUE(store.set_values("A", {{"x", std::uint32_t{1}}, {"y", std::uint32_t{2}}}));
  ASSERT_TRUE(store.set_values("Empty", {}));
  ASSERT_TRUE(store.set_values("B", {{"z", std::string("3")}}));
  EXPECT_EQ(store.keys(), (std::vector<std::string>{"A", "Empty", "B"}));
  EXPECT_EQ(store.values("Empty"), RegistryValues{});

  ASSERT_TRUE(store.remove_values("A", {"x", "missing"}));
  EXPECT_EQ(store.values("A"), (RegistryValues{{"y", std::uint32_t{2}}}));
  ASSERT_TRUE(store.remove_values("Empty", {"missing"}));
  ASSERT_TRUE(store.remove_values("Missing", {"x"}));
  EXPECT_EQ(store.keys(), (std::vector<std::string>{"A", "Empty", "B"}));
  ASSERT_TRUE(store.remove_values("A", {"y"}));
  EXPECT_EQ(store.values("A"), RegistryValues{});
  ASSERT_TRUE(store.remove_key("Empty"));
  ASSERT_TRUE(store.remove_key("A"));
  ASSERT_TRUE(store.remove_values("B", {"z"}));
  EXPECT_EQ(store.keys(), std::vector<std::string>{"B"});
  ASSERT_TRUE(store.remove_key("B"));
  EXPECT_EQ(names_in(folder), std::set<std::string>{});
  EXPECT_EQ(store.keys(), std::vector<std::string>{});
}

// Only a regular file is the store: whatever else stands at its name is never waited on (a
// FIFO), read, replaced or removed, and every change reports it.
TEST(Registry, AnythingButAFileAtItsNameIsLeftAlone) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
  };
  const Case cases[] = {
      {"a FIFO", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a folder", [](const auto& p) { std::filesystem::create_directories(p / "inside"); }},
      {"a link to a store",
       [](const auto& p) {
         testing::spit(p.parent_path() / "real.json", R"({"A": {"V": "1"}})");
         std::filesystem::create_symlink("real.json", p);
       }},
      {"a dangling link",
       [](const auto& p) { std::filesystem::create_symlink("nowhere.json", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    const auto file = tmp.path() / "config" / "registry.json";
    std::filesystem::create_directories(file.parent_path());
    c.make(file);
    const auto kind = std::filesystem::symlink_status(file).type();
    const std::set<std::string> before = names_in(file.parent_path());
    Registry store(file);
    const bool all_refused = testing::finishes_despite_fifo(file, [&] {
      const auto written = store.set_values("A", {{"V", std::string("2")}});
      const auto removed = store.remove_key("A");
      const auto dropped = store.remove_values("A", {"V"});
      return !written && written.error() == store_not_a_file() && !removed &&
             removed.error() == store_not_a_file() && !dropped &&
             dropped.error() == store_not_a_file() && !store.values("A") && store.keys().empty();
    });
    EXPECT_TRUE(all_refused);
    EXPECT_EQ(std::filesystem::symlink_status(file).type(), kind);
    EXPECT_EQ(names_in(file.parent_path()), before);
    if (std::filesystem::exists(file.parent_path() / "real.json")) {
      EXPECT_EQ(testing::slurp(file.parent_path() / "real.json"), R"({"A": {"V": "1"}})");
    }
  }
}

// Two programs adding and removing keys at once, the store going and coming back meanwhile:
// a key removed never comes back, a key added is never lost, and no file but the store is left.
TEST(Registry, TwoProcessesLoseNothing) {
  testing::TempDir tmp;
  const auto file = tmp.path() / "config" / "registry.json";
  constexpr int kItems = 60;
  std::vector<pid_t> children;
  for (int w = 0; w < 2; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < kItems; ++i) {
        Registry store(file);
        const std::string key = writer_key(w, i);
        ok = ok && store.set_values(key, {{"V", std::uint32_t(i)}}) && store.values(key);
        // All but the last go again at once, so that the store often holds no key.
        if (i + 1 < kItems) ok = ok && store.remove_key(key) && !store.values(key);
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int w = 0; w < 2; ++w) {
    for (int i = 0; i < kItems; ++i) {
      EXPECT_EQ(Registry(file).values(writer_key(w, i)).has_value(), i + 1 == kItems)
          << writer_key(w, i);
    }
  }
  EXPECT_EQ(names_in(file.parent_path()), std::set<std::string>{"registry.json"});
}

}  // namespace
}  // namespace veldoran::platform
