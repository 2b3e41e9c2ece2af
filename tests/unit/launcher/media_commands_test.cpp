// The media-mode commands through the real dispatcher against the site fake.
#include "launcher/commands/media_commands.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/media/media_profile.h"
#include "core/media/media_tools.h"
#include "core/minecraft/game_dirs.h"
#include "core/settings/settings.h"
#include "launcher/dispatcher.h"
#include "platform/image.h"
#include "tests/fakes/lib/archive_builder.h"
#include "tests/fakes/lib/site_fake.h"
#include "tests/unit/dialog_shell.h"
#include "tests/unit/dispatch_test_support.h"
#include "tests/unit/log_capture.h"
#include "tests/unit/pictures.h"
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

  // Starts a dialog command, checks that it waits while the dialog is open, then closes the
  // dialog with `choice`; the call's one answer.
  testing::RecordingReply::Answer invoke_with_dialog(const std::string& name,
                                                     platform::PathChoice choice,
                                                     json args = json::object()) {
    return testing::invoke_through_dialog(*state_, shell_, name, std::move(choice),
                                          std::move(args));
  }

  std::size_t status_requests() const { return site_.requests_to("/api/media-mode/status").size(); }

  core::LauncherLayout layout_;
  std::unique_ptr<AppState> state_;
  testing::DialogShell shell_;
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
  // Tessark's game runs in the folder of its id "Ванилла", whichever of its names the page uses.
  const fs::path mods = dir_ / "minecraft/profiles/_______/mods";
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

// The media screen names Tessark "grief" and Adventure "adventure": the library reads the
// screenshots where the games of those servers write them (the folders of the ids "Ванилла" and
// "Adventure"), one folder per server in any letter case, and the screenshots an earlier
// build kept under the media profile's own name come along.
TEST_F(MediaCommandsTest, TheLibraryOfAMediaProfileIsWhereItsServersGameWrites) {
  const fs::path root = dir_ / "minecraft";
  const fs::path tessark = root / "profiles/_______/screenshots";
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 36);
  gdk_pixbuf_fill(pixbuf, 0xc9a254ff);
  fs::create_directories(tessark);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, (tessark / "2026-12-15_19.00.00.png").c_str(), "png", nullptr,
                              nullptr));
  g_object_unref(pixbuf);

  const auto listed = invoke("list_media_files", {{"kind", "screenshots"}, {"profileId", "grief"}});
  EXPECT_EQ(listed.value["path"], tessark.string());
  EXPECT_EQ(listed.value["files"].size(), 1u);
  EXPECT_EQ(listed.value["files"][0]["name"], "2026-12-15_19.00.00.png");
  const auto thumb = invoke("get_media_thumbnail",
                            {{"profileId", "grief"}, {"filename", "2026-12-15_19.00.00.png"}});
  EXPECT_EQ(thumb.value["ok"], true) << thumb.value.dump();

  const fs::path adventure = root / "profiles/Adventure/screenshots";
  testing::spit(root / "profiles/adventure/screenshots/earlier.png", "earlier");
  for (const char* name : {"adventure", "Adventure", "ADVENTURE"}) {
    const auto answer = invoke("list_media_files", {{"kind", "screenshot"}, {"profileId", name}});
    EXPECT_EQ(answer.value["path"], adventure.string()) << name;
    EXPECT_EQ(answer.value["files"].size(), 1u) << name;
  }
  EXPECT_EQ(testing::slurp(adventure / "earlier.png"), "earlier");
  EXPECT_FALSE(fs::exists(root / "profiles/adventure/screenshots/earlier.png"));
}

// The screenshots and the recording an earlier build kept under "grief", the media profile's
// own name, by their names in that folder.
std::map<std::string, std::string> write_grief_media(const fs::path& profiles) {
  const std::map<std::string, std::string> files = {
      {"screenshots/2025-01.png", testing::picture_bytes("png", 32, 16)},
      {"screenshots/2025-02.png", testing::picture_bytes("png", 48, 27)},
      {"screenshots/2025-03.png", testing::picture_bytes("png", 64, 36)},
      {"recordings/stream.mkv", std::string(4096, 'm')},
  };
  for (const auto& [name, content] : files) testing::spit(profiles / "grief" / name, content);
  return files;
}

std::vector<std::string> listed_names(const json& listing) {
  std::vector<std::string> names;
  for (const auto& file : listing["files"]) names.push_back(file["name"].get<std::string>());
  std::ranges::sort(names);
  return names;
}

