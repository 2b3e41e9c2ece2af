// The folder choice and the install estimate through the real dispatcher and command table.
#include "launcher/commands/install_commands.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/settings/settings.h"
#include "launcher/dispatcher.h"
#include "tests/unit/dialog_shell.h"
#include "tests/unit/dispatch_test_support.h"
#include "tests/unit/failing_opens.h"
#include "tests/unit/test_support.h"

namespace veldoran::launcher {
namespace {

using veldoran::testing::make_call;
using veldoran::testing::RecordingReply;
using veldoran::testing::ScopedEnv;
using veldoran::testing::TempDir;

// The state, layout and dir used below come from the LauncherFolders base; the dialog shell
// records every dialog opened and answers it with the choice given.
class InstallCommandsTest : public ::testing::Test, protected veldoran::testing::LauncherFolders {
 protected:
  // The speed request of the estimate fails at once on a closed loopback port.
  ScopedEnv no_network{"VELDORAN_CONNECT_TO", "piston-meta.mojang.com:443:127.0.0.1:1"};
  veldoran::testing::DialogShell shell;

  // Starts pick_mc_root, checks that it waits while the dialog is open, then closes it.
  RecordingReply::Answer pick(platform::PathChoice choice) {
    // The 15 s bound keeps a command that never answers from hanging the test.
    return veldoran::testing::invoke_through_dialog(state, shell, "pick_mc_root", std::move(choice),
                                                    nlohmann::json::object(),
                                                    std::chrono::seconds(15));
  }
  // Reads the settings back from disk, so each case sees what the command actually saved rather
  // than anything held in memory.
  std::string stored_root() { return core::load_settings(layout.settings_path).mc_root; }
};

TEST_F(InstallCommandsTest, TheChosenFolderIsStoredAtOnce) {
  // Non-ASCII components and a trailing space show that the path is stored exactly as given, with
  // no trimming or re-encoding.
  const std::string folder = (dir.path() / "Игры" / "Minecraft ").string();
  const struct {
    const char* name;
    platform::PathChoice choice;
    nlohmann::json answer;
    std::string root;
  } cases[] = {
      {"cancelled with the default root", std::nullopt, {{"ok", false}, {"cancelled", true}}, ""},
      {"chosen (kept as given, not created)",
       std::filesystem::path(folder),
       {{"ok", true}, {"path", folder}},
       folder},
      {"the same folder again",
       std::filesystem::path(folder),
       {{"ok", true}, {"path", folder}},
       folder},
      {"cancelled keeps the choice", std::nullopt, {{"ok", false}, {"cancelled", true}}, folder},
      {"not a local path",
       std::unexpected(std::string("not a local folder: sftp://host/x")),
       {{"ok", false}, {"error", "not a local folder: sftp://host/x"}},
       folder},
  };
  // Cases run in order against one settings file, so each expected root depends on the cases
  // before it. A cancel keeps whatever was stored, and a refused non-local choice leaves the
  // earlier folder in place.
  for (const auto& c : cases) {
    const auto answer = pick(c.choice);
    EXPECT_TRUE(answer.resolved) << c.name;
    EXPECT_EQ(answer.value, c.answer) << c.name;
    EXPECT_EQ(stored_root(), c.root) << c.name;
  }
  // Choosing only records the path: the folder is not created and the setup is not marked done.
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_FALSE(core::load_settings(layout.settings_path).mc_root_setup_done);
  for (const auto& dialog : shell.opened()) {
    EXPECT_EQ(dialog.kind, "folder");
    EXPECT_EQ(dialog.title, "Папка Minecraft");
    EXPECT_TRUE(dialog.on_main) << "the dialog opens on the main loop";
  }
}

// The choice is the player's save: one refused is answered as the settings screen's are, with
// the save's own text, and what the file held stays.
TEST_F(InstallCommandsTest, ARefusedSaveIsAnsweredWithItsReason) {
  ASSERT_TRUE(core::update_settings(layout.settings_path, [](core::Settings& s) {
    s.mc_root = "/games/before";
    return true;
  }));
  const std::string before = veldoran::testing::slurp(layout.settings_path);
  {
    // Makes opening the settings file fail with EIO while this scope lasts. The save then fails at
    // its read step, and the answer carries the save's message with the path and the strerror
    // text.
    veldoran::testing::FailingOpens failing(layout.settings_path, EIO, 1000);
    const auto answer = pick(std::filesystem::path("/games/mc"));
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.value,
              (nlohmann::json{
                  {"ok", false},
                  {"error", "Настройки не сохранены: не удалось прочитать " +
                                layout.settings_path.string() + " (" + std::strerror(EIO) + ")"}}));
  }
  // The failed save must leave the earlier contents byte-identical.
  EXPECT_EQ(veldoran::testing::slurp(layout.settings_path), before);

  // A folder where the file should be: nothing to read, and the write is refused.
  std::filesystem::remove(layout.settings_path);
  // A directory at the settings path means there is no file to read, and writing over it fails
  // with an error prefixed "io: ".
  std::filesystem::create_directories(layout.settings_path / "blocked");
  const auto answer = pick(std::filesystem::path("/games/mc"));
  EXPECT_TRUE(answer.resolved);
  EXPECT_EQ(answer.value["ok"], false);
  EXPECT_TRUE(answer.value["error"].get<std::string>().starts_with("io: ")) << answer.value;
}

TEST_F(InstallCommandsTest, EstimateAnswersWithoutArgumentsAndWithoutNetwork) {
  // Empty arguments, a null opts and opts with a version all get the same answer. Because the
  // loopback redirect makes the speed request fail, bytesPerSec is null each time.
  for (const auto& args : {nlohmann::json::object(), nlohmann::json{{"opts", nullptr}},
                           nlohmann::json{{"opts", {{"version", "1.20.1"}}}}}) {
    auto [call, reply] = make_call("estimate_install", args);
    EXPECT_TRUE(handle_invoke(state, shell, std::move(call)));
    auto answer = reply->wait(std::chrono::seconds(15));
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->resolved);
    EXPECT_EQ(answer->value["missingBytes"], 786'432'000) << args;
    EXPECT_EQ(answer->value["bytesPerSec"], nullptr);
    EXPECT_EQ(answer->value["message"], "Скорость установки зависит от скорости вашего интернета");
  }
}

}  // namespace
}  // namespace veldoran::launcher
