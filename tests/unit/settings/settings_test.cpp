#include "core/settings/settings.h"

#include <fmt/format.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/protect.h"
#include "tests/unit/failing_opens.h"
#include "tests/unit/log_capture.h"
#include "tests/unit/test_support.h"

namespace veldoran::core {

// Readable failure output.
void PrintTo(const Settings& s, std::ostream* os) {
  *os << "Settings{username=" << s.username << " ram=" << s.ram << " selectionId=" << s.selection_id
      << " serverId=" << s.server_id.value_or("<null>") << " apiUrl=" << s.api_url
      << " cookie=" << s.session_cookie << " version=" << s.custom_launch.version
      << " mcRoot=" << s.mc_root << " notifications=" << s.notifications_enabled << "/"
      << s.notifications_prompt_done << "/" << s.notifications_schema << "}";
}

namespace {

using veldoran::testing::entry_count;
using veldoran::testing::file_mode;
using veldoran::testing::ScopedEnv;
using veldoran::testing::slurp;
using veldoran::testing::spit;
using veldoran::testing::TempDir;

constexpr const char* kSchema = "1.5.53-native-design";

// The defaults as the schema step writes them.
constexpr const char* kDefaultsFile = R"({
  "username": "",
  "ram": 4,
  "selectionId": "custom",
  "serverId": null,
  "apiUrl": "https://veldoran.net",
  "sessionCookie": "",
  "customLaunch": {
    "version": "1.20.4",
    "username": ""
  },
  "mcRoot": "",
  "mcRootSetupDone": false,
  "notificationsEnabled": true,
  "notificationsPromptDone": false,
  "notificationsSchema": "1.5.53-native-design",
  "skippedUpdateVersion": "",
  "perfOptimizeDeclined": [],
  "perfOptimizeApplied": [],
  "mediaModeEnabled": false,
  "mediaProfile": "",
  "obsPath": ""
})";

class SettingsTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv local{"LOCALAPPDATA", (dir.path() / "local").string()};
  ScopedEnv no_service{"VELDORAN_NO_SECRET_SERVICE", "1"};
  std::filesystem::path path = dir.path() / "data" / "settings.json";

  // A complete, valid file with the schema mark, with `patch` merged over it.
  std::string file_with(const nlohmann::json& patch) {
    nlohmann::json base = nlohmann::json::parse(kDefaultsFile);
    base["selectionId"] = "srv-1";
    base["ram"] = 6;
    // `file_with({})` passes null, which a merge patch would take for the whole new value.
    if (!patch.is_null()) base.merge_patch(patch);
    return base.dump();
  }
};

Settings schema_defaults() {
  Settings s = settings_defaults();
  s.notifications_schema = kSchema;
  return s;
}

TEST_F(SettingsTest, MissingFileGivesFreshDefaultsAndCreatesNothing) {
  Settings s = load_settings(path);
  EXPECT_EQ(s, schema_defaults());
  EXPECT_EQ(s.selection_id, "custom");
  EXPECT_TRUE(s.notifications_enabled);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

TEST_F(SettingsTest, FirstSaveOfANewInstallSurvivesTheNextLoad) {
  // The notifications schema step must not undo the player's first choice.
  auto saved = update_settings(path, [](Settings& s) {
    s.notifications_enabled = false;
    s.notifications_prompt_done = true;
    return true;
  });
  ASSERT_TRUE(saved);
  Settings s = load_settings(path);
  EXPECT_FALSE(s.notifications_enabled);
  EXPECT_TRUE(s.notifications_prompt_done);
}

TEST_F(SettingsTest, FirstSaveCreatesFolderAndWritesPrettyFileWithPrivateMode) {
  ASSERT_TRUE(write_settings(schema_defaults(), path));
  EXPECT_EQ(slurp(path), kDefaultsFile);
  EXPECT_EQ(file_mode(path), 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(entry_count(path.parent_path()), 1);
}

TEST_F(SettingsTest, UnparsableFilesGiveDefaultsAndAreRewritten) {
  const std::string valid = file_with({});
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"empty file", ""},
      {"half-written", valid.substr(0, valid.size() / 2)},
      {"byte-order mark", "\xEF\xBB\xBF" + valid},
      {"trailing text", valid + " x"},
      {"second document", valid + "{}"},
      {"text after a NUL byte", valid + std::string("\0<html>", 7)},
      {"NUL byte alone after the record", valid + std::string(1, '\0')},
      {"not an object", "[]"},
      {"ram as string", file_with({{"ram", "8"}})},
      {"ram negative", R"({"ram": -1})"},
      {"ram minus zero", R"({"ram": -0})"},
      {"ram fraction", R"({"ram": 8.5})"},
      {"ram whole float", R"({"ram": 8.0})"},
      {"ram exponent", R"({"ram": 8e0})"},
      {"ram too big", R"({"ram": 4294967296})"},
      {"null boolean", R"({"notificationsSchema": "1.5.53-native-design",
                            "notificationsEnabled": null})"},
      {"null text", R"({"username": null})"},
      {"serverId number", R"({"serverId": 5})"},
      {"list with number", R"({"perfOptimizeDeclined": ["a", 1]})"},
      {"list as text", R"({"perfOptimizeApplied": "a"})"},
      {"customLaunch null", R"({"customLaunch": null})"},
      {"customLaunch bad version", R"({"customLaunch": {"version": 20}})"},
      {"duplicate key", R"({"username": "a", "ram": 4, "username": "b"})"},
      {"duplicate inside customLaunch",
       R"({"customLaunch": {"version": "1.20.1", "version": "1.20.4"}})"},
      {"boolean as text", R"({"mediaModeEnabled": "true"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    spit(path, c.text);
    Settings s = load_settings(path);
    EXPECT_EQ(s, schema_defaults());
    EXPECT_EQ(slurp(path), kDefaultsFile);
  }
}

TEST_F(SettingsTest, LenientWhereTheFormatAllows) {
  // Unknown keys (also repeated ones) are skipped, whatever their value; JSON white space may
  // surround the object; serverId may be null.
  spit(path, std::string("\n\t ") +
                 R"({"future": {"a": 1, "a": 2}, "future": [1, 2], "serverId": null,
                     "ram": 4294967295, "notificationsSchema": "1.5.53-native-design",
                     "customLaunch": {"version": "1.8.9", "extra": null, "extra": 1}})" +
                 " \r\n");
  Settings s = load_settings(path);
  EXPECT_EQ(s.server_id, std::nullopt);
  EXPECT_EQ(s.ram, 32u);
  EXPECT_EQ(s.custom_launch.version, "1.8.9");
  EXPECT_EQ(s.custom_launch.username, "");
}

