// The media-mode commands through the real dispatcher against the site fake.
#include "launcher/commands/media_commands.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/media/media_tools.h"
#include "core/minecraft/game_dirs.h"
#include "core/settings/settings.h"
#include "launcher/dispatcher.h"
#include "tests/fakes/lib/archive_builder.h"
#include "tests/fakes/lib/site_fake.h"
#include "tests/unit/dispatch_test_support.h"
#include "tests/unit/site_test_support.h"
#include "tests/unit/test_support.h"

namespace veldoran::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

class MediaCommandsTest : public testing::SiteSettingsTest {
 protected:
  void SetUp() override {
    SiteSettingsTest::SetUp();
    layout_ = {dir_ / "data", dir_ / "install", path_, dir_ / "launcher.log"};
    state_ = std::make_unique<AppState>(layout_, false);
    sign_in(true);
  }

  void sign_in(bool media_mode) {
    core::Settings s = core::load_settings(path_);
    s.api_url = "https://veldoran.net";
    s.session_cookie = "veldoran.sid=" + site_.open_session("player");
    s.mc_root = (dir_ / "minecraft").string();
    s.media_mode_enabled = media_mode;
    ASSERT_TRUE(core::write_settings(s, path_));
  }

  testing::RecordingReply::Answer invoke(const std::string& name, json args = json::object()) {
    auto [call, reply] = testing::make_call(name, std::move(args));
    EXPECT_TRUE(handle_invoke(*state_, shell_, std::move(call)));
    auto answer = reply->wait(30s);
    EXPECT_TRUE(answer.has_value()) << name;
    return answer.value_or(testing::RecordingReply::Answer{false, "no answer"});
  }

  std::size_t status_requests() const { return site_.requests_to("/api/media-mode/status").size(); }

  core::LauncherLayout layout_;
  std::unique_ptr<AppState> state_;
  testing::RecordingShell shell_;
};

TEST_F(MediaCommandsTest, StatusIsCachedPerSessionForTenSeconds) {
  const auto first = invoke("fetch_media_mode_status");
  EXPECT_EQ(first.value, (json{{"success", true},
                               {"approved", true},
                               {"mediaModeEnabled", true},
                               {"forcedOff", false},
                               {"needAuth", false},
                               {"error", nullptr}}));
  invoke("fetch_media_mode_status");
  EXPECT_EQ(status_requests(), 1u);
  // Another account: asked at once.
  sign_in(true);
  invoke("fetch_media_mode_status");
  EXPECT_EQ(status_requests(), 2u);
}

TEST_F(MediaCommandsTest, StatusWithoutApprovalSwitchesMediaModeOff) {
  site_.set_media_approved(false);
  const auto answer = invoke("fetch_media_mode_status");
  EXPECT_EQ(answer.value["approved"], false);
  EXPECT_EQ(answer.value["forcedOff"], true);
  EXPECT_EQ(answer.value["mediaModeEnabled"], false);
  EXPECT_FALSE(saved().media_mode_enabled);
}

TEST_F(MediaCommandsTest, SwitchingNeedsAFreshApprovalOnlyToTurnOn) {
  const auto off = invoke("set_media_mode_enabled", {{"enabled", false}});
  EXPECT_EQ(off.value, (json{{"ok", true}, {"approved", true}, {"mediaModeEnabled", false}}));
  EXPECT_EQ(status_requests(), 0u);
  const auto on = invoke("set_media_mode_enabled", {{"enabled", true}});
  EXPECT_EQ(on.value, (json{{"ok", true}, {"approved", true}, {"mediaModeEnabled", true}}));
  EXPECT_TRUE(saved().media_mode_enabled);
  site_.set_media_approved(false);
  const auto refused = invoke("set_media_mode_enabled", {{"enabled", true}});
  EXPECT_EQ(refused.value, (json{{"ok", false},
                                 {"approved", false},
                                 {"mediaModeEnabled", false},
                                 {"needAuth", false},
                                 {"error", "Медиа-режим недоступен без одобрения"}}));
  EXPECT_FALSE(saved().media_mode_enabled);
}

TEST_F(MediaCommandsTest, ToolsManifestAndGuidesPassThrough) {
  site_.set_media_tools({{"profiles", json::object()}});
  EXPECT_EQ(invoke("fetch_media_mode_tools").value,
            (json{{"profiles", json::object()}, {"success", true}}));
  site_.script_always("GET", "/api/media-mode/guides", {.status = 500, .body = ""});
  EXPECT_EQ(invoke("fetch_media_mode_guides").value,
            (json{{"success", false}, {"error", "Не удалось загрузить гайды"}}));
}