// The player linked the game's media folders of Tessark to the ones of "grief" that earlier
// builds read: one folder under two names. The media commands move nothing, every file stays
// whole where it is, and the library lists the screenshots there.
TEST_F(MediaCommandsTest, GameMediaFoldersLinkedToTheEarlierOnesKeepEveryFile) {
  const fs::path profiles = dir_ / "minecraft/profiles";
  const auto files = write_grief_media(profiles);
  fs::create_directories(profiles / "_______");
  fs::create_directory_symlink("../grief/screenshots", profiles / "_______/screenshots");
  fs::create_directory_symlink("../grief/recordings", profiles / "_______/recordings");

  for (int round = 0; round < 2; ++round) {
    const auto listed =
        invoke("list_media_files", {{"kind", "screenshots"}, {"profileId", "grief"}});
    EXPECT_EQ(listed_names(listed.value),
              (std::vector<std::string>{"2025-01.png", "2025-02.png", "2025-03.png"}))
        << listed.value.dump();
    const auto thumb =
        invoke("get_media_thumbnail", {{"profileId", "grief"}, {"filename", "2025-02.png"}});
    EXPECT_EQ(thumb.value["ok"], true) << thumb.value.dump();
    invoke("list_media_files", {{"kind", "replays"}, {"profileId", "grief"}});
  }

  for (const auto& [name, content] : files) {
    EXPECT_EQ(testing::slurp(profiles / "grief" / name), content) << name;
  }
  EXPECT_EQ(testing::entry_count(profiles / "grief/screenshots"), 3);
  EXPECT_EQ(testing::entry_count(profiles / "grief/recordings"), 1);
}

// A game folder on a drive without hard links (FAT, exFAT: link() answers EPERM): the media
// commands move the earlier files by a rename that never takes a name the game already uses,
// the library lists them, and the log says so once, not once per file at every command.
TEST_F(MediaCommandsTest, WithoutHardLinksEarlierMediaMoveByRenameAndTheLogSaysSoOnce) {
  const fs::path profiles = dir_ / "minecraft/profiles";
  const auto files = write_grief_media(profiles);
  const std::string games_own = testing::picture_bytes("png", 16, 16);
  testing::spit(profiles / "_______/screenshots/2025-02.png", games_own);
  int link_calls = 0;
  core::media::MediaMoveCalls calls = core::media::system_media_move_calls();
  calls.link = [&link_calls](int, const char*, int, const char*) {
    ++link_calls;
    errno = EPERM;
    return -1;
  };
  state_->media_move = std::make_shared<core::media::EarlierMediaMove>(calls);
  testing::LogCapture log;

  for (int round = 0; round < 3; ++round) {
    const auto listed =
        invoke("list_media_files", {{"kind", "screenshots"}, {"profileId", "grief"}});
    EXPECT_EQ(
        listed_names(listed.value),
        (std::vector<std::string>{"2025-01.png", "2025-02.png", "2025-02_2.png", "2025-03.png"}))
        << listed.value.dump();
    invoke("list_media_files", {{"kind", "replays"}, {"profileId", "grief"}});
  }

  EXPECT_GT(link_calls, 0);
  const fs::path game = profiles / "_______";
  EXPECT_EQ(testing::slurp(game / "screenshots/2025-01.png"), files.at("screenshots/2025-01.png"));
  EXPECT_EQ(testing::slurp(game / "screenshots/2025-02.png"), games_own);
  EXPECT_EQ(testing::slurp(game / "screenshots/2025-02_2.png"),
            files.at("screenshots/2025-02.png"));
  EXPECT_EQ(testing::slurp(game / "screenshots/2025-03.png"), files.at("screenshots/2025-03.png"));
  EXPECT_EQ(testing::slurp(game / "recordings/stream.mkv"), files.at("recordings/stream.mkv"));
  EXPECT_TRUE(fs::is_empty(profiles / "grief/screenshots"));
  EXPECT_TRUE(fs::is_empty(profiles / "grief/recordings"));
  const auto warnings = log.messages_at(spdlog::level::warn);
  EXPECT_EQ(warnings.size(), 1u) << (warnings.empty() ? "" : warnings.back());
}

// A reply that remembers the thread it was given on.
class ThreadRecordingReply : public testing::RecordingReply {
 public:
  void resolve(nlohmann::json value) override {
    answered_on_ = std::this_thread::get_id();
    RecordingReply::resolve(std::move(value));
  }
  void reject(nlohmann::json value) override {
    answered_on_ = std::this_thread::get_id();
    RecordingReply::reject(std::move(value));
  }
  std::thread::id answered_on() const { return answered_on_; }

 private:
  std::atomic<std::thread::id> answered_on_;
};