TEST_F(SettingsTest, MissingKeysTakeTheirOwnValuesNotTheFreshOnes) {
  spit(path, R"({"notificationsSchema": "1.5.53-native-design", "customLaunch": {}})");
  const std::string before = slurp(path);
  Settings s = load_settings(path);
  EXPECT_EQ(s.selection_id, "");
  EXPECT_FALSE(s.notifications_enabled);
  EXPECT_EQ(s.api_url, "https://veldoran.net");
  EXPECT_EQ(s.ram, 4u);
  EXPECT_EQ(s.custom_launch.version, "1.20.4");
  EXPECT_EQ(s.server_id, std::nullopt);
  // With the schema mark present nothing is rewritten.
  EXPECT_EQ(slurp(path), before);
}

TEST_F(SettingsTest, OlderFileGetsTheNotificationsSchemaStep) {
  spit(path, R"({"username": "Стив", "notificationsEnabled": false,
                 "notificationsPromptDone": true, "selectionId": "srv"})");
  Settings s = load_settings(path);
  EXPECT_TRUE(s.notifications_enabled);
  EXPECT_FALSE(s.notifications_prompt_done);
  EXPECT_EQ(s.notifications_schema, kSchema);
  EXPECT_EQ(s.username, "Стив");
  auto written = nlohmann::json::parse(slurp(path));
  EXPECT_EQ(written["notificationsSchema"], kSchema);
  EXPECT_EQ(written["selectionId"], "srv");
  // Cyrillic is written as plain UTF-8.
  EXPECT_NE(slurp(path).find("\"username\": \"Стив\""), std::string::npos);
}

TEST_F(SettingsTest, RamIsClampedOnLoadAndSave) {
  for (auto [stored, loaded] : {std::pair{0u, 1u}, {1u, 1u}, {32u, 32u}, {48u, 32u}}) {
    spit(path, file_with({{"ram", stored}}));
    EXPECT_EQ(load_settings(path).ram, loaded) << stored;
  }
  Settings s = schema_defaults();
  s.ram = 0;
  ASSERT_TRUE(write_settings(s, path));
  EXPECT_EQ(nlohmann::json::parse(slurp(path))["ram"], 1);
}

TEST_F(SettingsTest, NonUtf8FileGivesDefaultsAndIsLeftAlone) {
  const std::string bytes = "{\"username\": \"\xff\xfe\"}";
  spit(path, bytes);
  EXPECT_EQ(load_settings(path), schema_defaults());
  EXPECT_EQ(slurp(path), bytes);
}

TEST_F(SettingsTest, UnreadablePathGivesDefaultsAndWriteFailsAsIo) {
  std::filesystem::create_directories(path);  // a folder where the file should be
  EXPECT_EQ(load_settings(path), schema_defaults());
  auto written = write_settings(schema_defaults(), path);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), CoreError::Kind::Io);
  EXPECT_TRUE(written.error().display().starts_with("io: "));
}

// A settings file there whose read failed for a cause that may pass (a disk's I/O error, a
// moment without descriptors or memory) leaves the player's record unknown: no save may
// replace it, and the error says why in the player's words.
TEST_F(SettingsTest, AFileWhoseReadMayGoThroughNextTimeIsNeverSavedOver) {
  spit(path, file_with({{"username", "alex"}, {"ram", 12}}));
  const auto before = veldoran::testing::tree_snapshot(path.parent_path());
  for (const int error : {EIO, EMFILE, ENFILE, ENOMEM}) {
    SCOPED_TRACE(std::strerror(error));
    veldoran::testing::LogCapture log;
    veldoran::testing::FailingOpens failing(path, error);
    const auto saved = update_settings(path, [](Settings& s) {
      s.username = "bob";
      return true;
    });
    EXPECT_EQ(failing.left(), 0) << "the file was not opened";
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().display(), "Настройки не сохранены: не удалось прочитать " +
                                           path.string() + " (" + std::strerror(error) + ")");
    EXPECT_EQ(veldoran::testing::tree_snapshot(path.parent_path()), before);
    EXPECT_TRUE(log.messages_at(spdlog::level::warn).empty());
  }
  EXPECT_EQ(load_settings(path).username, "alex");
}

// A request to the site reads the record as the session check does: a fault that passes within
// the check's wait (the first opens, or the first moments after the start) is read through, by
// several readers at once too; one that lasts is the read's own error, never the defaults with
// their default site and no session. Nothing is written either way.
TEST_F(SettingsTest, TheSiteReadWaitsOutAPassingFaultAndNeverAnswersTheDefaults) {
  using std::chrono::milliseconds;
  spit(path, file_with({{"username", "alex"},
                        {"apiUrl", "https://www.veldoran.net"},
                        {"sessionCookie", "veldoran.sid=abc"}}));
  const std::string before = slurp(path);
  struct Case {
    const char* what;
    int error;
    int opens;           // the first opens that fail, or
    milliseconds until;  // every open until then
    bool passes;         // within the wait
  };
  const Case cases[] = {
      {"one I/O error", EIO, 1, {}, true},
      {"three refusals", EACCES, 3, {}, true},
      {"no descriptors for 150 ms", EMFILE, 0, milliseconds(150), true},
      {"I/O errors for 250 ms", EIO, 0, milliseconds(250), true},
      {"four I/O errors", EIO, 4, {}, false},
      {"refused for 2 s", EACCES, 0, milliseconds(2000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    constexpr int kReaders = 3;
    std::vector<Result<Settings>> read(kReaders);
    {
      // Three readers at once: a count shared among them fails none of them more than it fails one.
      std::optional<veldoran::testing::FailingOpens> failing;
      if (c.opens > 0) {
        failing.emplace(path, c.error, c.passes ? c.opens : c.opens * kReaders);
      } else {
        failing.emplace(path, c.error, c.until);
      }
      std::vector<std::thread> readers;
      for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&, i] { read[i] = load_settings_for_site(path); });
      }
      for (auto& reader : readers) reader.join();
    }
    for (const auto& one : read) {
      if (c.passes) {
        ASSERT_TRUE(one) << one.error().display();
        EXPECT_EQ(one->username, "alex");
        EXPECT_EQ(one->api_url, "https://www.veldoran.net");
        EXPECT_EQ(one->session_cookie, "veldoran.sid=abc");
      } else {
        ASSERT_FALSE(one);
        EXPECT_EQ(one.error().display(), "Настройки не прочитаны: не удалось прочитать " +
                                             path.string() + " (" + std::strerror(c.error) + ")");
      }
    }
    EXPECT_EQ(slurp(path), before);
  }
}

