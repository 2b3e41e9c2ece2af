// Notification dispatch: the toast payload per kind, the duplicate guard, the queue and the
// fallback to the page, with a toast surface the test controls and a clock it moves.
#include "core/social/notification_dispatch.h"

#include <gtest/gtest.h>

namespace veldoran::core {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A toast surface whose answers the test sets through its public fields. It counts start attempts
// and show_next calls, so each test can steer the dispatcher into the window path, the
// still-starting path or the page fallback.
class FakeSurface : public ToastSurface {
 public:
  // Counts every start attempt, then answers with startable. False here makes the dispatcher hand
  // the toast to the page, as NoWindowMeansThePageDrawsIt checks.
  bool ensure_started() override {
    ++starts;
    return startable;
  }
  bool ready() const override { return is_ready; }
  bool available() const override { return is_available; }
  // One call for each queued record handed to a ready window; the tests compare nexts with how
  // many toasts should have reached the window.
  void show_next() override { ++nexts; }

  bool startable = true;
  bool is_ready = true;
  bool is_available = true;
  int starts = 0;
  int nexts = 0;
};

// Wires every dispatcher hook to a field of the fixture. A test can change enabled, context, now
// or quitting between two dispatch calls, and the next call sees the new value.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    // Each hook captures this and reads the field when it is called, not when the dispatcher is
    // built.
    NotificationDispatcher::Hooks hooks;
    hooks.notifications_enabled = [this] { return enabled; };
    hooks.dm_context = [this] { return context; };
    hooks.now = [this] { return now; };
    hooks.quitting = [this] { return quitting; };
    dispatcher = std::make_unique<NotificationDispatcher>(std::move(hooks));
    dispatcher->set_surface(surface);
    // Page payloads collect in page, so an empty page proves that nothing fell back to the page.
    dispatcher->set_inapp_emitter([this](const json& p) { page.push_back(p); });
  }

  bool enabled = true;
  bool quitting = false;
  // Starts as nullopt, so no direct message is held back. Set to "alex", it holds back direct
  // messages from "Alex": the comparison ignores letter case.
  std::optional<std::string> context;
  // A fixed starting point that tests move forward by hand; the duplicate guard only looks at the
  // time between dispatches.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + seconds(50);
  std::shared_ptr<FakeSurface> surface = std::make_shared<FakeSurface>();
  std::vector<json> page;
  std::unique_ptr<NotificationDispatcher> dispatcher;
  // The two successful answers: native when the window took the toast or is still starting,
  // fallback when the page drew it.
  const json native{{"ok", true}, {"mode", "native-win32"}};
  const json fallback{{"ok", true}, {"mode", "inapp-fallback"}};
};