// The page's calls arrive on the window's thread, which must never wait for a decode: the
// previews and the clipboard copy are answered from the pool.
TEST_F(MediaCommandsTest, PicturesAreDecodedOffTheWindowsThread) {
  const fs::path shots =
      core::mc::profile_dir_for(dir_ / "minecraft", "custom") / "screenshots" / "shot.png";
  fs::create_directories(shots.parent_path());
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 640, 360);
  gdk_pixbuf_fill(pixbuf, 0x336699ff);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, shots.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);

  for (const char* name : {"get_media_thumbnail", "get_media_image", "copy_media_image"}) {
    auto reply = std::make_shared<ThreadRecordingReply>();
    ASSERT_TRUE(handle_invoke(
        *state_, shell_,
        {name, json{{"profileId", "custom"}, {"filename", "shot.png"}}, "main", reply}));
    const auto answer = reply->wait(30s);
    ASSERT_TRUE(answer.has_value()) << name;
    EXPECT_TRUE(answer->resolved) << name;
    EXPECT_NE(reply->answered_on(), std::this_thread::get_id()) << name;
  }
}

// A gallery asks for every thumbnail of a profile at once, here more than the shared pool has
// workers, and each decode may have to wait for the process's budget of decoded pixels (held
// whole by the test). Those waits stay among the picture commands: another command answers
// meanwhile, and every thumbnail comes once the budget is free again.
TEST_F(MediaCommandsTest, OtherCommandsAnswerWhilePicturesWaitToDecode) {
  const fs::path shot =
      core::mc::profile_dir_for(dir_ / "minecraft", "custom") / "screenshots" / "shot.png";
  fs::create_directories(shot.parent_path());
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 640, 360);
  gdk_pixbuf_fill(pixbuf, 0x336699ff);
  ASSERT_TRUE(gdk_pixbuf_save(pixbuf, shot.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);

  auto held = platform::decode_budget().acquire(platform::decode_budget().capacity());
  std::vector<std::shared_ptr<testing::RecordingReply>> thumbnails;
  for (int i = 0; i < 80; ++i) {
    auto [call, reply] = testing::make_call(
        "get_media_thumbnail", json{{"profileId", "custom"}, {"filename", "shot.png"}});
    ASSERT_TRUE(handle_invoke(*state_, shell_, std::move(call)));
    thumbnails.push_back(reply);
  }

  auto [call, status] = testing::make_call("fetch_media_mode_status");
  ASSERT_TRUE(handle_invoke(*state_, shell_, std::move(call)));
  const auto answered = status->wait(5s);
  EXPECT_TRUE(answered && answered->resolved) << "the status waited behind the thumbnails";
  EXPECT_TRUE(thumbnails.back()->answers().empty()) << "a decode ran past the budget";

  held = {};
  for (const auto& reply : thumbnails) {
    const auto answer = reply->wait(30s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->value.value("ok", false), true) << answer->value.dump();
  }
}

}  // namespace
}  // namespace veldoran::launcher

