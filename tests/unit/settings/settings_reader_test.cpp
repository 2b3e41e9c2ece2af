// The settings of a loop that reads them every few seconds: the file is opened again only
// when it may have changed, and no change is missed. The opens are counted as the kernel
// reports them.
#include "core/settings/settings_reader.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/common/fs_util.h"
#include "tests/unit/file_opens.h"
#include "tests/unit/test_support.h"

namespace veldoran::core {
namespace {

namespace fs = std::filesystem;
using testing::FileOpens;
using testing::ScopedEnv;
using testing::spit;
using testing::TempDir;

// A whole record with the schema mark, so that loading it writes nothing.
std::string record(std::uint32_t ram, const std::string& cookie = "") {
  nlohmann::json o = {{"username", "player"},
                      {"ram", ram},
                      {"selectionId", "custom"},
                      {"serverId", nullptr},
                      {"apiUrl", "https://veldoran.net"},
                      {"sessionCookie", cookie},
                      {"notificationsSchema", "1.5.53-native-design"}};
  return o.dump(2);
}

void wait_until_settled() {
  std::this_thread::sleep_for(kSettingsSettleTime + std::chrono::milliseconds(100));
}

class SettingsReaderTest : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedEnv local_{"LOCALAPPDATA", (dir_.path() / "local").string()};
  ScopedEnv no_service_{"VELDORAN_NO_SECRET_SERVICE", "1"};
};

// Each case: a settled file read once, then a change, then a second read. A save by this
// process makes every reader load again, so the cases without one come first.
TEST_F(SettingsReaderTest, ReadsTheFileAgainOnlyWhenItMayHaveChanged) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
    std::uint32_t ram_after;
    std::size_t opens;  // of the second read
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](const fs::path&) {}, 7, 0},
      {"another program replaces it",
       [](const fs::path& p) { ASSERT_TRUE(write_file_atomic(p, record(8)).has_value()); }, 8, 1},
      {"another program rewrites it in place, same length",
       [](const fs::path& p) { spit(p, record(5)); }, 5, 1},
      // Nothing there to open: the defaults.
      {"it is removed", [](const fs::path& p) { fs::remove(p); }, 4, 0},
      {"the launcher saves it",
       [](const fs::path& p) {
         ASSERT_TRUE(update_settings(p, [](Settings& s) {
                       s.ram = 6;
                       return true;
                     }).has_value());
       },
       6, 1},
  };
  std::vector<fs::path> paths;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    paths.push_back(dir_.path() / ("settings-" + std::to_string(i) + ".json"));
    spit(paths.back(), record(7));
  }
  wait_until_settled();
  std::vector<SettingsReader> readers(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    FileOpens opens(paths[i]);
    ASSERT_TRUE(opens.watching());
    EXPECT_EQ(readers[i].load(paths[i])->ram, 7u) << c.name;
    EXPECT_EQ(readers[i].load(paths[i])->ram, 7u) << c.name;
    EXPECT_EQ(opens.take(), 1u) << c.name;
    c.change(paths[i]);
    opens.take();
    EXPECT_EQ(readers[i].load(paths[i])->ram, c.ram_after) << c.name;
    EXPECT_EQ(opens.take(), c.opens) << c.name;
  }
}

// A file changed a moment ago could change again without new times; a session that could not
// be opened may open later. Neither is kept.
TEST_F(SettingsReaderTest, AFreshFileAndAnUnopenedSessionAreReadEveryTime) {
  const fs::path fresh = dir_.path() / "fresh.json";
  const fs::path unopened = dir_.path() / "unopened.json";
  spit(unopened, record(7, "vprot1:not-base64!"));
  wait_until_settled();
  spit(fresh, record(7));
  for (const auto& path : {fresh, unopened}) {
    SettingsReader reader;
    FileOpens opens(path);
    ASSERT_TRUE(opens.watching());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(reader.load(path)->ram, 7u) << path;
    EXPECT_EQ(opens.take(), 3u) << path;
  }
  // Once it has settled, the fresh file is kept.
  wait_until_settled();
  SettingsReader reader;
  FileOpens opens(fresh);
  for (int i = 0; i < 3; ++i) (void)reader.load(fresh);
  EXPECT_EQ(opens.take(), 1u);
}