// Each case maps a notification to the expected kind, name and lines. The name comes from
// username, then from, then a default. A trimmed preview wins over body, and a blank one gives the
// default line. Request wording in kind, preview or title makes a friend request even over another
// kind. A serverName is kept untrimmed, a server found in the preview is trimmed, and without
// either a default is used. A non-object falls back to the dm defaults.
TEST(ToastPayload, PerKind) {
  struct Case {
    std::string label;
    json notification;
    std::string kind, username, line2, line3;
  };
  const std::vector<Case> cases = {
      {"dm",
       {{"username", "Alex"}, {"preview", "  привет  "}},
       "dm",
       "Alex",
       "привет",
       "написал вам"},
      {"dm empty text",
       {{"from", "Bea"}, {"preview", " "}},
       "dm",
       "Bea",
       "Новое сообщение",
       "написал вам"},
      {"dm body second", {{"body", "b"}}, "dm", "Друг", "b", "написал вам"},
      {"request by kind",
       {{"kind", "friend-request"}, {"username", "R"}, {"body", "x"}},
       "friend-request",
       "R",
       "",
       "хочет добавить вас в друзья"},
      {"request by wording",
       {{"kind", "dm"}, {"username", "R"}, {"preview", "Новая ЗАЯВКА"}},
       "friend-request",
       "R",
       "",
       "хочет добавить вас в друзья"},
      {"request by title",
       {{"username", "R"}, {"title", "Добавить в друзья"}},
       "friend-request",
       "R",
       "",
       "хочет добавить вас в друзья"},
      {"playing with server",
       {{"kind", "friend-playing"}, {"username", "S"}, {"serverName", " X "}},
       "friend-playing",
       "S",
       " X ",
       "играет в"},
      {"playing from text",
       {{"username", "S"}, {"preview", "S играет на  Лес "}},
       "friend-playing",
       "S",
       "Лес",
       "играет в"},
      {"playing without server",
       {{"kind", "friend-playing"}, {"preview", "в игре"}},
       "friend-playing",
       "Друг",
       "сервере",
       "играет в"},
      {"request wins",
       {{"kind", "friend-playing"}, {"preview", "заявка"}},
       "friend-request",
       "Друг",
       "",
       "хочет добавить вас в друзья"},
      {"not an object", json::array(), "dm", "Друг", "Новое сообщение", "написал вам"},
  };
  // Checks the fields shared by every kind. Friend requests get one accent pair and every other
  // kind the other; line3 is muted only for dm; actions default to an empty array.
  for (const auto& c : cases) {
    const json p = build_toast_payload(c.notification);
    EXPECT_EQ(p["kind"], c.kind) << c.label;
    EXPECT_EQ(p["username"], c.username) << c.label;
    EXPECT_EQ(p["line2"], c.line2) << c.label;
    EXPECT_EQ(p["line3"], c.line3) << c.label;
    const bool request = c.kind == "friend-request";
    EXPECT_EQ(p["accent"], request ? "#7dd3fc" : "#c9a254") << c.label;
    EXPECT_EQ(p["accent2"], request ? "#bae6fd" : "#e8c878") << c.label;
    EXPECT_EQ(p["line3Muted"], c.kind == "dm") << c.label;
    EXPECT_EQ(p["actions"], json::array()) << c.label;
  }
  // Given actions pass through unchanged. The avatar URL carries the percent-encoded name: the
  // space becomes %20 and each byte of the two Cyrillic letters becomes its own %XX.
  const json with_actions = build_toast_payload({{"username", "Я м"}, {"actions", {1, 2}}});
  EXPECT_EQ(with_actions["actions"], (json{1, 2}));
  EXPECT_EQ(with_actions["avatarUrl"], "https://mc-heads.net/avatar/%D0%AF%20%D0%BC/64");
  // '-', '.', '_', '~' and letters stay as they are; '/' becomes %2F.
  EXPECT_EQ(percent_encode("a-b._~c/d"), "a-b._~c%2Fd");
}

TEST_F(DispatchTest, SkippedSuppressedAndShown) {
  context = "alex";
  // A direct message from the sender of the open conversation is answered with suppressed and
  // never queued.
  EXPECT_EQ(dispatcher->dispatch({{"username", "Alex"}, {"preview", "x"}}),
            (json{{"ok", false}, {"suppressed", true}}));
  // Only direct messages are held back, and only from the open conversation.
  EXPECT_EQ(dispatcher->dispatch({{"username", "Alex"}, {"kind", "friend-playing"}}), native);
  EXPECT_EQ(dispatcher->dispatch({{"username", "Bob"}, {"preview", "x"}}), native);
  // With notifications off the answer is skipped, checked before anything is queued.
  enabled = false;
  EXPECT_EQ(dispatcher->dispatch({{"username", "Alex"}, {"preview", "x"}}),
            (json{{"ok", false}, {"skipped", true}}));
  // Only the friend-playing toast from Alex and the dm from Bob were queued; the suppressed and
  // skipped ones left no record.
  ASSERT_EQ(dispatcher->queue().snapshot().size(), 2u);
  EXPECT_EQ(dispatcher->queue().snapshot()[1], (ToastRecord{"Bob", "x", "написал вам", "dm"}));
  // Each of the two queued records asked the ready surface to show the next one once.
  EXPECT_EQ(surface->nexts, 2);
  EXPECT_TRUE(page.empty());
}

TEST_F(DispatchTest, DuplicateGuardHoldsThreeSeconds) {
  EXPECT_EQ(dispatcher->dispatch({{"username", "Alex"}, {"preview", "one"}}), native);
  // 2.9 s after the first toast, so inside the guard: the answer is still native, but nothing is
  // queued.
  now += milliseconds(2900);
  // The message text is not part of the key; the name's letter case neither.
  EXPECT_EQ(dispatcher->dispatch({{"username", "ALEX"}, {"preview", "two"}}), native);
  EXPECT_EQ(dispatcher->queue().snapshot().size(), 1u);
  // Now 5.9 s after the first record and 3.0 s after the dropped one, so this one is queued.
  now += milliseconds(3000);
  EXPECT_EQ(dispatcher->dispatch({{"username", "Alex"}, {"preview", "three"}}), native);
  // Another kind from the same sender is another key.
  EXPECT_EQ(dispatcher->dispatch({{"username", "Alex"}, {"kind", "friend-request"}}), native);
  // The records are "one", "three" and the friend request.
  EXPECT_EQ(dispatcher->queue().snapshot().size(), 3u);
}