// A file that stays unreadable is told once, however often it is asked for (a session check every
// few seconds, a poll every two), again when the cause changes, and once when it reads again.
TEST_F(SettingsTest, AFileThatStaysUnreadableIsLoggedOncePerChange) {
  spit(path, file_with({{"username", "alex"}}));
  veldoran::testing::LogCapture log;
  const auto read_times = [&](int times) {
    for (int i = 0; i < times; ++i) (void)load_settings_for_site(path);
  };
  {
    veldoran::testing::FailingOpens failing(path, EIO, 1000);
    read_times(4);
  }
  {
    veldoran::testing::FailingOpens failing(path, EACCES, 1000);
    read_times(3);
  }
  read_times(3);
  {
    veldoran::testing::FailingOpens failing(path, EIO, 1000);
    read_times(2);
  }
  const auto warned = log.messages_at(spdlog::level::warn);
  ASSERT_EQ(warned.size(), 3u) << ::testing::PrintToString(warned);
  const std::vector<std::pair<std::string, int>> causes = {
      {warned[0], EIO}, {warned[1], EACCES}, {warned[2], EIO}};
  for (const auto& [line, cause] : causes) {
    EXPECT_NE(line.find("cannot be read"), std::string::npos) << line;
    EXPECT_NE(line.find(path.string()), std::string::npos) << line;
    EXPECT_NE(line.find(std::strerror(cause)), std::string::npos) << line;
  }
  const auto told = log.messages_at(spdlog::level::info);
  ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
  EXPECT_NE(told[0].find("reads again"), std::string::npos) << told[0];
}

// What the folder holds beside the record itself: name and bytes of each file.
std::map<std::string, std::string> files_beside(const std::filesystem::path& record) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(record.parent_path())) {
    if (entry.path().filename() != record.filename()) {
      files[entry.path().filename().string()] = slurp(entry.path());
    }
  }
  return files;
}

// The player's account while it lives: root opens any file whatever its mode, so a test of what
// a file's rights refuse acts as "nobody" (its effective ids only). A test that does not run as
// root runs as the player already, and this changes nothing.
class ActingAsPlayer {
 public:
  ActingAsPlayer() {
    if (::geteuid() != 0) return;
    EXPECT_EQ(::setegid(player_gid()), 0) << std::strerror(errno);
    EXPECT_EQ(::seteuid(player_uid()), 0) << std::strerror(errno);
    switched_ = true;
  }
  ~ActingAsPlayer() {
    if (!switched_) return;
    EXPECT_EQ(::seteuid(0), 0);
    EXPECT_EQ(::setegid(0), 0);
  }
  ActingAsPlayer(const ActingAsPlayer&) = delete;
  ActingAsPlayer& operator=(const ActingAsPlayer&) = delete;

  static uid_t player_uid() {
    if (::geteuid() != 0) return ::geteuid();
    const passwd* nobody = ::getpwnam("nobody");
    return nobody != nullptr ? nobody->pw_uid : 65534;
  }
  static gid_t player_gid() {
    if (::geteuid() != 0) return ::getegid();
    const passwd* nobody = ::getpwnam("nobody");
    return nobody != nullptr ? nobody->pw_gid : 65534;
  }

 private:
  bool switched_ = false;
};