namespace veldoran::launcher {
namespace {

// Only the file chosen in the dialog is read and uploaded, after the same checks as a
// screenshot; the session is read once the dialog has closed. The bytes read are the bytes
// checked as a picture and the bytes sent: a name alone never makes a file a picture.
TEST_F(MediaCommandsTest, APickedImageIsPublishedWithItsCaption) {
  const fs::path files = dir_ / "Картинки";
  const std::string png = testing::picture_bytes("png");
  const std::string jpeg = testing::picture_bytes("jpeg");
  // A PNG's trailing bytes are no part of its picture.
  const std::string exact = png + std::string(12 * 1024 * 1024 - png.size(), 'e');
  testing::spit(files / "picture.PNG", png);
  testing::spit(files / "photo.jpeg", jpeg);
  fs::create_symlink(files / "photo.jpeg", files / "linked.jpg");
  testing::spit(files / "really-a-jpeg.png", jpeg);
  testing::spit(dir_ / ".ssh" / "id_ed25519",
                "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n"
                "-----END OPENSSH PRIVATE KEY-----\n");
  fs::create_symlink(dir_ / ".ssh" / "id_ed25519", files / "photo.png");
  testing::spit(files / "signature-only.png", std::string("\x89PNG\r\n\x1a\n stand-in"));
  testing::spit(files / "cut.jpg", jpeg.substr(0, 20));
  testing::spit(files / "anim.webp", "webp");
  testing::spit(files / "exact.png", exact);
  testing::spit(files / "large.jpg", std::string(12 * 1024 * 1024 + 1, 'l'));
  fs::create_directories(files / "folder.png");
  ASSERT_EQ(::mkfifo((files / "pipe.png").c_str(), 0600), 0);
  fs::create_symlink(files / "gone.png", files / "dangling.png");
  using Part = fakes::RecordedRequest::Part;
  const struct {
    const char* name;
    platform::PathChoice picked;
    std::optional<std::string> caption;
    json answer;  // null: {ok: false, error} starting with `error`
    std::string error;
    std::vector<Part> sent;  // the upload's parts, empty when nothing is sent
  } cases[] = {
      {"closed", std::nullopt, "c", {{"ok", false}, {"cancelled", true}}, "", {}},
      {"not a local file",
       std::unexpected(std::string("not a local file: sftp://host/a.png")),
       "c",
       {{"ok", false}, {"error", "not a local file: sftp://host/a.png"}},
       "",
       {}},
      {"PNG in capitals",
       files / "picture.PNG",
       "Закат",
       {{"ok", true}, {"post", {{"id", 11}}}},
       "",
       {{"caption", "", "", "Закат"}, {"image", "picture.PNG", "image/png", png}}},
      {"a link to a JPEG, no caption",
       files / "linked.jpg",
       std::nullopt,
       {{"ok", true}, {"post", {{"id", 11}}}},
       "",
       {{"caption", "", "", ""}, {"image", "linked.jpg", "image/jpeg", jpeg}}},
      {"a JPEG named as a PNG goes as what it is",
       files / "really-a-jpeg.png",
       "",
       {{"ok", true}, {"post", {{"id", 11}}}},
       "",
       {{"caption", "", "", ""}, {"image", "really-a-jpeg.png", "image/jpeg", jpeg}}},
      {"exactly 12 MiB",
       files / "exact.png",
       "",
       {{"ok", true}, {"post", {{"id", 11}}}},
       "",
       {{"caption", "", "", ""}, {"image", "exact.png", "image/png", exact}}},
      {"one byte more",
       files / "large.jpg",
       "c",
       nullptr,
       "Файл больше 12 МБ — уменьшите изображение",
       {}},
      {"webp", files / "anim.webp", "c", nullptr, "Нужен файл PNG или JPEG", {}},
      {"a link named as a picture to a key",
       files / "photo.png",
       "c",
       {{"ok", false}, {"error", "Это не файл изображения"}},
       "",
       {}},
      {"a PNG signature and nothing of a header",
       files / "signature-only.png",
       "c",
       {{"ok", false}, {"error", "Это не файл изображения"}},
       "",
       {}},
      {"a JPEG cut before its header ends",
       files / "cut.jpg",
       "c",
       {{"ok", false}, {"error", "Это не файл изображения"}},
       "",
       {}},
      {"a folder", files / "folder.png", "c", nullptr, "Это не файл изображения", {}},
      {"a FIFO", files / "pipe.png", "c", nullptr, "Это не файл изображения", {}},
      {"a dangling link",
       files / "dangling.png",
       "c",
       nullptr,
       "Не удалось открыть файл: io: ",
       {}},
      {"missing", files / "missing.png", "c", nullptr, "Не удалось открыть файл: io: ", {}},
  };
  for (const auto& c : cases) {
    site_.clear_requests();
    site_.script("POST", "/api/community/posts", {.body = R"({"post":{"id":11}})"});
    json args = json::object();
    if (c.caption) args["caption"] = *c.caption;
    const auto answer = invoke_with_dialog("publish_community_picked_image", c.picked, args);
    EXPECT_TRUE(answer.resolved) << c.name;
    if (c.answer.is_null()) {
      EXPECT_EQ(answer.value["ok"], false) << c.name;
      EXPECT_TRUE(answer.value["error"].get<std::string>().starts_with(c.error))
          << c.name << ": " << answer.value;
    } else {
      EXPECT_EQ(answer.value, c.answer) << c.name;
    }
    const auto sent = site_.requests_to("/api/community/posts");
    if (c.sent.empty()) {
      EXPECT_TRUE(sent.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].parts, c.sent) << c.name;
    EXPECT_TRUE(sent[0].header("Cookie").value_or("").starts_with("veldoran.sid=")) << c.name;
  }
  for (const auto& dialog : shell_.opened()) {
    EXPECT_EQ(dialog.kind, "file");
    EXPECT_EQ(dialog.title, "Картинка для сообщества");
    ASSERT_EQ(dialog.filters.size(), 1u);
    EXPECT_EQ(dialog.filters[0].name, "Изображения");
    EXPECT_EQ(dialog.filters[0].extensions, (std::vector<std::string>{"png", "jpg", "jpeg"}));
    EXPECT_TRUE(dialog.on_main) << "the dialog opens on the main loop";
  }
}

TEST_F(MediaCommandsTest, SigningOutWhileTheImageDialogIsOpenSendsNothing) {
  testing::spit(dir_ / "a.png", testing::picture_bytes("png"));
  auto [call, reply] = testing::make_call("publish_community_picked_image", json::object());
  ASSERT_TRUE(handle_invoke(*state_, shell_, std::move(call)));
  std::this_thread::sleep_for(50ms);
  core::Settings s = saved();
  s.session_cookie.clear();
  ASSERT_TRUE(core::write_settings(s, path_));
  shell_.close_with(dir_ / "a.png");
  const auto answer = reply->wait(30s);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->value, (json{{"ok", false}, {"error", "Требуется вход в аккаунт"}}));
  EXPECT_TRUE(site_.requests_to("/api/community/posts").empty());
}

// A program the player may run is remembered whole in the settings, beside what they held,
// and the next start uses it; anything else leaves the setting as it was.
TEST_F(MediaCommandsTest, APickedObsProgramIsRememberedAndStarted) {
  const fs::path bin = dir_ / "OBS Studio" / "bin";
  const fs::path program = bin / "obs";
  testing::spit(program, "#!/bin/sh\nexit 0\n");
  fs::permissions(program, fs::perms::owner_all);
  fs::create_symlink(program, bin / "obs-link");
  testing::spit(bin / "notes.txt", "not a program");
  fs::permissions(bin / "notes.txt", fs::perms::owner_read | fs::perms::owner_write);
  const std::string refused = "Выберите существующий исполняемый файл OBS";
  const struct {
    const char* name;
    platform::PathChoice picked;
    json answer;
    std::string stored;
  } cases[] = {
      {"closed", std::nullopt, {{"ok", false}, {"cancelled", true}}, ""},
      {"not a local file",
       std::unexpected(std::string("not a local file: smb://pc/obs")),
       {{"ok", false}, {"error", "not a local file: smb://pc/obs"}},
       ""},
      {"a folder", bin, {{"ok", false}, {"error", refused}}, ""},
      {"a file that may not be run", bin / "notes.txt", {{"ok", false}, {"error", refused}}, ""},
      {"missing", bin / "obs64.exe", {{"ok", false}, {"error", refused}}, ""},
      {"a link to the program",
       bin / "obs-link",
       {{"ok", true}, {"path", (bin / "obs-link").string()}},
       (bin / "obs-link").string()},
      {"the program", program, {{"ok", true}, {"path", program.string()}}, program.string()},
      {"closed keeps the choice",
       std::nullopt,
       {{"ok", false}, {"cancelled", true}},
       program.string()},
  };
  const core::Settings before = saved();
  const int entries = testing::entry_count(dir_);
  for (const auto& c : cases) {
    const auto answer = invoke_with_dialog("pick_obs_executable", c.picked);
    EXPECT_TRUE(answer.resolved) << c.name;
    EXPECT_EQ(answer.value, c.answer) << c.name;
    const core::Settings after = saved();
    EXPECT_EQ(after.obs_path, c.stored) << c.name;
    EXPECT_EQ(after.session_cookie, before.session_cookie) << c.name;
    EXPECT_EQ(after.mc_root, before.mc_root) << c.name;
  }
  EXPECT_EQ(testing::entry_count(dir_), entries)
      << "settings.json written whole, nothing beside it";
  for (const auto& dialog : shell_.opened()) {
    EXPECT_EQ(dialog.kind, "file");
    EXPECT_EQ(dialog.title, "Выберите OBS Studio");
    ASSERT_EQ(dialog.filters.size(), 1u);
    EXPECT_EQ(dialog.filters[0].name, "OBS Studio");
    EXPECT_TRUE(dialog.filters[0].extensions.empty()) << "every file is offered";
    EXPECT_TRUE(dialog.on_main) << "the dialog opens on the main loop";
  }
  EXPECT_EQ(invoke("launch_obs").value, (json{{"ok", true}, {"path", program.string()}}));
}

TEST_F(MediaCommandsTest, AnObsChoiceThatCannotBeStoredIsReported) {
  const fs::path program = dir_ / "obs";
  testing::spit(program, "#!/bin/sh\nexit 0\n");
  fs::permissions(program, fs::perms::owner_all);
  fs::remove(path_);
  fs::create_directories(path_ / "blocked");
  const auto answer = invoke_with_dialog("pick_obs_executable", program);
  EXPECT_EQ(answer.value["ok"], false);
  EXPECT_TRUE(
      answer.value["error"].get<std::string>().starts_with("Не удалось сохранить путь OBS: "))
      << answer.value;
}

}  // namespace
}  // namespace veldoran::launcher
