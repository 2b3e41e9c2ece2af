// The stored session against a real Secret Service: gnome-keyring-daemon on a private bus of
// the test's own. Stopping the daemon (SIGSTOP) stalls every request the way a keyring
// waiting for its unlock prompt does.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/settings/settings.h"
#include "platform/child_process.h"
#include "platform/protect.h"
#include "tests/unit/test_support.h"

namespace veldoran::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::wait_until;

// A started helper and its whole process group, killed and reaped when the test ends.
struct Helper {
  std::optional<platform::ChildProcess> process;
  ~Helper() {
    if (!process) return;
    ::kill(-process->pid(), SIGKILL);
    process->wait();
  }
  void signal_group(int sig) const { ::kill(-process->pid(), sig); }
};

class PrivateKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "run");
    fs::permissions(dir_.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_TRUE(start(bus_, {.program = "dbus-daemon",
                             .args = {"--session", "--address=unix:path=" + socket_.string(),
                                      "--nofork", "--nopidfile"},
                             .capture_output = false,
                             .search_path = true}));
    ASSERT_TRUE(wait_until([&] { return fs::exists(socket_); }, 10s));
    // An unlocked login keyring, made with this password on the first start.
    ASSERT_TRUE(start(keyring_, {.program = "/bin/sh",
                                 .args = {"-c",
                                          "printf test-password | exec gnome-keyring-daemon "
                                          "--foreground --components=secrets --unlock"},
                                 .capture_output = false}));
    ASSERT_TRUE(wait_until(
        [] {
          auto owner = platform::run_and_capture(
              {.program = "dbus-send",
               .args = {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                        "string:org.freedesktop.secrets"},
               .search_path = true},
              {.timeout = 5s});
          return owner && owner->out.find("boolean true") != std::string::npos;
        },
        10s));
  }

  static bool start(Helper& helper, const platform::SpawnSpec& spec) {
    auto spawned = platform::spawn_child(spec);
    if (!spawned) return false;
    helper.process.emplace(std::move(spawned->process));
    return true;
  }

  std::string stored_cookie() const {
    return nlohmann::json::parse(testing::slurp(settings_))["sessionCookie"].get<std::string>();
  }

  testing::TempDir dir_;
  fs::path socket_ = dir_.path() / "bus";
  fs::path settings_ = dir_.path() / "data" / "settings.json";
  ScopedEnv bus_address_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_.string()};
  ScopedEnv home_{"HOME", (dir_.path() / "home").string()};
  ScopedEnv data_home_{"XDG_DATA_HOME", (dir_.path() / "home" / "data").string()};
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_.path() / "run").string()};
  ScopedEnv local_{"LOCALAPPDATA", (dir_.path() / "local").string()};
  ScopedEnv service_{"VELDORAN_NO_SECRET_SERVICE", std::nullopt};
  Helper bus_;
  Helper keyring_;
};

TEST_F(PrivateKeyring, AStalledKeyringKeepsTheStoredSessionAndItsKeyIsTakenWhenItAnswers) {
  // An earlier run of the launcher sealed the session under the keyring's key.
  auto sealed = platform::run_and_capture(
      {.program = std::string(VELDORAN_BINARY_DIR) + "/tests/fakes/veldoran-seal",
       .args = {"veldoran.sid=kept"}},
      {.timeout = 30s});
  ASSERT_TRUE(sealed);
  ASSERT_EQ(sealed->exit_code, 0) << sealed->err;
  const std::string stored = sealed->out.substr(0, sealed->out.find('\n'));
  ASSERT_TRUE(platform::is_protected(stored));
  ASSERT_FALSE(fs::exists(dir_.path() / "local" / "veldoran" / ".protect-key"))
      << "sealed under the key file, not the keyring's key";
  testing::spit(settings_, nlohmann::json{{"username", "Steve"}, {"sessionCookie", stored}}.dump());

  keyring_.signal_group(SIGSTOP);
  const auto start = std::chrono::steady_clock::now();
  auto saved = update_settings(settings_, [](Settings& s) {
    s.ram = 8;
    return true;
  });
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_TRUE(saved);
  // Signed out for now, but the file keeps the session as it was.
  EXPECT_EQ(saved->session_cookie, "");
  EXPECT_EQ(stored_cookie(), stored);
  EXPECT_EQ(load_settings(settings_).ram, 8u);

  // The keyring answers again: the key is taken up and the session opens.
  keyring_.signal_group(SIGCONT);
  EXPECT_TRUE(wait_until(
      [&] { return load_settings(settings_).session_cookie == "veldoran.sid=kept"; }, 20s));
  EXPECT_EQ(stored_cookie(), stored);
}

}  // namespace
}  // namespace veldoran::core
