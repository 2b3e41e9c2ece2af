// The notification and friends commands through the dispatcher, as the page calls them: the
// notifications question, the switch, the conversation context, the tray badge, the steam
// toast's clicks, and the friends requests against the site fake.
#include "launcher/commands/notification_commands.h"

#include <gtest/gtest.h>

#include "core/settings/settings.h"
#include "launcher/dispatcher.h"
#include "launcher/social_services.h"
#include "tests/unit/dispatch_test_support.h"
#include "tests/unit/site_test_support.h"

namespace veldoran::launcher {
namespace {

using nlohmann::json;
using veldoran::testing::RecordingReply;
using veldoran::testing::RecordingShell;

// Each test begins from a launcher state built out of the settings file at path_ and sends
// commands through handle_invoke as the main window, recording every emit and shell call.
class NotificationCommandsTest : public veldoran::testing::SiteSettingsTest {
 protected:
  void SetUp() override {
    SiteSettingsTest::SetUp();
    make_state();
  }
  // A launcher start: fresh state from what the settings file holds.
  void make_state() {
    const auto settings = core::load_settings(path_);
    state_ = std::make_unique<AppState>(
        core::LauncherLayout{dir_, dir_ / "install", path_, dir_ / "launcher.log"},
        settings.notifications_enabled);
    // The page draws toasts (no toast window in these tests).
    state_->notifier->set_inapp_emitter([this](const json& p) { shell_.emit("inapp-toast", p); });
  }
  // Expects the dispatcher to take the command and answer exactly once. A missing answer turns
  // into a rejected null, so the test fails on its expectations instead of throwing from value().
  RecordingReply::Answer call(std::string name, std::optional<json> args = json::object()) {
    auto reply = std::make_shared<RecordingReply>();
    EXPECT_TRUE(handle_invoke(*state_, shell_, {name, std::move(args), "main", reply}));
    auto answer = reply->wait();
    EXPECT_TRUE(answer.has_value()) << name;
    EXPECT_EQ(reply->answers().size(), 1u) << name;
    return answer.value_or(RecordingReply::Answer{false, nullptr});
  }
  // Same as call, but also requires a resolved answer and prints the value when it is rejected.
  json resolved(std::string name, std::optional<json> args = json::object()) {
    auto answer = call(name, std::move(args));
    EXPECT_TRUE(answer.resolved) << name << " " << answer.value;
    return answer.value;
  }
  // Takes a snapshot under the shell's mutex, because background threads in the services test emit
  // while it reads.
  std::vector<std::string> events() {
    std::lock_guard lock(shell_.mutex);
    std::vector<std::string> out;
    for (const auto& e : shell_.emitted) out.push_back(e.event + " " + e.json_text);
    return out;
  }
  // Whether the page would show the notifications question after this start.
  bool page_asks() { return resolved("get_settings")["notificationsPromptDone"] == false; }

