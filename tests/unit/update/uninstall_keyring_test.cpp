// "Удалить всё" and the keyring: the real `Uninstall --quiet` on a scratch home whose private
// session bus can start a real gnome-keyring-daemon on demand, as a desktop's bus does. The
// keyring is asked to forget the launcher's key where it kept it, and is never started only to
// learn that it holds nothing of ours.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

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

// Another program's side of the Secret Service, spoken without libsecret (which always writes a
// schema's name) over a connection of its own to the home's bus: items of our purpose stored as
// that program stores them, and every item of our purpose listed as the keyring shows it.
//
// gnome-keyring 42 keeps an item's schema's name in its file only as one of a few types: once it
// reads the file again, an item stored without a name shows the generic one. It reads the file
// again when the file changed in a later second than its own last write, so an item without a
// name is written in the same second as another write, and shows without one until the keyring's
// next write in a later second.
class OtherProgram {
 public:
  OtherProgram() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    bus_ = g_dbus_connection_new_for_address_sync(
        address ? address : "",
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~OtherProgram() {
    if (!bus_) return;
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;

  // Stores `secret` in the default keyring with our purpose and, when given, `schema` as its
  // schema's name; without one the item carries none. An unlocked item of that label goes first.
  bool store(const std::string& label, const std::string& secret,
             const std::optional<std::string>& schema) {
    std::map<std::string, std::string> attributes = {{"purpose", "session-protection"}};
    std::optional<std::string> scratch;
    if (schema) {
      attributes["xdg:schema"] = *schema;
    } else {
      const auto now = std::chrono::system_clock::now().time_since_epoch();
      std::this_thread::sleep_for(std::chrono::seconds(1) + 20ms -
                                  (now - std::chrono::floor<std::chrono::seconds>(now)));
      scratch = create("scratch", "scratch", {{"scratch", "1"}});
    }
    for (const Item& item : items()) {
      if (!item.locked && item.label == label) remove(item.path);
    }
    const bool stored = create(label, secret, attributes).has_value();
    if (scratch) remove(*scratch);
    return stored;
  }

  struct Item {
    std::string path;
    bool locked = true;
    std::string label;
    // The schema's name the keyring shows, when it shows one.
    std::optional<std::string> schema;
    // What it keeps, when the keyring hands it out (not while locked).
    std::optional<std::string> secret;
  };
  // Every item of our purpose anywhere in the keyring, locked or not.
  std::vector<Item> items() {
    std::vector<Item> found;
    if (!open_session()) return found;
    GVariant* reply =
        call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
             g_variant_new("(@a{ss})", dictionary({{"purpose", "session-protection"}})));
    if (!reply) return found;
    for (int list = 0; list < 2; ++list) {
      GVariant* paths = g_variant_get_child_value(reply, list);
      for (gsize i = 0; i < g_variant_n_children(paths); ++i) {
        const gchar* path = nullptr;
        g_variant_get_child(paths, i, "&o", &path);
        found.push_back(item(path));
      }
      g_variant_unref(paths);
    }
    g_variant_unref(reply);
    return found;
  }

 private:
  static GVariant* bytes(const std::string& text) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
  }

