// Alert handling and the tray badge: what each alert does to the counter, the badge, the
// toasts and the page, and the badge's pixels.
#include "core/social/friends_alerts.h"

#include <gtest/gtest.h>

#include "core/social/tray_badge.h"

namespace veldoran::core {
namespace {

using nlohmann::json;

// Records what each alert does through every target into the vectors below; a test sets `enabled`
// and `context` before a call to choose which branch it takes.
class AlertTest : public ::testing::Test {
 protected:
  // The six callbacks go in positional order: store the count, set the badge, ask whether
  // notifications are on, ask for the open conversation, show a toast, hand the alert to the page.
  // Each captures `this`, so the targets must not outlive the fixture.
  FriendsAlertTargets targets() {
    return {[this](std::uint32_t n) { stored.push_back(n); },
            [this](std::uint32_t n) { badge.push_back(n); },
            [this] { return enabled; },
            [this] { return context; },
            [this](const json& n) { toasts.push_back(n); },
            [this](const json& a) { page.push_back(a); }};
  }
  bool enabled = true;
  // Empty means no conversation is open. The first test sets a lower-case name and expects it to
  // match "Alex", so the comparison ignores letter case.
  std::optional<std::string> context;
  // Each entry is one call, so a vector that stays empty proves that target was never called.
  std::vector<std::uint32_t> stored, badge;
  std::vector<json> toasts, page;
};

// A dm alert with one unread whose payload names the sender in both `username` and `from`.
json dm_from(const std::string& name) {
  return {{"type", "dm"},
          {"unread", 1},
          {"preview", "hi"},
          {"payload", {{"username", name}, {"from", name}, {"lastMessage", "hi"}}}};
}

// An open conversation with the sender holds back only the toast; the page still receives the
// alert unchanged.
TEST_F(AlertTest, OpenConversationHoldsTheToastBackButNotTheEvent) {
  context = "alex";
  handle_friends_alert(targets(), dm_from("Alex"));
  EXPECT_TRUE(toasts.empty());
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0], dm_from("Alex"));
  // The window lost focus: the page cleared the context.
  context.reset();
  handle_friends_alert(targets(), dm_from("Alex"));
  ASSERT_EQ(toasts.size(), 1u);
  // The toast keeps the sender's name as sent and takes its preview from the alert.
  EXPECT_EQ(toasts[0], (json{{"kind", "dm"}, {"username", "Alex"}, {"preview", "hi"}}));
}