// Leaves the process no free descriptor while it lives: every open fails with EMFILE, as in a
// moment when the launcher's threads have used them all up.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    // The lowest free descriptor: every one below it is in use.
    const int lowest = ::dup(2);
    ::close(lowest);
    rlimit none = saved_;
    none.rlim_cur = static_cast<rlim_t>(lowest);
    ::setrlimit(RLIMIT_NOFILE, &none);
  }
  ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  NoFreeDescriptors(const NoFreeDescriptors&) = delete;
  NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;
  bool holds() const {
    const int probe = ::dup(2);
    if (probe < 0) return errno == EMFILE;
    ::close(probe);
    return false;
  }

 private:
  rlimit saved_{};
};

// A settled file that cannot be opened for a moment gives no record to keep: meanwhile the reader
// serves the last one it read, and one that has none says why (never the defaults, which would
// read as signed out); once the file opens again it is read again.
TEST_F(SettingsReaderTest, AFileThatCannotBeOpenedForAMomentIsReadAgainAfterwards) {
  struct Case {
    std::string name;
    bool read_before;  // the reader has read the file once already
  };
  const std::vector<Case> cases = {
      {"a reader that has read the file", true},
      {"a reader that has not", false},
  };
  for (const Case& c : cases) {
    const fs::path path = dir_.path() / ("emfile-" + std::to_string(c.read_before) + ".json");
    spit(path, record(7, "veldoran.sid=s1"));
    wait_until_settled();
    SettingsReader reader;
    if (c.read_before) {
      EXPECT_EQ(reader.load(path)->session_cookie, "veldoran.sid=s1") << c.name;
      // Changed by another program: the next call reads it.
      ASSERT_TRUE(write_file_atomic(path, record(8, "veldoran.sid=s2")).has_value());
      wait_until_settled();
    }
    {
      NoFreeDescriptors exhausted;
      ASSERT_TRUE(exhausted.holds());
      const auto during = reader.load(path);
      if (c.read_before) {
        ASSERT_TRUE(during.has_value()) << c.name;
        EXPECT_EQ(during->ram, 7u) << c.name;
        EXPECT_EQ(during->session_cookie, "veldoran.sid=s1") << c.name;
      } else {
        ASSERT_FALSE(during.has_value()) << c.name;
        EXPECT_TRUE(during.error().display().starts_with(std::string(kSettingsNotReadText) + ": "))
            << during.error().display();
      }
    }
    const Settings after = reader.load(path).value();
    EXPECT_EQ(after.ram, c.read_before ? 8u : 7u) << c.name;
    EXPECT_EQ(after.session_cookie, c.read_before ? "veldoran.sid=s2" : "veldoran.sid=s1")
        << c.name;
    // What was read afterwards is kept as before.
    FileOpens opens(path);
    ASSERT_TRUE(opens.watching());
    EXPECT_EQ(reader.load(path), after) << c.name;
    EXPECT_EQ(opens.take(), 0u) << c.name;
  }
}

// The reader answers as `load_settings` does, for the path it is given each time.
TEST_F(SettingsReaderTest, FollowsTheGivenPath) {
  const fs::path a = dir_.path() / "a.json";
  const fs::path b = dir_.path() / "b.json";
  spit(a, record(6));
  spit(b, record(9));
  SettingsReader reader;
  EXPECT_EQ(reader.load(a)->ram, 6u);
  EXPECT_EQ(reader.load(b)->ram, 9u);
  EXPECT_EQ(reader.load(a), load_settings(a));
  EXPECT_EQ(reader.load(dir_.path() / "missing.json"), load_settings(dir_.path() / "m.json"));
}

}  // namespace
}  // namespace veldoran::core
