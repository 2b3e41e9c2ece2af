// The friends poller's polls against the site fake, with a clock the test moves.
#include "core/social/friends_poller.h"

#include <pthread.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tests/unit/failing_opens.h"
#include "tests/unit/file_opens.h"
#include "tests/unit/site_test_support.h"

namespace veldoran::core {
namespace {

using nlohmann::json;
using std::chrono::seconds;

class FriendsPollerTest : public testing::SiteSettingsTest {
 protected:
  void SetUp() override {
    SiteSettingsTest::SetUp();
    store("player", "veldoran.sid=" + site_.open_session("player"));
  }
  // One poll; the alerts it emitted.
  std::vector<json> poll() {
    std::vector<json> alerts;
    friends_bg_cycle(
        state_, path_, [&](FriendsAlert a) { alerts.push_back(std::move(a)); },
        [this] { return now_; }, [](std::chrono::milliseconds) {});
    return alerts;
  }
  static std::vector<std::string> types(const std::vector<json>& alerts) {
    std::vector<std::string> out;
    for (const auto& a : alerts) out.push_back(a.at("type"));
    return out;
  }
  void set_world() {
    site_.set_messages_answer(R"({"unread":3,"conversations":[
        {"username":"Alex","unread":2,"lastAt":100,"lastMessage":"привет"},
        {"username":"Bea","unread":true,"lastAt":200},
        {"username":"Cid","unread":0,"lastAt":300}]})");
    site_.set_friends_answer(R"({"friends":[{"username":"Steve"},{"username":"Alex"}],
        "incoming":[{"id":17,"username":"Newbie","createdAt":"2026-12-01"}]})");
    site_.set_playing_answer(R"({"playing":[
        {"username":"STEVE","server":"Приключения","startedAt":5},
        {"username":"Stranger","serverName":"x"}]})");
  }

  std::chrono::steady_clock::time_point now_ =
      std::chrono::steady_clock::time_point{} + seconds(1000);
  FriendsPollerState state_ = make_friends_poller_state(now_);
};

TEST_F(FriendsPollerTest, FirstPollAnnouncesEverythingThenOnlyWhatIsNew) {
  set_world();
  auto first = poll();
  ASSERT_EQ(types(first),
            (std::vector<std::string>{"dm", "dm", "friend_request", "friend_playing", "sync"}));
  EXPECT_EQ(
      first[0],
      (json{{"type", "dm"},
            {"unread", 3},
            {"preview", "привет"},
            {"payload", {{"username", "Alex"}, {"from", "Alex"}, {"lastMessage", "привет"}}}}));
  EXPECT_EQ(first[1]["preview"], "Новое сообщение");
  EXPECT_EQ(first[2], (json{{"type", "friend_request"},
                            {"incomingCount", 1},
                            {"payload", {{"username", "Newbie"}, {"requestId", 17}}}}));
  // A name that differs only in letter case is a friend; the site's entry travels unchanged.
  EXPECT_EQ(first[3]["playing"],
            (json{{"username", "STEVE"}, {"server", "Приключения"}, {"startedAt", 5}}));
  EXPECT_EQ(first[3]["payload"], (json{{"username", "STEVE"}, {"serverName", "Приключения"}}));
  EXPECT_EQ(first[4],
            (json{{"type", "sync"}, {"unread", 3}, {"incomingCount", 1}, {"playingCount", 1}}));

  EXPECT_EQ(types(poll()), (std::vector<std::string>{"sync"}));

  // A new message in a known conversation moves its lastAt: one new alert.
  site_.set_messages_answer(R"({"unread":4,"conversations":[
      {"username":"Alex","unread":3,"lastAt":101,"lastMessage":"ещё"},
      {"username":"Bea","unread":true,"lastAt":200}]})");
  auto third = poll();
  ASSERT_EQ(types(third), (std::vector<std::string>{"dm", "sync"}));
  EXPECT_EQ(third[0]["preview"], "ещё");

  // A new request after priming carries no id; requests come before messages.
  site_.set_friends_answer(R"({"friends":[{"username":"Steve"}],"incoming":[
      {"id":17,"username":"Newbie","createdAt":"2026-12-01"},{"id":18,"username":"Two"}]})");
  site_.set_messages_answer(R"({"unread":1,"conversations":[
      {"username":"Dan","unread":1,"lastAt":1}]})");
  auto fourth = poll();
  ASSERT_EQ(types(fourth), (std::vector<std::string>{"friend_request", "dm", "sync"}));
  EXPECT_EQ(fourth[0]["payload"], (json{{"username", "Two"}}));
  EXPECT_EQ(fourth[0]["incomingCount"], 2);
}