TEST_F(DispatchTest, QueueKeepsTheNewestTen) {
  // Eleven dispatches into a queue that holds kToastQueueLimit records: the oldest, u0, is
  // dropped.
  for (int i = 0; i < 11; ++i) {
    dispatcher->dispatch({{"username", std::string("u").append(std::to_string(i))}});
  }
  auto queued = dispatcher->queue().snapshot();
  ASSERT_EQ(queued.size(), kToastQueueLimit);
  EXPECT_EQ(queued.front().name, "u1");
  EXPECT_EQ(queued.back().name, "u10");
  // pop takes the oldest record. After clear, pop gives an empty optional.
  EXPECT_EQ(dispatcher->queue().pop()->name, "u1");
  dispatcher->queue().clear();
  EXPECT_FALSE(dispatcher->queue().pop().has_value());
}

TEST_F(DispatchTest, WindowStillBeingCreatedKeepsTheRecord) {
  // The surface started but is not ready yet. The answer is still native and the record waits in
  // the queue without show_next being called.
  surface->is_ready = false;
  EXPECT_EQ(dispatcher->dispatch({{"username", "a"}}), native);
  EXPECT_EQ(surface->nexts, 0);
  EXPECT_EQ(dispatcher->queue().snapshot().size(), 1u);
  EXPECT_TRUE(page.empty());
}

TEST_F(DispatchTest, NoWindowMeansThePageDrawsIt) {
  surface->startable = false;
  // Starting fails, so the page gets exactly the built payload, markup in the preview unchanged,
  // and the queue keeps no record.
  EXPECT_EQ(dispatcher->dispatch({{"username", "a"}, {"preview", "<b>x</b>"}}), fallback);
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0], build_toast_payload({{"username", "a"}, {"preview", "<b>x</b>"}}));
  EXPECT_TRUE(dispatcher->queue().snapshot().empty());

  // A window that failed after it started.
  surface->startable = true;
  surface->is_ready = false;
  surface->is_available = false;
  EXPECT_EQ(dispatcher->dispatch({{"username", "b"}}), fallback);
  EXPECT_EQ(page.size(), 2u);

  // No window at all.
  dispatcher->set_surface(nullptr);
  EXPECT_EQ(dispatcher->dispatch({{"username", "c"}}), fallback);
  EXPECT_EQ(page.size(), 3u);
}

TEST_F(DispatchTest, AfterTheQuitHasBegunThePageDrawsNothing) {
  quitting = true;
  // The window is gone (or never came): the answer is the window's and nothing appears.
  for (bool startable : {false, true}) {
    surface->startable = startable;
    surface->is_ready = false;
    surface->is_available = false;
    EXPECT_EQ(
        dispatcher->dispatch({{"username", "a"}, {"kind", startable ? "dm" : "friend-request"}}),
        native)
        << startable;
  }
  dispatcher->set_surface(nullptr);
  EXPECT_EQ(dispatcher->dispatch({{"username", "c"}}), native);
  EXPECT_TRUE(page.empty());
  // Off still answers first.
  enabled = false;
  // Even while quitting, notifications that are off answer skipped rather than native.
  EXPECT_EQ(dispatcher->dispatch({{"username", "d"}}), (json{{"ok", false}, {"skipped", true}}));
}

TEST_F(DispatchTest, BatchWaitsBetweenNotifications) {
  std::vector<milliseconds> waits;
  // The batch dispatches each sample notification in order and calls the wait callback between
  // them instead of sleeping: three notifications, two waits of 1400 ms.
  show_notification_batch(*dispatcher, sample_notifications(),
                          [&](milliseconds w) { waits.push_back(w); });
  EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(1400), milliseconds(1400)}));
  auto queued = dispatcher->queue().snapshot();
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[0], (ToastRecord{"Тест", "Привет! Проверка уведомления", "написал вам", "dm"}));
  EXPECT_EQ(queued[1],
            (ToastRecord{"ТестДруг", "", "хочет добавить вас в друзья", "friend-request"}));
  EXPECT_EQ(queued[2], (ToastRecord{"Steve", "Приключения", "играет в", "friend-playing"}));
}

}  // namespace
}  // namespace veldoran::core