// Turning notifications off removes only the toasts. The dm alert stores nothing, so the single 3
// in both the counter and the badge comes from the sync alert, and the page still hears both.
TEST_F(AlertTest, NotificationsOffStillCountAndEmit) {
  enabled = false;
  handle_friends_alert(targets(), dm_from("a"));
  handle_friends_alert(targets(), {{"type", "sync"}, {"unread", 3}});
  EXPECT_TRUE(toasts.empty());
  EXPECT_EQ(stored, (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(badge, (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(page.size(), 2u);
}

// Only a non-negative integer `unread` reaches the counter: -1, a string, 1.5, null and a missing
// key all store nothing. 4294967297 is 2^32 + 1 and is stored as 1, so larger counts keep their
// low 32 bits. None of these sync alerts toasts.
TEST_F(AlertTest, SyncCountsOnlyUsableNumbers) {
  for (const json& unread : {json(-1), json("3"), json(1.5), json(nullptr)}) {
    handle_friends_alert(targets(), {{"type", "sync"}, {"unread", unread}});
  }
  handle_friends_alert(targets(), {{"type", "sync"}});
  EXPECT_TRUE(stored.empty());
  handle_friends_alert(targets(), {{"type", "sync"}, {"unread", 4294967297ull}});
  EXPECT_EQ(stored, (std::vector<std::uint32_t>{1}));
  EXPECT_TRUE(toasts.empty());
}

// The page hears the counts when they change, and a repeat only after a minute; every other
// alert at once.
TEST(PageSyncGateTest, RepeatedCountsWaitAMinuteOtherAlertsNever) {
  // The gate reads time only through this lambda, which captures `clock` by reference, so each
  // step's `clock +=` moves the gate's time.
  auto clock = std::chrono::steady_clock::time_point{};
  PageSyncGate gate([&clock] { return clock; });
  const json two = {{"type", "sync"}, {"unread", 2}, {"incomingCount", 0}, {"playingCount", 1}};
  json three = two;
  three["unread"] = 3;
  struct Step {
    std::chrono::seconds later;
    json alert;
    bool heard;
  };
  // In absolute seconds: `two` is heard at 0 and held at 2 and 8. `three` at 10 differs and is
  // heard, and `two` at 12 differs again and is heard. At 70 only 58 s have passed since 12, so it
  // is held; at 72 exactly 60 s have passed and it is heard. The dm alerts at 4 and 6 pass and do
  // not clear the remembered counts.
  const std::vector<Step> steps = {
      {std::chrono::seconds(0), two, true},
      {std::chrono::seconds(2), two, false},
      {std::chrono::seconds(2), dm_from("Alex"), true},
      {std::chrono::seconds(2), dm_from("Alex"), true},
      {std::chrono::seconds(2), two, false},
      {std::chrono::seconds(2), three, true},
      {std::chrono::seconds(2), two, true},
      {std::chrono::seconds(58), two, false},
      {std::chrono::seconds(2), two, true},
      {std::chrono::seconds(2), two, false},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    clock += steps[i].later;
    EXPECT_EQ(gate.pass(steps[i].alert), steps[i].heard) << "step " << i;
  }
}

// A dm without a text preview gets the default preview, and a `from` that is present but not text
// gives the fallback name rather than `username`. A request without payload gets an empty name,
// while a playing alert without payload gets the fallback name and server. Sync, unknown and
// non-text types give no toast.
TEST(AlertNotification, PerType) {
  struct Case {
    json alert;
    std::optional<json> notification;
  };
  const std::vector<Case> cases = {
      {{{"type", "dm"}, {"payload", {{"username", "u"}}}},
       json{{"kind", "dm"}, {"username", "u"}, {"preview", "Новое сообщение"}}},
      {{{"type", "dm"}, {"preview", 3}, {"payload", {{"from", 5}, {"username", "u"}}}},
       json{{"kind", "dm"}, {"username", "Друг"}, {"preview", "Новое сообщение"}}},
      {{{"type", "friend_request"}, {"payload", {{"username", "r"}, {"requestId", 1}}}},
       json{
           {"kind", "friend-request"}, {"username", "r"}, {"body", "Хочет добавить вас в друзья"}}},
      {{{"type", "friend_request"}},
       json{{"kind", "friend-request"}, {"username", ""}, {"body", "Хочет добавить вас в друзья"}}},
      {{{"type", "friend_playing"}, {"payload", {{"username", "s"}, {"serverName", "X"}}}},
       json{{"kind", "friend-playing"}, {"username", "s"}, {"serverName", "X"}}},
      {{{"type", "friend_playing"}},
       json{{"kind", "friend-playing"}, {"username", "Друг"}, {"serverName", "сервере"}}},
      {{{"type", "sync"}, {"unread", 1}}, std::nullopt},
      {{{"type", "mystery"}}, std::nullopt},
      {{{"type", 7}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(notification_for_alert(c.alert), c.notification) << c.alert;
}

// Only a boolean true `chatFocused` counts as focused, and a peer is kept only then. A present
// `username` wins over `peer` even when it is not text, and then no peer is kept. An empty peer
// counts as none, and a non-object gives neither.
TEST(AlertContext, FromThePage) {
  struct Case {
    json opts;
    bool focused;
    std::optional<std::string> peer;
  };
  const std::vector<Case> cases = {
      {{{"chatFocused", true}, {"peer", "Alex"}}, true, "Alex"},
      {{{"chatFocused", true}, {"username", "U"}, {"peer", "P"}}, true, "U"},
      {{{"chatFocused", true}, {"username", 5}, {"peer", "P"}}, true, std::nullopt},
      {{{"chatFocused", true}, {"peer", ""}}, true, std::nullopt},
      {{{"chatFocused", "true"}, {"peer", "Alex"}}, false, std::nullopt},
      {{{"chatFocused", false}, {"peer", "Alex"}}, false, std::nullopt},
      {json::array(), false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = dm_notify_context_of(c.opts);
    EXPECT_EQ(got.focused, c.focused) << c.opts;
    EXPECT_EQ(got.peer, c.peer) << c.opts;
  }
}

// The first present key decides even when its value is unusable, so a text `dmUnread` gives 0
// although `count` holds 4. A negative count gives 0, 2^32 + 5 keeps its low 32 bits as 5, and an
// empty object or a non-object gives 0.
TEST(BadgeCount, FirstPresentKeyDecides) {
  const std::vector<std::pair<json, std::uint32_t>> cases = {
      {{{"count", 4}}, 4},
      {{{"dmUnread", "7"}, {"count", 4}}, 0},
      {{{"dmUnread", 2}, {"count", 4}}, 2},
      {{{"dm", 9}}, 9},
      {{{"count", -1}}, 0},
      {{{"count", 4294967296ull + 5}}, 5},
      {json::object(), 0},
      {json("x"), 0},
  };
  for (const auto& [opts, count] : cases) EXPECT_EQ(badge_count_of(opts), count) << opts;
}

// Each byte is its index modulo 251, so the bytes within a pixel differ by one step and no base
// pixel can start with 32, 32. Every pixel in the badge colour after painting was therefore
// painted.
RgbaImage plain(std::int32_t w, std::int32_t h) {
  RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 0)};
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = std::uint8_t(i % 251);
  return image;
}

// The pixels that became the badge colour; all others must be unchanged.
std::vector<std::pair<int, int>> disc_of(const RgbaImage& base, const RgbaImage& painted) {
  std::vector<std::pair<int, int>> disc;
  for (int y = 0; y < base.height; ++y) {
    for (int x = 0; x < base.width; ++x) {
      const std::size_t at = (std::size_t(y) * base.width + x) * 4;
      // A painted buffer shorter than the base holds no such pixel, so it is neither checked nor
      // counted.
      if (at + 3 >= painted.pixels.size()) continue;
      const bool changed = !std::equal(base.pixels.begin() + at, base.pixels.begin() + at + 4,
                                       painted.pixels.begin() + at);
      // Any changed pixel must be exactly the badge colour, so the painter writes nothing outside
      // the disc.
      const bool badge = painted.pixels[at] == 32 && painted.pixels[at + 1] == 32 &&
                         painted.pixels[at + 2] == 235 && painted.pixels[at + 3] == 255;
      if (changed) {
        EXPECT_TRUE(badge) << x << "," << y;
      }
      if (badge) disc.emplace_back(x, y);
    }
  }
  return disc;
}

TEST(BadgePixels, DiscPerIconSize) {
  struct Case {
    std::int32_t size;
    int radius;
    int cx;
  };
  // In all four sizes the disc is centred at row 4 and column size − 4, with radius 3 for sizes 16
  // and 32 and radius 2 for sizes 10 and 14.
  for (const Case c : {Case{16, 3, 12}, Case{10, 2, 6}, Case{14, 2, 10}, Case{32, 3, 28}}) {
    const RgbaImage base = plain(c.size, c.size);
    const auto disc = disc_of(base, paint_badge(base, 5));
    std::size_t expected = 0;
    // Lattice points within the radius are counted only inside the image, so clipping at an edge
    // is counted the same way the painter must apply it.
    for (int y = 0; y < c.size; ++y) {
      for (int x = 0; x < c.size; ++x) {
        if ((x - c.cx) * (x - c.cx) + (y - 4) * (y - 4) <= c.radius * c.radius) ++expected;
      }
    }
    EXPECT_EQ(disc.size(), expected) << c.size;
    if (c.size == 16) {
      // For radius 3 there are 7 points on the centre row, 5 on each row one or two away and 1 on
      // each row three away: 7 + 20 + 2 = 29.
      EXPECT_EQ(disc.size(), 29u);
    }
    // A zero count leaves the image byte for byte as it was.
    EXPECT_EQ(paint_badge(base, 0), base);
  }
  // A buffer shorter than the size says: the pixels outside it are skipped.
  RgbaImage short_buffer = plain(16, 16);
  // 194 bytes hold three full rows of 16 pixels plus two bytes, while the disc spans rows 1 to 7.
  short_buffer.pixels.resize(16 * 3 * 4 + 2);
  EXPECT_NO_FATAL_FAILURE(paint_badge(short_buffer, 1));
  EXPECT_EQ(paint_badge(short_buffer, 1).pixels.size(), short_buffer.pixels.size());
}

// An update reaches the tooltip and the image only when the count differs from the previous one.
// The text the image setter returns does not make the repeated 5 try again. At zero the tooltip is
// the bare title and the image is the unpainted base.
TEST(TrayBadgeState, RepaintsOnlyOnChange) {
  std::vector<std::string> tooltips;
  std::vector<RgbaImage> images;
  const RgbaImage base = plain(16, 16);
  TrayBadge badge(base, {[&](const std::string& t) { tooltips.push_back(t); },
                         [&](const RgbaImage& i) {
                           images.push_back(i);
                           return std::string("refused");
                         }});
  badge.update(5);
  badge.update(5);
  badge.update(0);
  badge.update(0);
  EXPECT_EQ(tooltips, (std::vector<std::string>{"Veldoran — 5 непрочитанных", "Veldoran"}));
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0], paint_badge(base, 5));
  EXPECT_EQ(images[1], base);

  // The very first call paints, zero included.
  std::vector<std::string> first;
  // A null image setter still lets the tooltip through. A new badge has no remembered count, so a
  // first zero is reported too.
  TrayBadge fresh(base, {[&](const std::string& t) { first.push_back(t); }, nullptr});
  fresh.update(0);
  EXPECT_EQ(first, (std::vector<std::string>{"Veldoran"}));
}

}  // namespace
}  // namespace veldoran::core