TEST_F(FriendsPollerTest, SignedOutPollsOnlyReadTheSettingsAndResetPriming) {
  set_world();
  ASSERT_EQ(poll().size(), 5u);
  store("player", "   ");
  site_.clear_requests();
  EXPECT_TRUE(poll().empty());
  EXPECT_TRUE(site_.requests().empty());
  EXPECT_FALSE(state_.primed);
  EXPECT_TRUE(state_.seen_dm_keys.empty());
  // Signing in again announces everything once more.
  store("player", "veldoran.sid=" + site_.open_session("player"));
  EXPECT_EQ(poll().size(), 5u);
}

// A poll that finds the settings file unreadable, with no record read before, is no sign-out and
// sends nothing: it is skipped, and the first poll that reads the file goes on as the first.
TEST_F(FriendsPollerTest, AnUnreadableFileSkipsThePoll) {
  set_world();
  site_.clear_requests();
  {
    veldoran::testing::FailingOpens failing(path_, EIO, 1000);
    EXPECT_TRUE(poll().empty());
  }
  EXPECT_TRUE(site_.requests().empty());
  EXPECT_EQ(poll().size(), 5u);
}

// A signed-in poll takes the settings once for its requests, and from the file only when it
// changed: a loop left alone in the tray does not open it every two seconds, yet the next poll
// after a save of the launcher's own goes out with what was saved.
TEST_F(FriendsPollerTest, PollsOpenTheSettingsFileOnlyAfterAChange) {
  set_world();
  testing::FileOpens opens(path_);
  ASSERT_TRUE(opens.watching());
  // The session stored at the start has settled.
  std::this_thread::sleep_for(kSettingsSettleTime + std::chrono::milliseconds(100));
  poll();
  EXPECT_EQ(opens.take(), 1u);
  for (int i = 0; i < 4; ++i) poll();
  EXPECT_EQ(opens.take(), 0u);
  EXPECT_EQ(site_.requests_to("/api/friends/playing").size(), 5u);

  struct Step {
    std::string name;
    std::string cookie;
    std::size_t requests;
  };
  const std::string other = "veldoran.sid=" + site_.open_session("player");
  const std::vector<Step> steps = {
      {"another session of the same length", other, 3},
      {"signed out", "", 0},
      {"signed in again", other, 3},
  };
  for (const Step& step : steps) {
    store("player", step.cookie);
    site_.clear_requests();
    poll();
    const auto requests = site_.requests();
    EXPECT_EQ(requests.size(), step.requests) << step.name;
    for (const auto& r : requests) EXPECT_EQ(r.header("Cookie"), step.cookie) << step.name;
  }
}

TEST_F(FriendsPollerTest, FailedRequestsCountAsEmpty) {
  set_world();
  // Without the friends answer nobody counts as in game.
  site_.script_always("GET", "/api/friends", {.status = 500, .body = "x"});
  EXPECT_EQ(types(poll()), (std::vector<std::string>{"dm", "dm", "sync"}));
  EXPECT_TRUE(state_.primed);

  // All three failing: no alert, state unchanged.
  site_.script_always("GET", "/api/friends/messages", {.status = 500, .body = "x"});
  site_.script_always("GET", "/api/friends/playing", {.status = 500, .body = "x"});
  const auto keys = state_.seen_dm_keys;
  EXPECT_TRUE(poll().empty());
  EXPECT_EQ(state_.seen_dm_keys, keys);
  EXPECT_TRUE(state_.primed);
}

TEST_F(FriendsPollerTest, ShapesOfTheSiteAnswers) {
  // `incoming` present but not an array does not fall back to `incomingRequests`.
  site_.set_friends_answer(
      R"({"friends":"no","incoming":{"a":1},"incomingRequests":[{"username":"x"}]})");
  site_.set_messages_answer(R"({"unread":-2,"conversations":{"a":1}})");
  site_.set_playing_answer(R"({"playing":[{"username":"x"}]})");
  auto alerts = poll();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0],
            (json{{"type", "sync"}, {"unread", 0}, {"incomingCount", 0}, {"playingCount", 0}}));

  site_.set_friends_answer(R"({"incomingRequests":[{"username":"x"}]})");
  EXPECT_EQ(poll()[0]["type"], "friend_request");
}