  static GVariant* dictionary(const std::map<std::string, std::string>& entries) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [name, value] : entries) {
      g_variant_builder_add(&builder, "{ss}", name.c_str(), value.c_str());
    }
    return g_variant_builder_end(&builder);
  }

  GVariant* call(const std::string& path, const char* interface, const char* method,
                 GVariant* args) {
    if (!bus_) {
      g_variant_unref(g_variant_ref_sink(args));
      return nullptr;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", path.c_str(),
                                                  interface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    g_clear_error(&error);
    return reply;
  }

  bool open_session() {
    if (!session_.empty()) return true;
    GVariant* reply = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                           "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")));
    if (!reply) return false;
    const gchar* path = nullptr;
    g_variant_get(reply, "(v&o)", nullptr, &path);
    session_ = path;
    g_variant_unref(reply);
    return true;
  }

  // The new item's path.
  std::optional<std::string> create(const std::string& label, const std::string& secret,
                                    const std::map<std::string, std::string>& attributes) {
    if (!open_session()) return std::nullopt;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                          g_variant_new_string(label.c_str()));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                          dictionary(attributes));
    GVariant* value =
        g_variant_new("(o@ay@ays)", session_.c_str(), bytes(""), bytes(secret), "text/plain");
    GVariant* reply =
        call("/org/freedesktop/secrets/aliases/default", "org.freedesktop.Secret.Collection",
             "CreateItem",
             g_variant_new("(@a{sv}@(oayays)b)", g_variant_builder_end(&properties), value, FALSE));
    if (!reply) return std::nullopt;
    const gchar* path = nullptr;
    const gchar* prompt = nullptr;
    g_variant_get(reply, "(&o&o)", &path, &prompt);
    std::optional<std::string> created;
    if (std::string_view(prompt) == "/") created = path;
    g_variant_unref(reply);
    return created;
  }

  void remove(const std::string& path) {
    if (GVariant* reply = call(path, "org.freedesktop.Secret.Item", "Delete", nullptr)) {
      g_variant_unref(reply);
    }
  }

  Item item(const std::string& path) {
    Item item{.path = path};
    if (GVariant* reply = call(path, "org.freedesktop.DBus.Properties", "GetAll",
                               g_variant_new("(s)", "org.freedesktop.Secret.Item"))) {
      GVariant* properties = g_variant_get_child_value(reply, 0);
      gboolean locked = TRUE;
      g_variant_lookup(properties, "Locked", "b", &locked);
      item.locked = locked;
      const gchar* label = nullptr;
      if (g_variant_lookup(properties, "Label", "&s", &label)) item.label = label;
      if (GVariant* attributes =
              g_variant_lookup_value(properties, "Attributes", G_VARIANT_TYPE("a{ss}"))) {
        const gchar* schema = nullptr;
        if (g_variant_lookup(attributes, "xdg:schema", "&s", &schema)) item.schema = schema;
        g_variant_unref(attributes);
      }
      g_variant_unref(properties);
      g_variant_unref(reply);
    }
    if (GVariant* reply = call(path, "org.freedesktop.Secret.Item", "GetSecret",
                               g_variant_new("(o)", session_.c_str()))) {
      GVariant* value = nullptr;
      g_variant_get(reply, "((o@ay@ays))", nullptr, nullptr, &value, nullptr);
      gsize length = 0;
      const auto* data =
          static_cast<const char*>(g_variant_get_fixed_array(value, &length, sizeof(guchar)));
      item.secret = std::string(data, length);
      g_variant_unref(value);
      g_variant_unref(reply);
    }
    return item;
  }

  GDBusConnection* bus_ = nullptr;
  std::string session_;
};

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

    install();
  }

  // Installed as an earlier build left it (a root with our markers); the record names it.
  void install() const {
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

constexpr const char* kOurSchema = "net.veldoran.Launcher.Key";

// What the keyring shows unlocked with our schema's name: the launcher's keys.
std::size_t ours_shown(const std::vector<OtherProgram::Item>& items) {
  return std::count_if(items.begin(), items.end(), [](const OtherProgram::Item& item) {
    return !item.locked && item.schema == kOurSchema;
  });
}

// Whether the other program's item is there as it stored it.
bool kept_whole(const std::vector<OtherProgram::Item>& items, const std::string& label,
                const std::string& secret) {
  return std::any_of(items.begin(), items.end(), [&](const OtherProgram::Item& item) {
    return !item.locked && item.label == label && item.secret == secret;
  });
}

// Another program's item of our purpose, stored before the launcher first kept its key: without
// a schema's name (a program that speaks the Secret Service without libsecret's schemas), or with
// one of its own. Its secret reads as a key. The launcher keeps a key of its own beside it, and
// "Удалить всё" takes only that, whether the keyring is unlocked or was loaded locked by a new
// daemon (where every item shows only hashed attributes until it is unlocked).
TEST(UninstallKeyring, AnotherProgramsItemOfTheSamePurposeIsNeverTakenForTheKey) {
  const std::string secret(64, 'a');
  struct Case {
    const char* name;
    std::optional<std::string> schema;
    bool loaded_locked;
  };
  const Case cases[] = {
      {"no schema name, unlocked keyring", std::nullopt, false},
      {"a schema of its own, unlocked keyring", "org.example.Other", false},
      {"no schema name, keyring loaded locked", std::nullopt, true},
      {"a schema of its own, keyring loaded locked", "org.example.Other", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyringHome home;
    ASSERT_TRUE(home.bus_up());
    ASSERT_TRUE(home.start_keyring());
    {
      OtherProgram other;
      ASSERT_TRUE(other.store("Another program", secret, c.schema));
      const auto before = other.items();
      ASSERT_EQ(before.size(), 1u);
      EXPECT_EQ(before[0].schema, c.schema) << "the other item's schema's name as stored";
    }
    const std::string sealed = home.seal("veldoran.sid=saved", false);
    ASSERT_FALSE(sealed.empty());
    {
      OtherProgram other;
      const auto items = other.items();
      EXPECT_EQ(items.size(), 2u);
      EXPECT_EQ(ours_shown(items), 1u) << "the launcher kept no key of its own";
      EXPECT_TRUE(kept_whole(items, "Another program", secret));
    }
    EXPECT_TRUE(present(home.key_folder() / ".protect-key-in-keyring"));

    if (c.loaded_locked) {
      ASSERT_TRUE(home.stop_keyring());
      ASSERT_TRUE(home.start_locked_keyring());
      std::string said;
      EXPECT_EQ(home.uninstall_everything(&said), 0);
      EXPECT_NE(said.find("Ключ лаунчера остался в связке ключей: она заблокирована"),
                std::string::npos)
          << said;
      {
        OtherProgram other;
        const auto items = other.items();
        EXPECT_EQ(items.size(), 2u) << "an item went from a keyring that was never unlocked";
        EXPECT_TRUE(std::all_of(items.begin(), items.end(),
                                [](const OtherProgram::Item& item) { return item.locked; }));
      }
      // The player's next session unlocks the keyring at login, and the launcher is installed
      // again.
      home.stop_locked_keyring();
      ASSERT_TRUE(home.start_keyring());
      EXPECT_TRUE(home.opens(sealed, false)) << "the launcher's key did not outlast the reload";
      home.install();
    } else {
      // Stored again: the launcher's own write has the keyring read its file, which gives an
      // item without a schema's name the generic one (see `OtherProgram`).
      OtherProgram other;
      ASSERT_TRUE(other.store("Another program", secret, c.schema));
      const auto items = other.items();
      EXPECT_TRUE(std::any_of(items.begin(), items.end(), [&](const OtherProgram::Item& item) {
        return item.label == "Another program" && item.schema == c.schema;
      })) << "the other item's schema's name as stored";
    }

    std::string said;
    EXPECT_EQ(home.uninstall_everything(&said), 0);
    EXPECT_EQ(said, "");
    OtherProgram other;
    const auto items = other.items();
    EXPECT_EQ(items.size(), 1u);
    EXPECT_EQ(ours_shown(items), 0u) << "the launcher's key stayed";
    EXPECT_TRUE(kept_whole(items, "Another program", secret))
        << "the removal took the other program's item";
    EXPECT_FALSE(present(home.key_folder())) << "the note stayed with nothing of ours left";
  }
}

}  // namespace
}  // namespace veldoran::core::update