TEST_F(MediaCommandsTest, ToolStateSyncAndRemovalForOneProfile) {
  const std::string body(1500, 'r');
  site_.serve("/files/replay.jar", {.body = body});
  auto tool = [&](std::string name, json extra = json::object()) {
    json t = {{"filename", name},
              {"url", "https://veldoran.net/files/" + name},
              {"sha256", fakes::sha256_hex(body)},
              {"size", body.size()},
              {"loader", "neoforge"},
              {"gameVersion", "1.21.8"},
              {"label", "Replay"}};
    t.update(extra);
    return t;
  };
  site_.set_media_tools(
      {{"profiles",
        {{"grief",
          {{"tools", {tool("replay.jar"), tool("other.jar"), tool("bad.jar", {{"size", 0}})}}}}}}});

  EXPECT_EQ(invoke("sync_media_tools_now", {{"profileId", "hub"}}).value,
            (json{{"ok", false}, {"error", "Для этого профиля Media Mode не поддерживается"}}));

  const auto synced = invoke("sync_media_tools_now", {{"profileId", "GRIEF"}});
  EXPECT_EQ(synced.value["ok"], true);
  EXPECT_EQ(synced.value["report"]["installed"], json({"replay.jar"}));
  const fs::path mods = core::mc::profile_dir_for(dir_ / "minecraft", "GRIEF") / "mods";
  EXPECT_EQ(testing::slurp(mods / "replay.jar"), body);
  testing::spit(mods / "other.jar", "broken");

  const auto state = invoke("get_media_tools_state", {{"profileId", "GRIEF"}});
  EXPECT_EQ(state.value["ok"], true);
  EXPECT_EQ(state.value["runtime"], (json{{"loader", "neoforge"}, {"gameVersion", "1.21.8"}}));
  std::vector<std::string> states;
  for (const auto& item : state.value["tools"]) states.push_back(item["state"]);
  EXPECT_EQ(states, (std::vector<std::string>{"ready", "corrupt", "invalid"}));
  EXPECT_EQ(state.value["tools"][0], (json{{"id", "replay.jar"},
                                           {"label", "Replay"},
                                           {"version", nullptr},
                                           {"filename", "replay.jar"},
                                           {"optional", true},
                                           {"license", nullptr},
                                           {"sourceUrl", nullptr},
                                           {"state", "ready"}}));

  const auto removed = invoke("remove_media_tools_now", {{"profileId", "GRIEF"}});
  EXPECT_EQ(removed.value, (json{{"ok", true}, {"removed", {"replay.jar"}}}));
  EXPECT_FALSE(fs::exists(mods / "replay.jar"));
  EXPECT_TRUE(fs::exists(mods / "other.jar"));
}

}  // namespace
}  // namespace veldoran::launcher

namespace veldoran::launcher {
namespace {

// The media library and sharing commands find the profile folder as the settings say and keep
// their previews in the data folder.
TEST_F(MediaCommandsTest, LibraryCommandsWorkInTheChosenProfile) {
  core::Settings s = core::load_settings(path_);
  s.server_id = "survival";
  ASSERT_TRUE(core::write_settings(s, path_));
  const fs::path root = dir_ / "minecraft";
  const fs::path chosen = core::mc::profile_dir_for(root, "survival") / "screenshots";
  const fs::path named = core::mc::profile_dir_for(root, "custom") / "screenshots";
  testing::spit(chosen / "a.png", "x");
  testing::spit(named / "b.jpg", "yy");

  const auto by_settings = invoke("list_media_files", {{"kind", "screenshots"}});
  EXPECT_EQ(by_settings.value["path"], chosen.string());
  EXPECT_EQ(by_settings.value["files"][0]["name"], "a.png");
  const auto by_id = invoke("list_media_files", {{"kind", "screenshots"}, {"profileId", "custom"}});
  EXPECT_EQ(by_id.value["files"][0]["name"], "b.jpg");

  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 100, 50);
  gdk_pixbuf_fill(pixbuf, 0x336699ff);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, (chosen / "real.png").c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  const auto thumb =
      invoke("get_media_thumbnail", {{"profileId", nullptr}, {"filename", "real.png"}});
  EXPECT_TRUE(thumb.value["dataUrl"].get<std::string>().starts_with("data:image/jpeg;base64,"));
  EXPECT_EQ(testing::entry_count(layout_.data_dir / "media-thumbnails"), 1);

  const auto shared = invoke("share_media_screenshot", {{"filename", "real.png"}});
  EXPECT_EQ(shared.value,
            (json{{"ok", true}, {"url", "https://veldoran.net/s/shot"}, {"expiresAt", 0}}));
  const auto removed =
      invoke("delete_media_file",
             {{"kind", "screenshot"}, {"profileId", "custom"}, {"filename", "b.jpg"}});
  EXPECT_EQ(removed.value, (json{{"ok", true}, {"deleted", "b.jpg"}}));
  EXPECT_FALSE(fs::exists(named / "b.jpg"));
}

}  // namespace
}  // namespace veldoran::launcher