class SettingsRightsTest : public SettingsTest {
 protected:
  void SetUp() override {
    // The settings folder is the player's, as their home is.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    std::filesystem::create_directories(path.parent_path());
    ASSERT_EQ(::chown(path.parent_path().c_str(), ActingAsPlayer::player_uid(),
                      ActingAsPlayer::player_gid()),
              0);
  }
  // Puts `text` in the settings file, owned by `owner` with `mode`.
  void put_record(const std::string& text, uid_t owner, mode_t mode) {
    spit(path, text);
    ASSERT_EQ(::chown(path.c_str(), owner, owner == 0 ? 0 : ActingAsPlayer::player_gid()), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  static bool runs_as_root() { return ::geteuid() == 0; }
};

// One save of each kind, as the player's account.
enum class Saver { Background, Player };
Result<Settings> save_as(Saver saver, const std::filesystem::path& path,
                         const std::function<bool(Settings&)>& change) {
  if (saver == Saver::Background) return update_settings(path, change);
  auto saved = update_settings_by_player(path, change);
  if (!saved) return fail(saved.error());
  EXPECT_FALSE(saved->set_aside) << "set aside as " << saved->set_aside->string();
  return saved->settings;
}

// An open refused although the file's rights allow it (an on-access scanner's EPERM, a FUSE or
// network home's EACCES for a moment, refused once or twice in a row) may pass: no save of any
// kind writes, none sets the file aside, each says why, and the record is read once the refusal
// has passed. As root (whose opens no mode refuses) and as the player, whose file it is or whose
// rights another account's file allows.
TEST_F(SettingsRightsTest, ARefusalTheFilesRightsDoNotExplainChangesNothing) {
  const std::string player = file_with({{"username", "alex"}, {"ram", 12}, {"mcRoot", "/games"}});
  struct Account {
    const char* what;
    bool as_player;
    bool file_of_another;  // owned by root, readable by all
  };
  const Account accounts[] = {
      {"root", false, false},
      {"the player's own file", true, false},
      {"another account's file the player may read", true, true},
  };
  for (const auto& account : accounts) {
    if (account.as_player && account.file_of_another && !runs_as_root()) continue;
    put_record(player, account.file_of_another ? 0 : ActingAsPlayer::player_uid(),
               account.file_of_another ? 0644 : 0600);
    const auto before = veldoran::testing::tree_snapshot(path.parent_path());
    for (const int error : {EACCES, EPERM}) {
      for (const int refusals : {1, 2}) {
        for (const Saver saver : {Saver::Background, Saver::Player}) {
          SCOPED_TRACE(std::string(account.what) + ", " + std::strerror(error) + " x" +
                       std::to_string(refusals) +
                       (saver == Saver::Player ? ", the player's save" : ", a background save"));
          veldoran::testing::LogCapture log;
          {
            std::optional<ActingAsPlayer> acting;
            if (account.as_player) acting.emplace();
            veldoran::testing::FailingOpens failing(path, error, refusals);
            const auto saved = save_as(saver, path, [](Settings& s) {
              s.username = "bob";
              return true;
            });
            ASSERT_FALSE(saved);
            EXPECT_EQ(saved.error().display(), "Настройки не сохранены: не удалось прочитать " +
                                                   path.string() + " (" + std::strerror(error) +
                                                   ")");
          }
          EXPECT_EQ(veldoran::testing::tree_snapshot(path.parent_path()), before);
          EXPECT_TRUE(log.messages_at(spdlog::level::warn).empty());
          {
            std::optional<ActingAsPlayer> acting;
            if (account.as_player) acting.emplace();
            veldoran::testing::FailingOpens failing(path, error, refusals);
            const LoadedSettings settled = load_settings_settled(path);
            EXPECT_TRUE(settled.from_file) << settled.read_error;
            EXPECT_EQ(settled.settings.ram, 12u);
          }
        }
      }
    }
  }
}

// A settings file of the player's whose mode keeps them out (a `chmod 000`, a copy with odd
// rights) gets the mode every save writes and is read: the record stays, nothing is set aside,
// and the log says so once.
TEST_F(SettingsRightsTest, AFileOfThePlayersWhoseModeKeepsThemOutGetsItsRightsBack) {
  const std::string player = file_with({{"username", "alex"}, {"ram", 12}, {"mcRoot", "/games"}});
  const struct {
    mode_t mode;
    bool save;  // a save of the player's reads it, else a load
  } cases[] = {{0000, false}, {0000, true}, {0200, true}, {0044, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("mode {:o}, {}", c.mode, c.save ? "a save" : "a load"));
    put_record(player, ActingAsPlayer::player_uid(), c.mode);
    veldoran::testing::LogCapture log;
    {
      ActingAsPlayer acting;
      if (c.save) {
        const auto saved = update_settings_by_player(path, [](Settings& s) {
          s.username = "bob";
          return true;
        });
        ASSERT_TRUE(saved) << saved.error().display();
        EXPECT_FALSE(saved->set_aside);
        EXPECT_EQ(saved->settings.ram, 12u);
        EXPECT_EQ(saved->settings.mc_root, "/games");
      } else {
        const LoadedSettings loaded = load_settings_checked(path);
        EXPECT_TRUE(loaded.from_file) << loaded.read_error;
        EXPECT_EQ(loaded.settings.username, "alex");
        EXPECT_EQ(loaded.settings.ram, 12u);
      }
    }
    EXPECT_EQ(file_mode(path), 0600u);
    EXPECT_TRUE(files_beside(path).empty());
    EXPECT_EQ(load_settings(path).username, c.save ? "bob" : "alex");
    const auto warned = log.messages_at(spdlog::level::warn);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find("mode 0600 given back"), std::string::npos) << warned[0];
  }
}

// The settings file as a link to another file of the player's (a diary with mode 000): its rights
// are none of the launcher's. Neither a load nor a save of the player's gives them back through
// the link; the record counts as unreadable, as any refused file of the player's does, and the
// link stays a link.
TEST_F(SettingsRightsTest, RightsAreNeverGivenBackThroughALink) {
  const std::filesystem::path documents = dir.path() / "Documents";
  const std::filesystem::path diary = documents / "diary.txt";
  std::filesystem::create_directories(documents);
  spit(diary, "dear diary");
  ASSERT_EQ(::chown(diary.c_str(), ActingAsPlayer::player_uid(), ActingAsPlayer::player_gid()), 0);
  ASSERT_EQ(::chmod(diary.c_str(), 0000), 0);
  std::filesystem::create_symlink(diary, path);
  veldoran::testing::LogCapture log;
  {
    ActingAsPlayer acting;
    const LoadedSettings loaded = load_settings_checked(path);
    EXPECT_FALSE(loaded.from_file);
    EXPECT_FALSE(loaded.access_denied) << "a file of the player's may be given its rights back";
    EXPECT_EQ(loaded.read_error, std::strerror(EACCES));
    const auto saved = update_settings_by_player(path, [](Settings& s) {
      s.username = "bob";
      return true;
    });
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().display().starts_with("Настройки не сохранены: "))
        << saved.error().display();
  }
  EXPECT_EQ(file_mode(diary), 0000u);
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(std::filesystem::read_symlink(path), diary);
  for (const auto& line : log.messages_at(spdlog::level::warn)) {
    EXPECT_EQ(line.find("given back"), std::string::npos) << line;
  }
}

