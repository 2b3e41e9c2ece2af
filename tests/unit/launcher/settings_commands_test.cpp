#include "launcher/commands/settings_commands.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/settings/mc_root.h"
#include "core/settings/settings.h"
#include "launcher/dispatcher.h"
#include "tests/unit/dispatch_test_support.h"
#include "tests/unit/failing_opens.h"
#include "tests/unit/test_support.h"

namespace veldoran::launcher {
namespace {

using veldoran::testing::make_call;
using veldoran::testing::RecordingShell;
using veldoran::testing::ScopedEnv;
using veldoran::testing::slurp;
using veldoran::testing::spit;
using veldoran::testing::TempDir;

class SettingsCommandsTest : public ::testing::Test, protected veldoran::testing::LauncherFolders {
 protected:
  RecordingShell shell;
  std::string default_root = (dir.path() / "ProgramData" / "Veldoran" / "minecraft").string();

  // Through the dispatcher, on whichever thread the command runs: its one answer.
  veldoran::testing::RecordingReply::Answer invoke(std::string name,
                                                   nlohmann::json args = nlohmann::json::object()) {
    return veldoran::testing::invoke_and_wait(state, shell, std::move(name), std::move(args));
  }
  // A command of the pool: handle_invoke returns at once, the answer comes from the task.
  veldoran::testing::RecordingReply::Answer invoke_pooled(std::string name) {
    auto [call, reply] = make_call(std::move(name), nlohmann::json::object());
    EXPECT_TRUE(handle_invoke(state, shell, std::move(call)));
    auto answer = reply->wait(std::chrono::seconds(15));
    EXPECT_TRUE(answer.has_value());
    EXPECT_EQ(reply->answers().size(), 1u);
    return answer.value_or(veldoran::testing::RecordingReply::Answer{false, nullptr});
  }
  nlohmann::json save(nlohmann::json data) {
    auto answer = invoke("save_settings", {{"data", std::move(data)}});
    EXPECT_TRUE(answer.resolved) << answer.value;
    return answer.value;
  }
  core::Settings stored() { return core::load_settings(layout.settings_path); }
  // The settings of a player who has set their name, memory and game folder and is signed in.
  bool store_a_player() {
    return core::update_settings(layout.settings_path,
                                 [](core::Settings& s) {
                                   s.username = "alex";
                                   s.ram = 12;
                                   s.mc_root = "/games/mc";
                                   s.session_cookie = "veldoran.sid=abc";
                                   return true;
                                 })
        .has_value();
  }
};

TEST_F(SettingsCommandsTest, GetSettingsShowsThePublicViewOnly) {
  core::Settings s = core::load_settings(layout.settings_path);
  s.session_cookie = "veldoran.sid=secret";
  s.skipped_update_version = "1.5.90";
  ASSERT_TRUE(core::write_settings(s, layout.settings_path));

  auto answer = invoke("get_settings");
  ASSERT_TRUE(answer.resolved);
  const auto& view = answer.value;
  EXPECT_EQ(view.size(), 16u);
  EXPECT_EQ(view["hasSession"], true);
  EXPECT_FALSE(view.contains("sessionCookie"));
  EXPECT_FALSE(view.contains("notificationsSchema"));
  EXPECT_FALSE(view.contains("skippedUpdateVersion"));
  EXPECT_EQ(view["mcRoot"], default_root);
  EXPECT_EQ(view["serverId"], nullptr);
  EXPECT_EQ(view["customLaunch"], nlohmann::json({{"version", "1.20.4"}, {"username", ""}}));
  EXPECT_EQ(slurp(layout.settings_path).find("secret"), std::string::npos);
}

TEST_F(SettingsCommandsTest, SaveSettingsMergesKnownKeysOfTheRightType) {
  save({{"username", "Алекс"},
        {"ram", 12},
        {"selectionId", "srv-7"},
        {"serverId", "srv-7"},
        {"apiUrl", "https://TG.veldoran.net/x/"},
        {"mcRoot", "  /games/mc  "},
        {"mcRootSetupDone", true},
        {"notificationsEnabled", false},
        {"notificationsPromptDone", true},
        {"customLaunch", {{"version", "1.12.2"}, {"username", "Steve"}, {"x", 1}}},
        {"perfOptimizeDeclined", {"a", 1, "b", nullptr}},
        {"perfOptimizeApplied", nlohmann::json::array()},
        {"mediaModeEnabled", true},
        {"mediaProfile", "  grief "},
        // Never taken from the page:
        {"sessionCookie", "veldoran.sid=forged"},
        {"notificationsSchema", "x"},
        {"skippedUpdateVersion", "9.9.9"},
        {"obsPath", "/usr/bin/obs"},
        {"hasSession", true},
        {"localAccounts", nlohmann::json::array()}});
  core::Settings s = stored();
  EXPECT_EQ(s.username, "Алекс");
  EXPECT_EQ(s.ram, 12u);
  EXPECT_EQ(s.server_id, "srv-7");
  EXPECT_EQ(s.api_url, "https://tg.veldoran.net");
  EXPECT_EQ(s.mc_root, "  /games/mc  ");
  EXPECT_TRUE(s.mc_root_setup_done);
  EXPECT_FALSE(s.notifications_enabled);
  EXPECT_TRUE(s.notifications_prompt_done);
  EXPECT_EQ(s.custom_launch, (core::CustomLaunch{"1.12.2", "Steve"}));
  EXPECT_EQ(s.perf_optimize_declined, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(s.media_mode_enabled);
  EXPECT_EQ(s.media_profile, "grief");
  EXPECT_EQ(s.session_cookie, "");
  EXPECT_EQ(s.notifications_schema, "1.5.53-native-design");
  EXPECT_EQ(s.skipped_update_version, "");
  EXPECT_EQ(s.obs_path, "");
  // The running notifications switch is not touched by the form.
  EXPECT_TRUE(state.notifications_enabled->get());
}

TEST_F(SettingsCommandsTest, SaveSettingsValueRules) {
  struct Case {
    nlohmann::json data;
    std::function<void(const core::Settings&)> check;
  };
  save({{"ram", 6}, {"serverId", "keep"}, {"customLaunch", {{"username", "nick"}}}});
  const Case cases[] = {
      {{{"ram", 0}}, [](auto& s) { EXPECT_EQ(s.ram, 1u); }},
      {{{"ram", 64}}, [](auto& s) { EXPECT_EQ(s.ram, 32u); }},
      {{{"ram", 4294967304ull}}, [](auto& s) { EXPECT_EQ(s.ram, 32u); }},
      {{{"ram", -1}}, [](auto& s) { EXPECT_EQ(s.ram, 32u); }},   // ignored
      {{{"ram", 8.5}}, [](auto& s) { EXPECT_EQ(s.ram, 32u); }},  // ignored
      {{{"ram", "8"}}, [](auto& s) { EXPECT_EQ(s.ram, 32u); }},  // ignored
      {{{"serverId", ""}}, [](auto& s) { EXPECT_EQ(s.server_id, ""); }},
      {{{"serverId", 7}}, [](auto& s) { EXPECT_EQ(s.server_id, std::nullopt); }},
      {{{"serverId", "x"}}, [](auto& s) { EXPECT_EQ(s.server_id, "x"); }},
      {{{"serverId", nullptr}}, [](auto& s) { EXPECT_EQ(s.server_id, std::nullopt); }},
      {{{"mediaProfile", "Grief"}}, [](auto& s) { EXPECT_EQ(s.media_profile, ""); }},
      {{{"mediaProfile", "rpg-mmorpg"}}, [](auto& s) { EXPECT_EQ(s.media_profile, "rpg-mmorpg"); }},
      {{{"mediaProfile", "vanilla"}}, [](auto& s) { EXPECT_EQ(s.media_profile, ""); }},
      {{{"mediaProfile", " grief\t"}}, [](auto& s) { EXPECT_EQ(s.media_profile, "grief"); }},
      {{{"mediaProfile", "\u00A0adventure\u3000"}},
       [](auto& s) { EXPECT_EQ(s.media_profile, "adventure"); }},
      {{{"customLaunch", {{"version", 1}}}},
       [](auto& s) { EXPECT_EQ(s.custom_launch.username, "nick"); }},  // ignored as a whole
      {{{"customLaunch", {{"version", "1.8.9"}}}},
       [](auto& s) {
         EXPECT_EQ(s.custom_launch, (core::CustomLaunch{"1.8.9", ""}));
       }},
      {{{"apiUrl", "https://evil.example"}},
       [](auto& s) { EXPECT_EQ(s.api_url, "https://veldoran.net"); }},
      {{{"username", nullptr}}, [](auto& s) { EXPECT_EQ(s.username, ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.dump());
    save(c.data);
    c.check(stored());
  }
}

TEST_F(SettingsCommandsTest, SaveSettingsWithNonObjectDataRewritesUnchanged) {
  save({{"username", "u"}});
  for (auto data : {nlohmann::json(nullptr), nlohmann::json(3), nlohmann::json::array(),
                    nlohmann::json::object()}) {
    auto before = stored();
    auto view = save(data);
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(view["username"], "u");
  }
  // Without `data` the dispatcher refuses the call.
  auto answer = invoke("save_settings", nlohmann::json::object());
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.value,
            "invalid args `data` for command `save_settings`: command save_settings missing "
            "required key data");
}

TEST_F(SettingsCommandsTest, SaveSettingsRejectsWithTheWriteError) {
  std::filesystem::create_directories(layout.settings_path);  // a folder in the file's place
  auto answer = invoke("save_settings", {{"data", {{"username", "x"}}}});
  EXPECT_FALSE(answer.resolved);
  ASSERT_TRUE(answer.value.is_string());
  EXPECT_TRUE(answer.value.get<std::string>().starts_with("io: ")) << answer.value;
}

// A value longer than any real one, which the page can send, is refused whole: the file
// keeps every setting it had, so the next start still finds the player as they were.
TEST_F(SettingsCommandsTest, SaveSettingsRefusesAValueBeyondItsBoundAndKeepsTheFile) {
  ASSERT_TRUE(store_a_player());
  const std::string before = slurp(layout.settings_path);
  const struct {
    const char* what;
    nlohmann::json data;
    std::string error;
  } cases[] = {
      {"a 2 MiB name",
       {{"username", std::string(2 * 1024 * 1024, 'a')}, {"ram", 2}},
       "Настройки не сохранены: «username» длиннее 1024 байт"},
      {"a long own-game name",
       {{"customLaunch", {{"username", std::string(1025, 'a')}}}},
       "Настройки не сохранены: «customLaunch.username» длиннее 1024 байт"},
      {"a long folder",
       {{"mcRoot", "/" + std::string(4096, 'm')}},
       "Настройки не сохранены: «mcRoot» длиннее 4096 байт"},
      {"a long list",
       {{"perfOptimizeDeclined", std::vector<std::string>(257, "p")}},
       "Настройки не сохранены: в «perfOptimizeDeclined» больше 256 элементов"},
  };
  for (const auto& c : cases) {
    auto answer = invoke("save_settings", {{"data", c.data}});
    EXPECT_FALSE(answer.resolved) << c.what;
    EXPECT_EQ(answer.value, c.error) << c.what;
    EXPECT_EQ(slurp(layout.settings_path), before) << c.what;
  }
  const auto view = invoke("get_settings").value;
  EXPECT_EQ(view["username"], "alex");
  EXPECT_EQ(view["ram"], 12);
  EXPECT_EQ(view["mcRoot"], "/games/mc");
  EXPECT_EQ(view["hasSession"], true);
}

TEST_F(SettingsCommandsTest, SaveSettingsKeepsTheSessionAndShowsHasSession) {
  ASSERT_TRUE(core::update_settings(layout.settings_path, [](core::Settings& s) {
    s.session_cookie = " ";
    return true;
  }));
  auto view = save({{"sessionCookie", ""}});
  EXPECT_EQ(view["hasSession"], true);
  EXPECT_EQ(stored().session_cookie, " ");
}

TEST_F(SettingsCommandsTest, McRootFollowsTheStoredChoiceOrTheDefault) {
  EXPECT_EQ(invoke("get_mc_root").value, default_root);
  save({{"mcRoot", "   "}});
  EXPECT_EQ(invoke("get_mc_root").value, default_root);
  EXPECT_EQ(invoke("get_settings").value["mcRoot"], default_root);
  save({{"mcRoot", " /srv/mc "}});
  EXPECT_EQ(invoke("get_mc_root").value, " /srv/mc ");
  EXPECT_EQ(invoke("get_settings").value["mcRoot"], " /srv/mc ");
  // White space beyond ASCII (no-break, ideographic, line separator) is blank too: such a
  // choice must not become a folder named by invisible characters.
  for (const char* blank : {"\u00A0", " \u3000\t", "\u2028\u2003"}) {
    SCOPED_TRACE(blank);
    save({{"mcRoot", blank}});
    EXPECT_EQ(invoke("get_mc_root").value, default_root);
    EXPECT_EQ(invoke("get_settings").value["mcRoot"], default_root);
  }
  save({{"mcRoot", "\u00A0/srv/mc"}});
  EXPECT_EQ(invoke("get_mc_root").value, "\u00A0/srv/mc");
}

TEST(DefaultMcRoot, UsesProgramDataElseAFolderBesideTheInstallRoot) {
  core::LauncherLayout layout{"/d", "/home/u/.local/share/Veldoran", "/d/settings.json",
                              "/d/launcher.log"};
  {
    ScopedEnv pd{"ProgramData", "/pd"};
    EXPECT_EQ(core::default_mc_root(layout), std::filesystem::path("/pd/Veldoran/minecraft"));
  }
  ScopedEnv pd{"ProgramData", std::nullopt};
  // No folder of an earlier install in the root (tests/unit/settings/mc_root_test.cpp has one).
  EXPECT_EQ(core::default_mc_root(layout),
            std::filesystem::path("/home/u/.local/share/veldoran-minecraft"));
  EXPECT_EQ(core::effective_mc_root("\t \n", layout), core::default_mc_root(layout));
  EXPECT_EQ(core::effective_mc_root(" x ", layout), std::filesystem::path(" x "));
}

TEST_F(SettingsCommandsTest, CompleteMcRootSetup) {
  save({{"mcRoot", "/chosen"}});
  struct Case {
    nlohmann::json opts;
    std::string stored, answered;
  };
  const Case cases[] = {
      {nlohmann::json::object(), "/chosen", "/chosen"},
      {{{"mcRoot", 5}}, "/chosen", "/chosen"},
      {nlohmann::json("text"), "/chosen", "/chosen"},
      {{{"mcRoot", ""}}, "", default_root},
      // Confirming with the folder text from get_settings writes the default out.
      {{{"mcRoot", default_root}}, default_root, default_root},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opts.dump());
    auto answer = invoke("complete_mc_root_setup", {{"opts", c.opts}});
    ASSERT_TRUE(answer.resolved);
    EXPECT_EQ(answer.value, nlohmann::json({{"ok", true}, {"mcRoot", c.answered}}));
    EXPECT_EQ(stored().mc_root, c.stored);
    EXPECT_TRUE(stored().mc_root_setup_done);
  }
  // A later change of ProgramData no longer moves a folder written out.
  ScopedEnv moved{"ProgramData", (dir.path() / "elsewhere").string()};
  EXPECT_EQ(invoke("get_mc_root").value, default_root);
}

// One open of the settings file that fails (a disk's I/O error, a moment without free
// descriptors, a refusal that the file's rights do not explain) leaves the player's record unknown:
// a command that changes settings then writes nothing and says why, instead of saving the defaults
// over the name, memory, game folder and session. The next call, whose open succeeds, works as
// ever.
TEST_F(SettingsCommandsTest, AFailedReadOfTheFileIsNeverSavedOver) {
  ASSERT_TRUE(store_a_player());
  const std::string before = slurp(layout.settings_path);
  const std::string path = layout.settings_path.string();
  const struct {
    const char* what;
    int error;
    std::string command;
    nlohmann::json args;
  } cases[] = {
      {"save_settings, I/O error", EIO, "save_settings", {{"data", {{"ram", 2}}}}},
      {"save_settings, no descriptors", EMFILE, "save_settings", {{"data", {{"ram", 2}}}}},
      {"save_settings, refused", EACCES, "save_settings", {{"data", {{"ram", 2}}}}},
      {"save_settings, not permitted", EPERM, "save_settings", {{"data", {{"ram", 2}}}}},
      {"complete_mc_root_setup, refused",
       EACCES,
       "complete_mc_root_setup",
       {{"opts", {{"mcRoot", "/elsewhere"}}}}},
      {"complete_mc_root_setup, I/O error",
       EIO,
       "complete_mc_root_setup",
       {{"opts", {{"mcRoot", "/elsewhere"}}}}},
  };
  for (const auto& c : cases) {
    {
      veldoran::testing::FailingOpens failing(layout.settings_path, c.error);
      const auto answer = invoke(c.command, c.args);
      EXPECT_EQ(failing.left(), 0) << c.what << ": the file was not opened";
      EXPECT_FALSE(answer.resolved) << c.what;
      EXPECT_EQ(answer.value, "Настройки не сохранены: не удалось прочитать " + path + " (" +
                                  std::strerror(c.error) + ")")
          << c.what;
    }
    EXPECT_EQ(slurp(layout.settings_path), before) << c.what;
    const auto view = invoke("get_settings").value;
    EXPECT_EQ(view["username"], "alex") << c.what;
    EXPECT_EQ(view["ram"], 12) << c.what;
    EXPECT_EQ(view["mcRoot"], "/games/mc") << c.what;
    EXPECT_EQ(view["hasSession"], true) << c.what;
  }
  // Once the file opens again, a save goes through.
  EXPECT_EQ(save({{"ram", 2}})["ram"], 2);
  EXPECT_EQ(stored().username, "alex");
  EXPECT_EQ(stored().session_cookie, "veldoran.sid=abc");
}

// The page shows what get_settings answers and saves it back from its screens: a file that cannot
// be read for a moment is answered with the reason, never with the defaults, and a read that
// fails once is tried again before that.
TEST_F(SettingsCommandsTest, GetSettingsNeverShowsTheDefaultsOfAFileThatMayBeReadSoon) {
  ASSERT_TRUE(store_a_player());
  const std::string path = layout.settings_path.string();
  for (const int error : {EIO, EACCES, EPERM}) {
    SCOPED_TRACE(std::strerror(error));
    {
      veldoran::testing::FailingOpens failing(layout.settings_path, error, 1);
      const auto answer = invoke("get_settings");
      ASSERT_TRUE(answer.resolved) << answer.value;
      EXPECT_EQ(answer.value["ram"], 12);
    }
    {
      veldoran::testing::FailingOpens failing(layout.settings_path, error, 100);
      const auto answer = invoke("get_settings");
      EXPECT_FALSE(answer.resolved);
      EXPECT_EQ(answer.value, "Настройки не прочитаны: не удалось прочитать " + path + " (" +
                                  std::strerror(error) + ")");
    }
  }
  EXPECT_EQ(invoke("get_settings").value["username"], "alex");
}

// The settings screen's commands wait out a moment's fault of the file off the window's thread:
// the call returns to the window at once. They still run one after another in the order the
// page called them: a save the page made after a read that is still waiting is neither read by
// it nor made while the file fails.
TEST_F(SettingsCommandsTest, TheSettingsCommandsWaitOffTheWindowsThreadInTheirOrder) {
  ASSERT_TRUE(store_a_player());
  const struct {
    std::string name;
    nlohmann::json args;
  } calls[] = {
      {"get_settings", nlohmann::json::object()},
      {"save_settings", {{"data", {{"ram", 2}}}}},
      {"get_settings", nlohmann::json::object()},
      {"complete_mc_root_setup", {{"opts", {{"mcRoot", "/games/other"}}}}},
      {"save_settings", {{"data", {{"ram", 5}}}}},
      {"get_settings", nlohmann::json::object()},
  };
  std::vector<std::shared_ptr<veldoran::testing::RecordingReply>> replies;
  {
    // The first read fails for a while and waits; each later call comes meanwhile.
    veldoran::testing::FailingOpens failing(layout.settings_path, EIO,
                                            std::chrono::milliseconds(150));
    for (const auto& c : calls) {
      auto [call, reply] = make_call(c.name, c.args);
      EXPECT_TRUE(handle_invoke(state, shell, std::move(call)));
      EXPECT_TRUE(reply->answers().empty()) << c.name << " answered on the window's thread";
      replies.push_back(reply);
    }
    for (const auto& reply : replies) ASSERT_TRUE(reply->wait(std::chrono::seconds(15)));
  }
  std::vector<nlohmann::json> answers;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    const auto answer = replies[i]->answers();
    ASSERT_EQ(answer.size(), 1u) << calls[i].name;
    EXPECT_TRUE(answer[0].resolved) << calls[i].name << ": " << answer[0].value;
    answers.push_back(answer[0].value);
  }
  EXPECT_EQ(answers[0]["ram"], 12);
  EXPECT_EQ(answers[1]["ram"], 2);
  EXPECT_EQ(answers[2]["ram"], 2);
  EXPECT_EQ(answers[2]["mcRoot"], "/games/mc");
  EXPECT_EQ(answers[3]["mcRoot"], "/games/other");
  EXPECT_EQ(answers[5]["ram"], 5);
  EXPECT_EQ(answers[5]["mcRoot"], "/games/other");
  EXPECT_EQ(stored().ram, 5u);
  EXPECT_EQ(stored().session_cookie, "veldoran.sid=abc");
}

TEST_F(SettingsCommandsTest, CompleteMcRootSetupRejectsWhenTheFileCannotBeWritten) {
  std::filesystem::create_directories(layout.settings_path);
  auto answer = invoke("complete_mc_root_setup", {{"opts", nlohmann::json::object()}});
  EXPECT_FALSE(answer.resolved);
  EXPECT_TRUE(answer.value.get<std::string>().starts_with("io: "));
}

TEST_F(SettingsCommandsTest, OpenMcFolderCreatesTheFolderAndReportsTheOpener) {
  // An opener that records its argument stands in for xdg-open on the search path.
  const auto bin = dir.path() / "bin";
  const auto record = dir.path() / "opened.txt";
  spit(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + record.string() + "'\nexit 0\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};

  auto answer = invoke_pooled("open_mc_folder");
  ASSERT_TRUE(answer.resolved);
  EXPECT_EQ(answer.value, nlohmann::json({{"ok", true}}));
  EXPECT_TRUE(std::filesystem::is_directory(default_root));
  EXPECT_EQ(slurp(record), default_root);

  // An opener that stays a while in the foreground and then fails: the call returns to the
  // main loop at once and the failure still comes back as the answer.
  spit(bin / "xdg-open", "#!/bin/sh\nsleep 1\nexit 3\n");
  auto [call, reply] = make_call("open_mc_folder", nlohmann::json::object());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(handle_invoke(state, shell, std::move(call)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  auto failed = reply->wait(std::chrono::seconds(15));
  ASSERT_TRUE(failed && failed->resolved);
  EXPECT_EQ(failed->value, nlohmann::json({{"ok", false},
                                           {"error",
                                            "xdg-open не нашёл программу, которая это открывает "
                                            "(браузер или файловый менеджер)"}}));
}

}  // namespace
}  // namespace veldoran::launcher
