// "Удалить всё" and the keyring: the real `Uninstall --quiet` on a scratch home whose private
// session bus can start a real gnome-keyring-daemon on demand, as a desktop's bus does. The
// keyring is asked to forget the launcher's key where it kept it, and is never started only to
// learn that it holds nothing of ours.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "core/update/install_record.h"
#include "platform/child_process.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::slurp;
using testing::spit;
using testing::wait_until;

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// A player's home with the launcher installed, its own session bus, and gnome-keyring-daemon
// installed there: the bus starts it when a client asks for the Secret Service by name. Each
// start is noted, and the keyring opens with the player's password.
class KeyringHome {
 public:
  KeyringHome() {
    fs::create_directories(dir_.path() / "run");
    fs::permissions(dir_.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(dir_.path() / "tmp");
    spit(dir_.path() / "password", "player-password");
    spit(services_ / "org.freedesktop.secrets.service",
         "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sh -c 'echo $$ >>" +
             started_.string() + " && exec gnome-keyring-daemon --foreground " +
             "--components=secrets --unlock <" + (dir_.path() / "password").string() + "'\n");
    spit(dir_.path() / "bus.conf",
         "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:path=" +
             socket_.string() + "</listen><servicedir>" + services_.string() +
             "</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
             "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
             "</busconfig>\n");
    auto bus =
        platform::spawn_child({.program = "dbus-daemon",
                               .args = {"--config-file=" + (dir_.path() / "bus.conf").string(),
                                        "--nofork", "--nopidfile"},
                               .capture_output = false,
                               .search_path = true});
    if (bus) bus_.emplace(std::move(bus->process));
    bus_up_ = bus && wait_until([&] { return fs::exists(socket_); }, 10s);

    // Installed as an earlier build left it (a root with our markers); the record names it.
    spit(root_ / "current.json", R"({"version": "1.5.84"})");
    spit(root_ / "app-1.5.84" / "Veldoran", "program");
    fs::permissions(root_ / "app-1.5.84" / "Veldoran", static_cast<fs::perms>(0755));
    fs::create_symlink("app-1.5.84", root_ / "app-current");
    spit(root_ / std::string(kInstallRecordName),
         install_record_text({"app-1.5.84", "app-current", "current.json"}));
    spit(data_dir() / "settings.json", "{}");
  }

  ~KeyringHome() {
    stop_locked_keyring();
    stop_keyring();
    if (bus_) {
      ::kill(bus_->pid(), SIGKILL);
      bus_->wait();
    }
  }

  bool bus_up() const { return bus_up_; }
  const fs::path& home() const { return home_; }
  fs::path data_dir() const { return home_ / ".config" / "veldoran-launcher"; }
  fs::path key_folder() const { return dir_.path() / "local" / "veldoran"; }
  // How many times the bus started the keyring.
  int keyring_starts() const {
    if (!fs::exists(started_)) return 0;
    const std::string text = slurp(started_);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  bool keyring_running() const {
    auto owner = platform::run_and_capture(
        {.program = "dbus-send",
         .args = {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                  "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                  "string:org.freedesktop.secrets"},
         .search_path = true},
        {.timeout = 5s});
    return owner && owner->out.find("boolean true") != std::string::npos;
  }

  // Has the bus start the keyring, as a desktop session does when it begins.
  bool start_keyring() const {
    auto started = platform::run_and_capture(
        {.program = "dbus-send",
         .args = {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                  "/org/freedesktop/DBus", "org.freedesktop.DBus.StartServiceByName",
                  "string:org.freedesktop.secrets", "uint32:0"},
         .search_path = true},
        {.timeout = 30s});
    return started && started->exit_code == 0 && wait_until([&] { return keyring_running(); }, 10s);
  }

  // Ends the keyring the bus started, as a session that ends does.
  bool stop_keyring() {
    if (!fs::exists(started_)) return true;
    const std::string text = slurp(started_);
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      ::kill(static_cast<pid_t>(std::stol(text.substr(at, end - at))), SIGTERM);
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return wait_until([&] { return !keyring_running(); }, 10s);
  }

  // The keyring as a desktop that does not unlock it at login has it: a daemon of its own (not
  // the bus's, which unlocks) reading the keyring's file, which it loads locked.
  bool start_locked_keyring() {
    auto daemon = platform::spawn_child({.program = "gnome-keyring-daemon",
                                         .args = {"--foreground", "--components=secrets"},
                                         .capture_output = false,
                                         .search_path = true});
    if (!daemon) return false;
    locked_keyring_.emplace(std::move(daemon->process));
    return wait_until([&] { return keyring_running(); }, 10s);
  }

  void stop_locked_keyring() {
    if (!locked_keyring_) return;
    ::kill(locked_keyring_->pid(), SIGTERM);
    locked_keyring_->wait();
    locked_keyring_.reset();
  }

  // An item another program keeps in the default keyring under an attribute of the same name
  // and value as ours, with a schema of its own.
  bool store_foreign_item() const {
    static const SecretSchema other = {
        "org.example.Other",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    GError* error = nullptr;
    SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                      SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
      g_clear_error(&error);
      return false;
    }
    GHashTable* attributes =
        secret_attributes_build(&other, "purpose", "session-protection", nullptr);
    SecretValue* value = secret_value_new("not the launcher's", -1, "text/plain");
    const bool stored =
        secret_service_store_sync(service, &other, attributes, SECRET_COLLECTION_DEFAULT,
                                  "Another program", value, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    g_clear_error(&error);
    return stored;
  }

  // The launcher's items the keyring lists, locked or not, by their purpose alone.
  std::string items_kept() const {
    auto found = platform::run_and_capture(
        {.program = "dbus-send",
         .args = {"--session", "--print-reply", "--dest=org.freedesktop.secrets",
                  "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.SearchItems",
                  "dict:string:string:purpose,session-protection"},
         .search_path = true},
        {.timeout = 10s});
    return found && found->exit_code == 0 ? found->out : "";
  }

  // The seal program (an earlier run of the launcher sealing the saved login), with the keyring
  // or, `file_only`, with the key file alone: the protected text.
  std::string seal(const std::string& text, bool file_only) const {
    platform::SpawnSpec spec{.program = seal_program_, .args = {text}};
    if (file_only) spec.env = {{"VELDORAN_NO_SECRET_SERVICE", "1"}};
    auto sealed = platform::run_and_capture(spec, {.timeout = 30s});
    if (!sealed || sealed->exit_code != 0) return "";
    return sealed->out.substr(0, sealed->out.find('\n'));
  }

  // Whether a key the launcher could have (the keyring's or, `file_only`, the key file's alone)
  // still opens `sealed`.
  bool opens(const std::string& sealed, bool file_only) const {
    platform::SpawnSpec spec{.program = seal_program_, .args = {"--open", sealed}};
    if (file_only) spec.env = {{"VELDORAN_NO_SECRET_SERVICE", "1"}};
    auto opened = platform::run_and_capture(spec, {.timeout = 30s});
    return opened && opened->exit_code == 0;
  }

  // "Удалить всё" without a window, run from the install root; what it said on standard error
  // is kept in `said`.
  std::optional<int> uninstall_everything(std::string* said = nullptr) const {
    auto run = platform::run_and_capture(
        {.program = fs::path(VELDORAN_BINARY_DIR) / "updater" / "Uninstall",
         .args = {"--quiet"},
         .working_dir = root_},
        {.timeout = 60s});
    if (!run) return std::nullopt;
    if (said) *said = run->err;
    return run->exit_code;
  }

 private:
  testing::TempDir dir_;
  fs::path home_ = dir_.path() / "home";
  fs::path root_ = dir_.path() / "local" / "Veldoran";
  fs::path socket_ = dir_.path() / "bus";
  fs::path services_ = dir_.path() / "services";
  fs::path started_ = dir_.path() / "keyring-started";
  fs::path seal_program_ = fs::path(VELDORAN_BINARY_DIR) / "tests" / "fakes" / "veldoran-seal";
  ScopedEnv bus_address_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_.string()};
  ScopedEnv home_env_{"HOME", home_.string()};
  ScopedEnv data_home_{"XDG_DATA_HOME", (home_ / ".local" / "share").string()};
  ScopedEnv config_home_{"XDG_CONFIG_HOME", (home_ / ".config").string()};
  ScopedEnv appdata_{"APPDATA", (home_ / ".config").string()};
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_.path() / "run").string()};
  ScopedEnv local_{"LOCALAPPDATA", (dir_.path() / "local").string()};
  ScopedEnv tmp_{"TMPDIR", (dir_.path() / "tmp").string()};
  ScopedEnv program_data_{"ProgramData", std::nullopt};
  ScopedEnv profile_{"USERPROFILE", std::nullopt};
  ScopedEnv service_{"VELDORAN_NO_SECRET_SERVICE", std::nullopt};
  std::optional<platform::ChildProcess> bus_;
  std::optional<platform::ChildProcess> locked_keyring_;
  bool bus_up_ = false;
};

TEST(UninstallKeyring, TheKeyIsForgottenWhereItWasKeptAndNoKeyringIsStartedForNothing) {
  struct Case {
    const char* name;
    // The saved login was sealed under the keyring's key, not the key file's.
    bool keyring_kept_key;
    // The keyring runs when the removal starts.
    bool keyring_runs;
    // The key was kept by a build that left no note of it.
    bool no_note;
  };
  const Case cases[] = {
      {"key file, no keyring running", false, false, false},
      {"kept in the keyring, which is not running now", true, false, false},
      {"kept in the running keyring", true, true, false},
      {"kept in the running keyring by an earlier build", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyringHome home;
    ASSERT_TRUE(home.bus_up());
    if (c.keyring_kept_key) {
      ASSERT_TRUE(home.start_keyring());
    }
    const std::string sealed = home.seal("veldoran.sid=saved", !c.keyring_kept_key);
    ASSERT_FALSE(sealed.empty());
    ASSERT_TRUE(home.opens(sealed, !c.keyring_kept_key));
    const fs::path note = home.key_folder() / ".protect-key-in-keyring";
    if (c.keyring_kept_key) {
      EXPECT_EQ(home.keyring_starts(), 1);
      EXPECT_FALSE(present(home.key_folder() / ".protect-key"));
      EXPECT_TRUE(present(note)) << "the keyring's keeping the key is noted";
      if (c.no_note) fs::remove(note);
      if (!c.keyring_runs) {
        ASSERT_TRUE(home.stop_keyring());
      }
    } else {
      EXPECT_TRUE(present(home.key_folder() / ".protect-key"));
      EXPECT_FALSE(present(note));
    }
    const int starts_before = home.keyring_starts();
    ASSERT_EQ(home.keyring_running(), c.keyring_runs);

    EXPECT_EQ(home.uninstall_everything(), 0);
    EXPECT_FALSE(present(home.data_dir()));
    EXPECT_FALSE(present(home.key_folder())) << "the key file, the note and their folder go";
    if (!c.keyring_kept_key) {
      EXPECT_EQ(home.keyring_starts(), 0) << "a keyring that never held the key was started";
      EXPECT_FALSE(home.keyring_running());
      EXPECT_FALSE(present(home.home() / ".local" / "share" / "keyrings"));
    } else {
      // Started again only where it was not running, to forget what it keeps.
      EXPECT_EQ(home.keyring_starts(), starts_before + (c.keyring_runs ? 0 : 1));
    }
    EXPECT_FALSE(home.opens(sealed, !c.keyring_kept_key)) << "the saved login can still be opened";
  }
}

// The everyday desktop: the login keyring not unlocked at login, so its daemon loaded the file
// locked and shows our item's attributes only hashed. A removal without a window asks for no
// unlock: the key stays, standard error says so, and the note stays for a later removal.
TEST(UninstallKeyring, AKeyInAKeyringLoadedLockedIsFoundAndItsNoteKept) {
  KeyringHome home;
  ASSERT_TRUE(home.bus_up());
  ASSERT_TRUE(home.start_keyring());
  const std::string sealed = home.seal("veldoran.sid=saved", false);
  ASSERT_FALSE(sealed.empty());
  const fs::path note = home.key_folder() / ".protect-key-in-keyring";
  ASSERT_TRUE(present(note));
  ASSERT_TRUE(home.stop_keyring());
  ASSERT_TRUE(home.start_locked_keyring());
  ASSERT_NE(home.items_kept().find("/collection/login/"), std::string::npos);

  std::string said;
  EXPECT_EQ(home.uninstall_everything(&said), 0);
  EXPECT_FALSE(present(home.data_dir()));
  EXPECT_NE(home.items_kept().find("/collection/login/"), std::string::npos)
      << "the item went without an unlock";
  EXPECT_TRUE(present(note)) << "the note went while the key stays";
  EXPECT_NE(said.find("Ключ лаунчера остался в связке ключей: она заблокирована"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("«Veldoran launcher session protection»"), std::string::npos) << said;
  EXPECT_TRUE(home.keyring_running()) << "the keyring's daemon ended";
}

// Another program's item that shares our attribute's name and value, under a schema of its own:
// the removal's search by that attribute finds it too, but it is not ours to delete.
TEST(UninstallKeyring, AnotherProgramsItemOfTheSamePurposeStays) {
  KeyringHome home;
  ASSERT_TRUE(home.bus_up());
  ASSERT_TRUE(home.start_keyring());
  ASSERT_TRUE(home.store_foreign_item());
  ASSERT_FALSE(home.seal("veldoran.sid=saved", false).empty());
  const auto items = [&] {
    const std::string listed = home.items_kept();
    std::size_t count = 0;
    for (auto at = listed.find("/collection/login/"); at != std::string::npos;
         at = listed.find("/collection/login/", at + 1)) {
      ++count;
    }
    return count;
  };
  ASSERT_EQ(items(), 2u) << "the launcher's key beside the other program's item";

  EXPECT_EQ(home.uninstall_everything(), 0);
  EXPECT_EQ(items(), 1u) << "the removal took the other program's item, or left ours";
  EXPECT_FALSE(present(home.key_folder())) << "the note stayed with nothing of ours left";
}

}  // namespace
}  // namespace veldoran::core::update