// A file of another account that this one can neither read nor re-permit lasts so: a save that
// runs by itself refuses and leaves it, the player's first save that changes something sets it
// aside once, whole, and writes the changed defaults as a file of the player's, which later saves
// read as any other, however many at once.
TEST_F(SettingsRightsTest, AFileOfAnotherAccountIsSetAsideOnceAndOnlyByThePlayer) {
  if (!runs_as_root()) GTEST_SKIP() << "needs root to make a file of another account";
  const std::regex set_aside_name(R"(settings\.json\.unreadable-\d{8}-\d{6})");
  const std::string other = file_with({{"username", "alex"}, {"ram", 12}});
  put_record(other, 0, 0000);
  veldoran::testing::LogCapture log;
  {
    ActingAsPlayer acting;
    const LoadedSettings loaded = load_settings_checked(path);
    EXPECT_FALSE(loaded.from_file);
    EXPECT_TRUE(loaded.access_denied);
    EXPECT_EQ(loaded.settings, schema_defaults());

    const auto refused = update_settings(path, [](Settings& s) {
      s.api_url = "https://veldoran.net";
      return true;
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Настройки не сохранены: не удалось прочитать " +
                                             path.string() + " (Permission denied)");
    // A save of the player's that changes nothing writes nothing either.
    ASSERT_TRUE(update_settings_by_player(path, [](Settings&) { return false; }));
    EXPECT_TRUE(files_beside(path).empty());

    const auto saved = update_settings_by_player(path, [](Settings& s) {
      s.username = "bob";
      return true;
    });
    ASSERT_TRUE(saved) << saved.error().display();
    EXPECT_EQ(saved->settings.username, "bob");
    EXPECT_EQ(saved->settings.ram, 4u) << "the unread record's values cannot be known";
    ASSERT_TRUE(saved->set_aside);
    EXPECT_EQ(saved->set_aside->parent_path(), path.parent_path());
    EXPECT_TRUE(std::regex_match(saved->set_aside->filename().string(), set_aside_name))
        << *saved->set_aside;
    EXPECT_NE(set_aside_notice(*saved->set_aside).find(saved->set_aside->string()),
              std::string::npos);

    // Later saves of both kinds, many at once, read the new record.
    std::vector<std::thread> savers;
    std::atomic<int> failed{0};
    for (int t = 0; t < 8; ++t) {
      savers.emplace_back([&, t] {
        for (int i = 0; i < 25; ++i) {
          const auto change = [&](Settings& s) {
            s.ram = static_cast<std::uint32_t>(2 + (t + i) % 8);
            return true;
          };
          const bool ok = t % 2 == 0 ? static_cast<bool>(update_settings_by_player(path, change))
                                     : static_cast<bool>(update_settings(path, change));
          if (!ok) ++failed;
        }
      });
    }
    for (auto& saver : savers) saver.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(load_settings(path).username, "bob");
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ActingAsPlayer::player_uid()) << "the new record is the player's";
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto beside = files_beside(path);
  ASSERT_EQ(beside.size(), 1u);
  const auto aside = path.parent_path() / beside.begin()->first;
  EXPECT_EQ(beside.begin()->second, other) << "the file is set aside whole";
  ASSERT_EQ(::stat(aside.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0u) << "the file is set aside as it was";

  const auto warned = log.messages_at(spdlog::level::warn);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("set aside"), std::string::npos) << warned[0];
  EXPECT_NE(warned[0].find(aside.filename().string()), std::string::npos) << warned[0];
}

// The name a file set aside `seconds_from_now` would take first.
std::string set_aside_name_at(int seconds_from_now) {
  const std::time_t when = std::time(nullptr) + seconds_from_now;
  std::tm local{};
  ::localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return std::string("settings.json.unreadable-") + stamp;
}

TEST_F(SettingsRightsTest, AFileSetAsideNeverReplacesOneSetAsideBefore) {
  if (!runs_as_root()) GTEST_SKIP() << "needs root to make a file of another account";
  // The names of the seconds this test may run in are taken already.
  std::map<std::string, std::string> expected;
  for (int second = -1; second <= 5; ++second) {
    expected[set_aside_name_at(second)] = "set aside earlier " + std::to_string(second);
    spit(path.parent_path() / set_aside_name_at(second), expected[set_aside_name_at(second)]);
  }
  std::set<std::string> records;
  for (int round = 0; round < 3; ++round) {
    const std::string player = file_with({{"username", "player " + std::to_string(round)}});
    records.insert(player);
    put_record(player, 0, 0000);
    ActingAsPlayer acting;
    const auto saved = update_settings_by_player(path, [](Settings& s) {
      s.ram = 2;
      return true;
    });
    ASSERT_TRUE(saved) << saved.error().display();
    EXPECT_TRUE(saved->set_aside);
  }
  auto beside = files_beside(path);
  ASSERT_EQ(beside.size(), expected.size() + records.size());
  for (const auto& [name, text] : expected) {
    EXPECT_EQ(beside[name], text) << name;
    beside.erase(name);
  }
  for (const auto& [name, text] : beside) {
    EXPECT_TRUE(name.starts_with("settings.json.unreadable-")) << name;
    EXPECT_EQ(records.erase(text), 1u) << name << " holds " << text;
  }
}

TEST_F(SettingsTest, OnlyARegularFileOfModestSizeIsRead) {
  // Each is left as it is: what is there is not a record of ours to repair.
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const std::filesystem::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string long_record = file_with({}) + std::string(4 * 1024 * 1024, ' ');
  const Case cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"a link to a FIFO", [&] { std::filesystem::create_symlink(fifo, path); }},
      {"a link to a device", [&] { std::filesystem::create_symlink("/dev/null", path); }},
      {"a record padded past 4 MiB", [&] { spit(path, long_record); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(path.parent_path());
    std::filesystem::create_directories(path.parent_path());
    c.make();
    const auto type = std::filesystem::symlink_status(path).type();
    Settings loaded = veldoran::testing::finishes_despite_fifo(
        std::filesystem::is_fifo(path) ? path : fifo, [&] { return load_settings(path); });
    EXPECT_EQ(loaded, schema_defaults());
    EXPECT_EQ(std::filesystem::symlink_status(path).type(), type);

    // A save puts a real record in its place; the FIFO a link named is left alone.
    ASSERT_TRUE(update_settings(path, [](Settings& s) {
      s.username = "alex";
      return true;
    }));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
    EXPECT_EQ(load_settings(path).username, "alex");
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  }
}

TEST_F(SettingsTest, UnknownKeysAreGoneAfterSave) {
  spit(path, file_with({{"legacyThing", 1}, {"username", "alex"}}));
  Settings s = load_settings(path);
  ASSERT_TRUE(write_settings(s, path));
  auto written = nlohmann::json::parse(slurp(path));
  EXPECT_EQ(written.size(), 18u);
  EXPECT_FALSE(written.contains("legacyThing"));
  EXPECT_EQ(written["username"], "alex");
}

TEST_F(SettingsTest, StringsUseStandardEscapes) {
  Settings s = schema_defaults();
  s.username = std::string("a\"b\\c\n\t\x01") + "é";
  s.server_id = "";
  s.perf_optimize_declined = {"p1", "p2"};
  ASSERT_TRUE(write_settings(s, path));
  const std::string text = slurp(path);
  EXPECT_NE(text.find(R"("username": "a\"b\\c\n\t\u0001é")"), std::string::npos) << text;
  EXPECT_NE(text.find("\"serverId\": \"\""), std::string::npos);
  EXPECT_NE(text.find("\"perfOptimizeDeclined\": [\n    \"p1\",\n    \"p2\"\n  ],"),
            std::string::npos)
      << text;
  EXPECT_EQ(load_settings(path), s);
}

// A signed-in record with a few choices, as the file holds it before each case.
Settings lived_in_record() {
  Settings s = schema_defaults();
  s.username = "alex";
  s.ram = 12;
  s.mc_root = "/games/mc";
  s.session_cookie = "veldoran.sid=abc";
  s.perf_optimize_applied = {"survival"};
  return s;
}

TEST_F(SettingsTest, EveryValueIsBoundedAndASaveBeyondABoundWritesNothing) {
  using Set = std::function<void(Settings&, std::string)>;
  struct Case {
    const char* key;
    std::size_t bound;
    Set set;
  };
  const Case cases[] = {
      {"username", kMaxSettingsTextBytes, [](Settings& s, std::string v) { s.username = v; }},
      {"selectionId", kMaxSettingsTextBytes,
       [](Settings& s, std::string v) { s.selection_id = v; }},
      {"serverId", kMaxSettingsTextBytes, [](Settings& s, std::string v) { s.server_id = v; }},
      {"sessionCookie", kMaxSessionCookieBytes,
       [](Settings& s, std::string v) { s.session_cookie = v; }},
      {"customLaunch.version", kMaxSettingsTextBytes,
       [](Settings& s, std::string v) { s.custom_launch.version = v; }},
      {"customLaunch.username", kMaxSettingsTextBytes,
       [](Settings& s, std::string v) { s.custom_launch.username = v; }},
      {"mcRoot", kMaxSettingsPathBytes, [](Settings& s, std::string v) { s.mc_root = v; }},
      {"notificationsSchema", kMaxSettingsTextBytes,
       [](Settings& s, std::string v) { s.notifications_schema = v; }},
      {"skippedUpdateVersion", kMaxSettingsTextBytes,
       [](Settings& s, std::string v) { s.skipped_update_version = v; }},
      {"perfOptimizeDeclined", kMaxSettingsTextBytes,
       [](Settings& s, std::string v) {
         s.perf_optimize_declined = {"p1", v};
       }},
      {"perfOptimizeApplied", kMaxSettingsTextBytes,
       [](Settings& s, std::string v) { s.perf_optimize_applied.push_back(v); }},
      {"mediaProfile", kMaxSettingsTextBytes,
       [](Settings& s, std::string v) { s.media_profile = v; }},
      {"obsPath", kMaxSettingsPathBytes, [](Settings& s, std::string v) { s.obs_path = v; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(write_settings(lived_in_record(), path));
    const std::string before = slurp(path);

    auto refused = update_settings(path, [&](Settings& s) {
      c.set(s, std::string(c.bound + 1, 'x'));
      return true;
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), CoreError::Kind::Message);
    EXPECT_EQ(refused.error().display(), "Настройки не сохранены: «" + std::string(c.key) +
                                             "» длиннее " + std::to_string(c.bound) + " байт");
    EXPECT_EQ(slurp(path), before);
    Settings beyond = lived_in_record();
    c.set(beyond, std::string(c.bound + 1, 'x'));
    EXPECT_FALSE(write_settings(beyond, path));
    EXPECT_EQ(slurp(path), before);

    // At the bound the value is kept, and so is everything else.
    Settings at_bound = lived_in_record();
    c.set(at_bound, std::string(c.bound, 'x'));
    ASSERT_TRUE(write_settings(at_bound, path));
    Settings loaded = load_settings(path);
    if (std::string_view(c.key) == "notificationsSchema") {
      // A foreign schema mark is replaced by the schema step.
      at_bound.notifications_schema = kSchema;
    }
    EXPECT_EQ(loaded, at_bound);
  }

  // The lists are bounded in length too.
  for (const auto* key : {"perfOptimizeDeclined", "perfOptimizeApplied"}) {
    SCOPED_TRACE(key);
    auto list_of = [&](Settings& s) -> std::vector<std::string>& {
      return std::string_view(key) == "perfOptimizeDeclined" ? s.perf_optimize_declined
                                                             : s.perf_optimize_applied;
    };
    ASSERT_TRUE(write_settings(lived_in_record(), path));
    const std::string before = slurp(path);
    auto refused = update_settings(path, [&](Settings& s) {
      list_of(s).assign(kMaxSettingsListItems + 1, "p");
      return true;
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "Настройки не сохранены: в «" + std::string(key) +
                                             "» больше " + std::to_string(kMaxSettingsListItems) +
                                             " элементов");
    EXPECT_EQ(slurp(path), before);
    ASSERT_TRUE(update_settings(path, [&](Settings& s) {
      list_of(s).assign(kMaxSettingsListItems, "p");
      return true;
    }));
    Settings loaded = load_settings(path);
    EXPECT_EQ(list_of(loaded).size(), kMaxSettingsListItems);
  }
}

TEST_F(SettingsTest, TheLongestRecordASaveCanWriteIsReadBack) {
  // Control characters take six bytes each in the file ("\u0001"): the longest text there is.
  const auto longest = [](std::size_t bound) { return std::string(bound, '\x01'); };
  Settings s = schema_defaults();
  s.username = longest(kMaxSettingsTextBytes);
  s.selection_id = longest(kMaxSettingsTextBytes);
  s.server_id = longest(kMaxSettingsTextBytes);
  s.session_cookie = longest(kMaxSessionCookieBytes);
  s.custom_launch = {longest(kMaxSettingsTextBytes), longest(kMaxSettingsTextBytes)};
  s.mc_root = longest(kMaxSettingsPathBytes);
  s.skipped_update_version = longest(kMaxSettingsTextBytes);
  s.perf_optimize_declined.assign(kMaxSettingsListItems, longest(kMaxSettingsTextBytes));
  s.perf_optimize_applied.assign(kMaxSettingsListItems, longest(kMaxSettingsTextBytes));
  s.media_profile = longest(kMaxSettingsTextBytes);
  s.obs_path = longest(kMaxSettingsPathBytes);
  ASSERT_TRUE(write_settings(s, path));
  EXPECT_EQ(load_settings(path), s);
}

TEST_F(SettingsTest, AValueBeyondItsBoundInAnOlderFileIsDroppedAlone) {
  // What an earlier version could write: a long name from the page, a list filled by it.
  const std::string older = file_with({{"username", std::string(900 * 1024, 'n')},
                                       {"ram", 12},
                                       {"mcRoot", "/games/mc"},
                                       {"obsPath", std::string(kMaxSettingsPathBytes + 1, 'o')},
                                       {"sessionCookie", "veldoran.sid=abc"},
                                       {"customLaunch", {{"version", "1.12.2"}}},
                                       {"perfOptimizeApplied", std::vector<std::string>(300, "p")},
                                       {"perfOptimizeDeclined", {"survival"}}});
  spit(path, older);
  Settings expected = schema_defaults();
  expected.selection_id = "srv-1";
  expected.ram = 12;
  expected.mc_root = "/games/mc";
  expected.session_cookie = "veldoran.sid=abc";
  expected.custom_launch.version = "1.12.2";
  expected.perf_optimize_declined = {"survival"};
  EXPECT_EQ(load_settings(path), expected);
  EXPECT_EQ(slurp(path), older) << "a load alone does not rewrite the file";

  // The next save works and writes the record as loaded.
  auto saved = update_settings(path, [](Settings& s) {
    s.username = "alex";
    return true;
  });
  ASSERT_TRUE(saved) << saved.error().display();
  expected.username = "alex";
  EXPECT_EQ(load_settings(path), expected);
}

// Each bounded value, one byte past its bound in an older file, takes its missing-key value on
// reading while the rest stays; the next save (a sign-in's: session and name) then works.
TEST_F(SettingsTest, EveryBoundedValueBeyondItsBoundIsDroppedOnReadingAndSavesGoOn) {
  const auto beyond = [](std::size_t bound) { return std::string(bound + 1, 'x'); };
  const nlohmann::json lived_in = {{"username", "alex"},
                                   {"serverId", "srv-1"},
                                   {"apiUrl", "https://www.veldoran.net"},
                                   {"customLaunch", {{"version", "1.12.2"}, {"username", "Steve"}}},
                                   {"mcRoot", "/games/mc"},
                                   {"notificationsEnabled", false},
                                   {"notificationsPromptDone", true},
                                   {"skippedUpdateVersion", "1.5.90"},
                                   {"perfOptimizeDeclined", {"survival"}},
                                   {"perfOptimizeApplied", {"skyblock"}},
                                   {"mediaProfile", "grief"},
                                   {"obsPath", "/usr/bin/obs"}};
  Settings kept = schema_defaults();
  kept.username = "alex";
  kept.ram = 6;
  kept.selection_id = "srv-1";
  kept.server_id = "srv-1";
  kept.api_url = "https://www.veldoran.net";
  kept.custom_launch = {"1.12.2", "Steve"};
  kept.mc_root = "/games/mc";
  kept.notifications_enabled = false;
  kept.notifications_prompt_done = true;
  kept.skipped_update_version = "1.5.90";
  kept.perf_optimize_declined = {"survival"};
  kept.perf_optimize_applied = {"skyblock"};
  kept.media_profile = "grief";
  kept.obs_path = "/usr/bin/obs";

  struct Case {
    const char* key;
    nlohmann::json patch;
    // The record once the value is dropped: the key's missing-key value.
    std::function<void(Settings&)> dropped;
  };
  const Case cases[] = {
      {"username",
       {{"username", beyond(kMaxSettingsTextBytes)}},
       [](Settings& s) { s.username.clear(); }},
      {"selectionId",
       {{"selectionId", beyond(kMaxSettingsTextBytes)}},
       [](Settings& s) { s.selection_id.clear(); }},
      {"serverId",
       {{"serverId", beyond(kMaxSettingsTextBytes)}},
       [](Settings& s) { s.server_id.reset(); }},
      {"apiUrl",
       {{"apiUrl", "https://www.veldoran.net/" + beyond(kMaxSettingsTextBytes)}},
       [](Settings& s) { s.api_url = "https://veldoran.net"; }},
      {"sessionCookie",
       {{"sessionCookie", "veldoran.sid=" + beyond(kMaxSessionCookieBytes)}},
       [](Settings& s) { s.session_cookie.clear(); }},
      {"customLaunch.version",
       {{"customLaunch", {{"version", beyond(kMaxSettingsTextBytes)}, {"username", "Steve"}}}},
       [](Settings& s) { s.custom_launch.version = "1.20.4"; }},
      {"customLaunch.username",
       {{"customLaunch", {{"version", "1.12.2"}, {"username", beyond(kMaxSettingsTextBytes)}}}},
       [](Settings& s) { s.custom_launch.username.clear(); }},
      {"mcRoot",
       {{"mcRoot", beyond(kMaxSettingsPathBytes)}},
       [](Settings& s) { s.mc_root.clear(); }},
      // Dropped, the mark is missing: the schema step runs as for any file without one.
      {"notificationsSchema",
       {{"notificationsSchema", beyond(kMaxSettingsTextBytes)}},
       [](Settings& s) {
         s.notifications_enabled = true;
         s.notifications_prompt_done = false;
       }},
      {"skippedUpdateVersion",
       {{"skippedUpdateVersion", beyond(kMaxSettingsTextBytes)}},
       [](Settings& s) { s.skipped_update_version.clear(); }},
      {"perfOptimizeDeclined",
       {{"perfOptimizeDeclined", {"survival", beyond(kMaxSettingsTextBytes)}}},
       [](Settings& s) { s.perf_optimize_declined.clear(); }},
      {"perfOptimizeApplied",
       {{"perfOptimizeApplied", std::vector<std::string>(kMaxSettingsListItems + 1, "p")}},
       [](Settings& s) { s.perf_optimize_applied.clear(); }},
      {"mediaProfile",
       {{"mediaProfile", beyond(kMaxSettingsTextBytes)}},
       [](Settings& s) { s.media_profile.clear(); }},
      {"obsPath",
       {{"obsPath", beyond(kMaxSettingsPathBytes)}},
       [](Settings& s) { s.obs_path.clear(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    nlohmann::json patch = lived_in;
    patch.merge_patch(c.patch);
    spit(path, file_with(patch));
    Settings expected = kept;
    c.dropped(expected);
    EXPECT_EQ(load_settings(path), expected);

    auto signed_in = update_settings(path, [](Settings& s) {
      s.session_cookie = "veldoran.sid=fresh";
      s.username = "alex";
      return true;
    });
    ASSERT_TRUE(signed_in) << signed_in.error().display();
    expected.session_cookie = "veldoran.sid=fresh";
    expected.username = "alex";
    EXPECT_EQ(load_settings(path), expected);
  }
}

TEST(NormalizeApiUrl, KeepsSchemeAndHostOfAllowedSitesOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://WWW.VELDORAN.NET/api/v1/", "https://www.veldoran.net"},
      {"http://localhost:8080/path?q=1#f", "http://localhost"},
      {"https://veldoran.net", "https://veldoran.net"},
      {"HTTPS://tg.veldoran.net", "https://tg.veldoran.net"},
      {"http://127.0.0.1:3000", "http://127.0.0.1"},
      {"https://user:secret@veldoran.net/x", "https://veldoran.net"},
      {"  https://veldoran.net/  ", "https://veldoran.net"},
      {"ftp://veldoran.net", "https://veldoran.net"},
      {"veldoran.net", "https://veldoran.net"},
      {"https://evil.example", "https://veldoran.net"},
      {"https://veldoran.net.evil.example", "https://veldoran.net"},
      {"https://evil.example/?https://veldoran.net", "https://veldoran.net"},
      {"", "https://veldoran.net"},
      {"https://", "https://veldoran.net"},
      {"javascript:alert(1)", "https://veldoran.net"},
      // The forms a browser's URL parser reads for http and https: any run of slashes and
      // backslashes after the scheme, a backslash as a slash that also ends the host.
      {"http:localhost:3000", "http://localhost"},
      {R"(http:\\localhost\x)", "http://localhost"},
      {R"(HTTPS:/\veldoran.net/a)", "https://veldoran.net"},
      {"https:///veldoran.net", "https://veldoran.net"},
      {R"(https://veldoran.net\@evil.example)", "https://veldoran.net"},
      {R"(https:\\evil.example\@veldoran.net)", "https://veldoran.net"},
      {R"(http:\\evil.example)", "https://veldoran.net"},
      {"http:", "https://veldoran.net"},
  };
  for (auto [input, expected] : cases) {
    EXPECT_EQ(normalize_api_url(input), expected) << input;
  }
}

TEST_F(SettingsTest, ApiUrlIsNormalisedOnLoad) {
  spit(path, file_with({{"apiUrl", "https://WWW.veldoran.net/some/path/"}}));
  EXPECT_EQ(load_settings(path).api_url, "https://www.veldoran.net");
  spit(path, file_with({{"apiUrl", "https://elsewhere.example"}}));
  EXPECT_EQ(load_settings(path).api_url, "https://veldoran.net");
}

TEST_F(SettingsTest, SessionCookieIsStoredProtectedAndReadBack) {
  Settings s = schema_defaults();
  s.session_cookie = "veldoran.sid=s%3Asecret-value";
  ASSERT_TRUE(write_settings(s, path));
  const std::string text = slurp(path);
  EXPECT_EQ(text.find("secret-value"), std::string::npos);
  const std::string stored = nlohmann::json::parse(text)["sessionCookie"];
  EXPECT_TRUE(platform::is_protected(stored));
  EXPECT_EQ(load_settings(path).session_cookie, s.session_cookie);
}

TEST_F(SettingsTest, LegacyPlainCookieIsReadAndProtectedAtNextSave) {
  spit(path, file_with({{"sessionCookie", "veldoran.sid=plain-old"}}));
  Settings s = load_settings(path);
  EXPECT_EQ(s.session_cookie, "veldoran.sid=plain-old");
  ASSERT_TRUE(write_settings(s, path));
  EXPECT_EQ(slurp(path).find("plain-old"), std::string::npos);
  EXPECT_EQ(load_settings(path).session_cookie, "veldoran.sid=plain-old");
}

TEST_F(SettingsTest, ProtectedCookieThatCannotBeOpenedCountsAsSignedOut) {
  Settings s = schema_defaults();
  s.session_cookie = "veldoran.sid=abc";
  ASSERT_TRUE(write_settings(s, path));
  // Another user's key (here: another key file) cannot open it.
  TempDir other;
  ScopedEnv other_local{"LOCALAPPDATA", (other.path() / "local").string()};
  Settings loaded = load_settings(path);
  EXPECT_EQ(loaded.session_cookie, "");
  EXPECT_EQ(loaded.username, s.username);
  // A damaged protected value likewise.
  spit(path, file_with({{"sessionCookie", "vprot1:not-base64!"}}));
  EXPECT_EQ(load_settings(path).session_cookie, "");
}

TEST_F(SettingsTest, AnUnopenedCookieIsWrittenBackUntilACommandChangesIt) {
  // Sealed under a key that cannot be had now: here another key file; for the launcher, a
  // keyring that is locked or slow to answer.
  std::string stored;
  {
    TempDir other;
    ScopedEnv other_local{"LOCALAPPDATA", (other.path() / "local").string()};
    auto sealed = platform::protect("veldoran.sid=kept");
    ASSERT_TRUE(sealed);
    stored = *sealed;
  }
  auto stored_cookie = [&] {
    return nlohmann::json::parse(slurp(path))["sessionCookie"].get<std::string>();
  };
  struct Case {
    const char* name;
    std::function<void(Settings&)> change;
    std::string opened_after;  // the cookie the record reads after the save
    bool kept;                 // the file still holds the stored text
  } cases[] = {
      {"another setting", [](Settings& s) { s.ram = 8; }, "", true},
      {"sign-out", [](Settings& s) { s.session_cookie.clear(); }, "", false},
      {"emptied", [](Settings& s) { s.session_cookie = ""; }, "", false},
      {"sign-in", [](Settings& s) { s.session_cookie = "veldoran.sid=new"; }, "veldoran.sid=new",
       false},
  };
  for (const auto& c : cases) {
    spit(path, file_with({{"sessionCookie", stored}}));
    Settings loaded = load_settings(path);
    EXPECT_EQ(loaded.session_cookie, "") << c.name;
    auto saved = update_settings(path, [&](Settings& s) {
      c.change(s);
      return true;
    });
    ASSERT_TRUE(saved) << c.name;
    EXPECT_EQ(saved->session_cookie, c.opened_after) << c.name;
    EXPECT_EQ(stored_cookie() == stored, c.kept) << c.name;
    EXPECT_EQ(load_settings(path).session_cookie, c.opened_after) << c.name;
    if (!c.kept && c.opened_after.empty()) {
      EXPECT_EQ(stored_cookie(), "") << c.name;
    }
  }
  // The record also travels whole through a plain write.
  spit(path, file_with({{"sessionCookie", stored}}));
  ASSERT_TRUE(write_settings(load_settings(path), path));
  EXPECT_EQ(stored_cookie(), stored);
}

TEST_F(SettingsTest, UpdateSettingsSkipsWriteWhenChangeDeclines) {
  auto result = update_settings(path, [](Settings& s) {
    s.username = "never";
    return false;
  });
  ASSERT_TRUE(result);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SettingsTest, ConcurrentUpdatesLoseNothing) {
  ASSERT_TRUE(write_settings(schema_defaults(), path));
  constexpr int kRounds = 60;
  std::atomic<bool> failed{false};
  auto worker = [&](bool declined) {
    for (int i = 0; i < kRounds; ++i) {
      auto r = update_settings(path, [&](Settings& s) {
        auto& list = declined ? s.perf_optimize_declined : s.perf_optimize_applied;
        list.push_back(std::to_string(i));
        return true;
      });
      if (!r) failed = true;
    }
  };
  // Plain loads race with the writers: each must see a whole record.
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      Settings s = load_settings(path);
      if (s.notifications_schema != kSchema) ++torn;
    }
  });
  std::thread a(worker, true), b(worker, false);
  a.join();
  b.join();
  stop = true;
  reader.join();
  ASSERT_FALSE(failed);
  EXPECT_EQ(torn, 0);
  Settings s = load_settings(path);
  ASSERT_EQ(s.perf_optimize_declined.size(), static_cast<std::size_t>(kRounds));
  ASSERT_EQ(s.perf_optimize_applied.size(), static_cast<std::size_t>(kRounds));
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(s.perf_optimize_declined[i], std::to_string(i));
    EXPECT_EQ(s.perf_optimize_applied[i], std::to_string(i));
  }
}

}  // namespace
}  // namespace veldoran::core