  // Outlives every state_: the in-app emitter installed by make_state captures this fixture and
  // emits through shell_.
  RecordingShell shell_;
  std::unique_ptr<AppState> state_;
};

TEST_F(NotificationCommandsTest, AllowingIsAskedOnce) {
  // A fresh settings file has not had the question answered yet.
  ASSERT_TRUE(page_asks());
  // testOk shows the test toast went out through the in-app emitter, the only path set up here.
  EXPECT_EQ(resolved("enable_notifications"),
            (json{{"ok", true}, {"mode", "inapp"}, {"testOk", true}}));
  EXPECT_FALSE(page_asks());
  // The test toast names the launcher while nobody is signed in.
  ASSERT_EQ(events().size(), 1u);
  EXPECT_NE(events()[0].find("\"username\":\"Veldoran\""), std::string::npos) << events()[0];
  EXPECT_NE(events()[0].find("Уведомления включены"), std::string::npos);
  // The next start, and a sign-in after it, do not ask again.
  make_state();
  EXPECT_FALSE(page_asks());
  EXPECT_TRUE(state_->notifications_enabled->get());
  // Signing in as "player" does not bring the question back, so the done flag is not tied to an
  // account.
  store("player", "veldoran.sid=" + site_.open_session("player"));
  EXPECT_FALSE(page_asks());
}

// Declining is saved as off (saved()) yet leaves the question open. After a restart a DM toast is
// skipped and nothing is emitted.
TEST_F(NotificationCommandsTest, NotNowTurnsThemOffAndAsksAgainNextTime) {
  EXPECT_EQ(resolved("disable_notifications"), (json{{"ok", true}}));
  EXPECT_FALSE(state_->notifications_enabled->get());
  EXPECT_FALSE(saved().notifications_enabled);
  EXPECT_TRUE(page_asks());
  make_state();
  EXPECT_FALSE(state_->notifications_enabled->get());
  EXPECT_EQ(resolved("show_dm_notification", json{{"opts", {{"username", "a"}}}}),
            (json{{"ok", false}, {"skipped", true}}));
  EXPECT_TRUE(events().empty());
}

// Making path_ a directory makes the save fail. Both commands reject, yet the in-memory switch has
// already flipped each time, so the switch changes before the write is tried.
TEST_F(NotificationCommandsTest, UnwritableSettingsRejectButTheSwitchHolds) {
  std::filesystem::create_directories(path_);
  auto on = call("enable_notifications");
  EXPECT_FALSE(on.resolved);
  EXPECT_TRUE(on.value.get<std::string>().starts_with("io: ")) << on.value;
  EXPECT_TRUE(state_->notifications_enabled->get());
  auto off = call("disable_notifications");
  EXPECT_FALSE(off.resolved);
  EXPECT_FALSE(state_->notifications_enabled->get());
}

TEST_F(NotificationCommandsTest, ContextHoldsBackTheOpenConversation) {
  // Chat for "alex" focused and open.
  EXPECT_EQ(resolved("set_friend_dm_notify_context",
                     json{{"opts", {{"chatFocused", true}, {"chatOpen", true}, {"peer", "alex"}}}}),
            (json{{"ok", true}, {"focused", true}}));
  const json opts{{"opts", {{"username", "Alex"}, {"preview", "<img src=x onerror=alert(1)>"}}}};
  // A DM from "Alex" is held back, so the peer match here ignores letter case.
  EXPECT_EQ(resolved("notify_dm_desktop", opts), (json{{"ok", false}, {"suppressed", true}}));
  // An empty peer clears the context entirely (nullopt), even though the chat stays focused.
  EXPECT_EQ(resolved("set_friend_dm_notify_context",
                     json{{"opts", {{"chatFocused", true}, {"peer", ""}}}}),
            (json{{"ok", true}, {"focused", true}}));
  EXPECT_EQ(state_->dm_notify_context->get(), std::nullopt);
  // With no context the same message shows as an in-app fallback toast, the only emitted event.
  EXPECT_EQ(resolved("show_dm_notification", opts),
            (json{{"ok", true}, {"mode", "inapp-fallback"}}));
  ASSERT_EQ(events().size(), 1u);
  EXPECT_TRUE(events()[0].starts_with("inapp-toast ")) << events()[0];

  // Without opts the command rejects.
  auto missing = call("show_dm_notification", json::object());
  EXPECT_FALSE(missing.resolved);
}

TEST_F(NotificationCommandsTest, TrayBadgeFollowsThePage) {
  std::vector<std::string> tooltips;
  // A blank 16×16 RGBA image, plus a tooltip callback that records every tooltip set.
  state_->tray_badge->set(std::make_shared<core::TrayBadge>(
      core::RgbaImage{16, 16, std::vector<std::uint8_t>(16 * 16 * 4)},
      core::TrayBadge::Icon{[&](const std::string& t) { tooltips.push_back(t); }, nullptr}));
  EXPECT_EQ(resolved("sync_tray_badge", json{{"opts", {{"count", 4}}}}),
            (json{{"ok", true}, {"count", 4}}));
  // A count given only as the string "7" under dmUnread is not taken: the count falls to 0,
  // dm_unread stays 0 and the tooltip returns to the bare name.
  EXPECT_EQ(resolved("sync_tray_badge", json{{"opts", {{"dmUnread", "7"}}}}),
            (json{{"ok", true}, {"count", 0}}));
  EXPECT_EQ(state_->dm_unread->get(), 0u);
  EXPECT_EQ(tooltips, (std::vector<std::string>{"Veldoran — 4 непрочитанных", "Veldoran"}));
}

TEST_F(NotificationCommandsTest, TestNotificationAnswersAtOnce) {
  // The command resolves before its samples have all gone out; staggered reports that the rest
  // follow later.
  EXPECT_EQ(resolved("test_desktop_notification"),
            (json{{"ok", true}, {"mode", "native-win32"}, {"staggered", true}}));
  // The first sample goes out at once, from the batch thread.
  for (int i = 0; i < 200 && events().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(events().empty());
  EXPECT_NE(events()[0].find("Тест"), std::string::npos);
}

TEST_F(NotificationCommandsTest, SteamToastClicks) {
  // With no stored toast, a click opens the friends tab.
  EXPECT_EQ(resolved("steam_toast_clicked"), (json{{"ok", true}}));
  state_->steam_toast->set(json{{"kind", "dm"}, {"username", "Alex"}});
  // A stored DM toast opens that conversation, and the click clears it (checked below).
  EXPECT_EQ(resolved("steam_toast_clicked"), (json{{"ok", true}}));
  EXPECT_EQ(resolved("steam_toast_action", json{{"actionId", "x"}}), (json{{"ok", true}}));
  // A numeric actionId rejects and adds neither an event nor shell calls.
  EXPECT_FALSE(call("steam_toast_action", json{{"actionId", 5}}).resolved);
  EXPECT_EQ(events(), (std::vector<std::string>{"open-friends-tab {}",
                                                R"(open-friend-dm {"username":"Alex"})",
                                                R"(steam-toast-action {"actionId":"x"})"}));
  // Each click brings the window back with its taskbar button, as the tray's "Открыть" does.
  const std::vector<std::string> back{"skip taskbar main off", "focus main"};
  std::vector<std::string> expected;
  // Three successful commands, each adding the two calls, give six entries. The rejected action
  // contributes none.
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), back.begin(), back.end());
  EXPECT_EQ(shell_.calls, expected);
  EXPECT_EQ(state_->steam_toast->get(), std::nullopt);
}

TEST_F(NotificationCommandsTest, FriendsCommandsReachTheSite) {
  // The friends commands need a signed-in session for their site requests.
  store("player", "veldoran.sid=" + site_.open_session("player"));
  site_.set_friends_answer(R"({"friends":[{"username":"Alex"}]})");
  // The site's friends answer comes back to the page unchanged.
  EXPECT_EQ(resolved("fetch_friends"), (json{{"friends", {{{"username", "Alex"}}}}}));
  auto bad_id = call("friends_accept", json{{"requestId", nullptr}});
  EXPECT_FALSE(bad_id.resolved);
  EXPECT_EQ(bad_id.value, "Некорректный идентификатор заявки");
  auto no_arg = call("friends_accept", json::object());
  EXPECT_FALSE(no_arg.resolved);
  auto wrong_type = call("search_friends", json{{"query", 5}});
  EXPECT_FALSE(wrong_type.resolved);
  // Bad or missing arguments are rejected before any request reaches the site.
  EXPECT_TRUE(site_.requests_to("/api/friends/accept").empty());
  EXPECT_TRUE(site_.requests_to("/api/friends/search").empty());
  EXPECT_EQ(resolved("send_friend_message", json{{"payload", {{"to", "Alex"}, {"message", "hi"}}}}),
            (json{{"ok", true}}));
  // Without arguments, focused defaults to true and is sent as the request body.
  EXPECT_EQ(resolved("report_launcher_active"), (json{{"ok", true}, {"focused", true}}));
  EXPECT_EQ(resolved("report_launcher_active", json{{"focused", false}}),
            (json{{"ok", true}, {"focused", false}}));
  auto pings = site_.requests_to("/api/launcher/active");
  ASSERT_EQ(pings.size(), 2u);
  EXPECT_EQ(json::parse(pings[0].body), (json{{"focused", true}}));
  // After the session is cleared the command still answers ok but sends no ping; the count stays
  // at 2.
  store("player", "");
  EXPECT_EQ(resolved("report_launcher_active"), (json{{"ok", true}, {"focused", true}}));
  EXPECT_EQ(site_.requests_to("/api/launcher/active").size(), 2u);
}

// The poller's alerts reach the counter, the toasts and the page through the launcher's wiring.
TEST_F(NotificationCommandsTest, BackgroundAlertsThroughTheServices) {
  store("player", "veldoran.sid=" + site_.open_session("player"));
  site_.set_messages_answer(
      R"({"unread":2,"conversations":[{"username":"Alex","unread":2,"lastAt":1}]})");
  SocialServices services(*state_, shell_,
                          {false, std::chrono::milliseconds(20), std::chrono::milliseconds(60000)});
  services.start_toasts();
  services.start_threads();
  auto has = [&](std::string_view prefix) {
    for (const auto& e : events()) {
      if (e.starts_with(prefix)) return true;
    }
    return false;
  };
  // Several polls with the same counts: the page hears them once.
  for (int i = 0; i < 500 && site_.requests_to("/api/friends/playing").size() < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // An empty result means every background task stopped within the 10 s limit.
  EXPECT_TRUE(state_->background->stop_all(std::chrono::seconds(10)).empty());
  EXPECT_GE(site_.requests_to("/api/friends/playing").size(), 4u);
  int syncs = 0;
  // Counts incoming-count sync events; the polls repeat the same counts, so only the first is
  // passed on.
  for (const auto& e : events()) syncs += e.starts_with("friends-bg-alert {\"incomingCount\"");
  EXPECT_EQ(syncs, 1) << ::testing::PrintToString(events());
  services.stop();
  EXPECT_TRUE(has("inapp-toast ")) << ::testing::PrintToString(events());
  EXPECT_TRUE(has(R"(friends-bg-alert {"payload":{"from":"Alex")"));
  // The messages answer reports two unread, and the poller copies that into dm_unread.
  EXPECT_EQ(state_->dm_unread->get(), 2u);
  EXPECT_FALSE(site_.requests_to("/api/launcher/active").empty());
}

}  // namespace
}  // namespace veldoran::launcher
