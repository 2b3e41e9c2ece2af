// The four light-profile commands through the real dispatcher: their answers, what they store,
// and their rejections.
#include <gtest/gtest.h>

#include "core/minecraft/game_dirs.h"
#include "core/minecraft/install/options_file.h"
#include "core/settings/mc_root.h"
#include "core/settings/settings.h"
#include "launcher/dispatcher.h"
#include "tests/unit/dispatch_test_support.h"
#include "tests/unit/test_support.h"

namespace veldoran::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using veldoran::testing::make_call;
using veldoran::testing::RecordingShell;
using veldoran::testing::ScopedEnv;
using veldoran::testing::spit;
using veldoran::testing::TempDir;

class PerfCommandsTest : public ::testing::Test, protected veldoran::testing::LauncherFolders {
 protected:
  RecordingShell shell;

  veldoran::testing::RecordingReply::Answer invoke(std::string name, json args = json::object()) {
    return veldoran::testing::invoke_sync(state, shell, std::move(name), std::move(args));
  }
  fs::path game_dir(const std::string& key) {
    return core::mc::profile_dir_for(core::effective_mc_root("", layout), key);
  }
  core::Settings stored() { return core::load_settings(layout.settings_path); }
};

TEST_F(PerfCommandsTest, CheckAnswersForTheProfileTheOptionsName) {
  const auto answer = invoke("check_perf_optimize", {{"opts", {{"serverId", "Tessark"}}}});
  ASSERT_TRUE(answer.resolved) << answer.value;
  const json& v = answer.value;
  EXPECT_EQ(v["ok"], true);
  EXPECT_EQ(v["profileId"], "Tessark");
  EXPECT_EQ(v["gameDir"], core::path_text(game_dir("Tessark")));
  for (const char* key : {"weak", "shouldAsk", "optionsHigh", "shadersOn", "lightApplied"}) {
    EXPECT_TRUE(v[key].is_boolean()) << key;
  }
  EXPECT_TRUE(v["reasons"].is_array());
  EXPECT_EQ(v["preview"].size(), 6u);
  EXPECT_TRUE(v["hardware"]["cpuThreads"].get<unsigned>() >= 1);
  EXPECT_TRUE(v["hardware"]["gpuName"].is_string());
  EXPECT_EQ(v.size(), 12u);
}

TEST_F(PerfCommandsTest, CheckWithoutItsOptionsIsAnArgumentError) {
  const auto answer = invoke("check_perf_optimize", json::object());
  EXPECT_FALSE(answer.resolved);
  EXPECT_TRUE(answer.value.is_string());
}

TEST_F(PerfCommandsTest, ApplyDeclineAndResetStoreWhatTheyAnswer) {
  auto applied = invoke("apply_perf_optimize", {{"opts", {{"profileId", "rpg"}, {"ram", 40}}}});
  ASSERT_TRUE(applied.resolved) << applied.value;
  EXPECT_EQ(applied.value, json({{"ok", true},
                                 {"profileId", "rpg"},
                                 {"ram", 32},
                                 {"gameDir", core::path_text(game_dir("rpg"))}}));
  EXPECT_EQ(stored().ram, 32u);
  EXPECT_TRUE(core::mc::light_perf_marker_exists(game_dir("rpg")));

  auto kept = invoke("decline_perf_optimize", {{"opts", {{"profileId", "x"}}}});
  EXPECT_EQ(kept.value, json({{"ok", true}, {"profileId", "x"}, {"dontAskAgain", false}}));
  EXPECT_TRUE(stored().perf_optimize_declined.empty());
  auto declined =
      invoke("decline_perf_optimize", {{"opts", {{"profileId", "x"}, {"dontAskAgain", true}}}});
  EXPECT_EQ(declined.value, json({{"ok", true}, {"profileId", "x"}, {"dontAskAgain", true}}));
  EXPECT_EQ(stored().perf_optimize_declined, std::vector<std::string>{"x"});

  auto reset = invoke("reset_perf_optimize_prompts");
  EXPECT_TRUE(reset.resolved);
  EXPECT_EQ(reset.value, json({{"ok", true}}));
  EXPECT_TRUE(stored().perf_optimize_declined.empty());
  EXPECT_EQ(stored().perf_optimize_applied, std::vector<std::string>{"rpg"});
}

TEST_F(PerfCommandsTest, FailuresRejectWithTheErrorText) {
  // The game root is a file: the profile folder cannot be made, nothing is stored.
  spit(dir.path() / "root-file", "x");
  ASSERT_TRUE(core::update_settings(layout.settings_path, [&](core::Settings& s) {
    s.mc_root = (dir.path() / "root-file").string();
    return true;
  }));
  auto applied = invoke("apply_perf_optimize", {{"opts", {{"profileId", "p"}}}});
  EXPECT_FALSE(applied.resolved);
  EXPECT_TRUE(applied.value.get<std::string>().starts_with("io: ")) << applied.value;
  EXPECT_EQ(stored().ram, 4u);

  // The settings folder is a file: nothing can be written.
  fs::remove_all(layout.data_dir);
  spit(layout.data_dir, "x");
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"decline_perf_optimize", {{"opts", {{"dontAskAgain", true}}}}},
           {"reset_perf_optimize_prompts", json::object()},
           {"apply_perf_optimize", {{"opts", json::object()}}}}) {
    auto answer = invoke(name, args);
    EXPECT_FALSE(answer.resolved) << name;
    EXPECT_TRUE(answer.value.get<std::string>().starts_with("io: ")) << name << answer.value;
  }
}

}  // namespace
}  // namespace veldoran::launcher