TEST(FriendsPollerKeys, Keys) {
  EXPECT_EQ(conversation_key({{"username", "a"}, {"lastAt", 5}}), "a:5");
  EXPECT_EQ(conversation_key({{"username", "a"}, {"lastAt", -1}}), "a:18446744073709551615");
  EXPECT_EQ(conversation_key({{"username", 1}, {"lastAt", 1.5}}), ":0");
  EXPECT_EQ(request_key({{"username", "a"}, {"createdAt", "t"}, {"id", 3}}), "a:\"t\"");
  EXPECT_EQ(request_key({{"username", "a"}, {"id", 3}}), "a:3");
  EXPECT_EQ(request_key({{"username", "a"}}), "a:");
  EXPECT_EQ(playing_key({{"username", "a"}, {"startedAt", 9}}), "a:9");
  EXPECT_EQ(playing_key({{"username", "a"}, {"startedAt", -9}}), "a:0");
}

TEST_F(FriendsPollerTest, DeliveryNoticeAtMostOncePerMinuteAndRetriedWhileFailing) {
  set_world();
  poll();
  EXPECT_EQ(site_.requests_to("/api/friends/messages/deliver").size(), 1u);
  now_ += seconds(30);
  poll();
  EXPECT_EQ(site_.requests_to("/api/friends/messages/deliver").size(), 1u);
  now_ += seconds(30);
  site_.script_always("POST", "/api/friends/messages/deliver", {.status = 500, .body = "x"});
  poll();
  poll();
  EXPECT_EQ(site_.requests_to("/api/friends/messages/deliver").size(), 3u);
  site_.clear_scripts();
  poll();
  poll();
  EXPECT_EQ(site_.requests_to("/api/friends/messages/deliver").size(), 4u);

  // Nothing unread: no notice, however long it has been.
  site_.set_messages_answer(R"({"unread":0,"conversations":[{"username":"a","unread":0}]})");
  now_ += seconds(600);
  poll();
  EXPECT_EQ(site_.requests_to("/api/friends/messages/deliver").size(), 4u);
}

TEST_F(FriendsPollerTest, ThreadPollsUntilStoppedUnderItsName) {
  set_world();
  std::mutex mutex;
  std::vector<json> alerts;
  std::string thread_name;
  FriendsPoller::Options options;
  options.settings_path = path_;
  options.interval = std::chrono::milliseconds(20);
  options.sink = [&](FriendsAlert alert) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(mutex);
    thread_name = name;
    alerts.push_back(std::move(alert));
  };
  FriendsPoller poller(options);
  ASSERT_TRUE(poller.start());
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(mutex);
      if (alerts.size() >= 6) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  poller.stop();
  std::lock_guard lock(mutex);
  ASSERT_GE(alerts.size(), 6u);
  EXPECT_EQ(alerts[4]["type"], "sync");
  EXPECT_EQ(alerts[5]["type"], "sync");
  EXPECT_EQ(thread_name, "veldoran-friend");
  const auto count = alerts.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(alerts.size(), count);
}

// The thread's requests share one connection while the site keeps it open, and each poll
// still carries the session the settings hold at that moment, and goes to their API base.
TEST_F(FriendsPollerTest, ThreadKeepsOneConnectionAndFollowsTheSettings) {
  site_.server().http().set_keep_alive_max_count(1000);
  const std::string first = "veldoran.sid=" + site_.open_session("player");
  const std::string second = "veldoran.sid=" + site_.open_session("player");
  store("player", first);
  std::atomic<int> polls = 0;
  FriendsPoller::Options options;
  options.settings_path = path_;
  options.interval = std::chrono::milliseconds(10);
  options.sink = [&](FriendsAlert alert) {
    if (alert["type"] == "sync") ++polls;
  };
  FriendsPoller poller(options);
  auto wait_polls = [&](int count) {
    for (int i = 0; i < 500 && polls < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(polls, count);
  };
  ASSERT_TRUE(poller.start());
  wait_polls(3);
  store("player", second);
  Settings moved = load_settings(path_);
  moved.api_url = "https://www.veldoran.net";
  ASSERT_TRUE(write_settings(moved, path_).has_value());
  const int before = polls;
  wait_polls(before + 3);
  poller.stop();

  const auto requests = site_.requests();
  ASSERT_GE(requests.size(), 18u);
  // One connection for each of the two host names, where each request opened its own.
  std::map<std::string, std::set<int>> ports;
  for (const auto& r : requests) ports[r.host].insert(r.remote_port);
  EXPECT_EQ(ports["veldoran.net"], std::set<int>{requests.front().remote_port});
  EXPECT_EQ(ports["www.veldoran.net"], std::set<int>{requests.back().remote_port});
  EXPECT_GT(requests.front().remote_port, 0);
  EXPECT_EQ(requests.front().header("Cookie"), first);
  EXPECT_EQ(requests.front().host, "veldoran.net");
  EXPECT_EQ(requests.back().header("Cookie"), second);
  EXPECT_EQ(requests.back().host, "www.veldoran.net");
}

}  // namespace
}  // namespace veldoran::core
