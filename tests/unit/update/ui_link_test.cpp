/*
 * Checks `UiLink`, which turns the update flow's status text, byte counts and finish signal into
 * calls on a `WindowPort`. It also checks `SharedFlags`, whose cancel request and point of no
 * return exclude each other. `RecordingPort` logs each call as a string, so the tests compare the
 * full order of events.
 */
#include "core/update/ui_link.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace veldoran::core::update {
namespace {

// Records what reached the window, in order.
class RecordingPort : public WindowPort {
 public:
  // Each override adds one tagged string, so the vector's order is the order of the calls.
  void show_status(std::string text) override { events.push_back("status:" + text); }
  void show_progress(std::uint32_t percent) override {
    events.push_back("progress:" + std::to_string(percent));
  }
  void cancel_closed() override { events.push_back("cancel closed"); }
  void finish() override { events.push_back("finish"); }
  std::vector<std::string> events;
};

struct Fixture {
  std::shared_ptr<RecordingPort> port = std::make_shared<RecordingPort>();
  std::shared_ptr<SharedFlags> flags = std::make_shared<SharedFlags>();
  UiLink link{port, flags};
};

TEST(UiLink, StatusTextMovesTheBarByItsPercent) {
  struct Case {
    std::string text;
    std::vector<std::string> events;
  };
  // Only a number directly before a final `%` moves the bar, and it is shown before the text;
  // 100500 is clamped to 100, while the overflowing 99999999999 and the `abc%` text give no
  // progress.
  const std::vector<Case> cases = {
      {"Распаковка лаунчера… 45%", {"progress:45", "status:Распаковка лаунчера… 45%"}},
      {"  x 100500% ", {"progress:100", "status:  x 100500% "}},
      {"Скачивание… 3 / 10 МБ", {"status:Скачивание… 3 / 10 МБ"}},
      {"abc% 50%", {"status:abc% 50%"}},
      {"99999999999%", {"status:99999999999%"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.link.set_status(c.text);
    EXPECT_EQ(f.port->events, c.events) << c.text;
  }
}

TEST(UiLink, UnknownTotalsCreepUpTo95) {
  Fixture f;
  // Without a total, each post moves the bar one step above what was last shown, whatever the
  // bytes are; eight posts give 8, and further posts stop at 95.
  for (int i = 0; i < 8; ++i) f.link.post_progress(i, false, 0);
  EXPECT_EQ(f.port->events.back(), "progress:8");
  for (int i = 0; i < 100; ++i) f.link.post_progress(i, false, 0);
  EXPECT_EQ(f.port->events.back(), "progress:95");
  // With a known total the bar is done/total, clamped to 100 and rounded down, so 1 of 3 gives 33.
  f.link.post_progress(UINT64_MAX, true, 10);
  EXPECT_EQ(f.port->events.back(), "progress:100");
  f.link.post_progress(1, true, 3);
  EXPECT_EQ(f.port->events.back(), "progress:33");
}

TEST(UiLink, FinishFillsTheBarThenCloses) {
  Fixture f;
  // The bar is filled to 100 before `finish`, so the window never closes on a partly filled bar.
  f.link.post_finish();
  EXPECT_EQ(f.port->events, (std::vector<std::string>{"progress:100", "finish"}));
  EXPECT_FALSE(f.link.cancelled());
  f.flags->ask_cancel();
  EXPECT_TRUE(f.link.cancelled());
}

// The player's cancel and the flow's point of no return are one decision: whichever comes first
// wins, the other is refused, and the window hears of the closing only when it happened.
TEST(UiLink, ACancelAndTheInstallStepExcludeEachOther) {
  {
    Fixture f;
    EXPECT_TRUE(f.flags->ask_cancel());
    EXPECT_TRUE(f.flags->ask_cancel()) << "a second press is the same cancel";
    // Once a cancel was asked, the flow may not pass its point of no return and the window
    // receives no event.
    EXPECT_FALSE(f.link.close_cancel());
    EXPECT_TRUE(f.link.cancelled());
    EXPECT_TRUE(f.port->events.empty());
  }
  {
    Fixture f;
    EXPECT_TRUE(f.link.close_cancel());
    EXPECT_FALSE(f.flags->ask_cancel());
    EXPECT_FALSE(f.link.cancelled());
    EXPECT_TRUE(f.flags->cancel_is_closed());
    EXPECT_EQ(f.port->events, std::vector<std::string>{"cancel closed"});
  }
  // Pressed at the very moment the flow passes the point: never both, never neither.
  for (int i = 0; i < 2000; ++i) {
    auto flags = std::make_shared<SharedFlags>();
    std::atomic<bool> go{false};
    bool asked = false;
    std::thread player([&] {
      while (!go) {
      }
      asked = flags->ask_cancel();
    });
    go = true;
    const bool closed = flags->close_cancel();
    player.join();
    ASSERT_NE(asked, closed) << "round " << i;
    EXPECT_EQ(flags->cancel_asked(), asked);
    EXPECT_EQ(flags->cancel_is_closed(), closed);
  }
}

TEST(UiLink, DownloadTextOnlyWithAKnownTotal) {
  Fixture f;
  // 3 MiB + 5 bytes of 10 MiB gives 30 percent and whole mebibytes in the text; the following call
  // without a total goes one step above that, to 31, and shows no text.
  f.link.progress_and_text_sink()(3 * 1048576 + 5, true, 10 * 1048576);
  f.link.progress_and_text_sink()(5, false, 0);
  EXPECT_EQ(f.port->events, (std::vector<std::string>{"progress:30", "status:Скачивание… 3 / 10 МБ",
                                                      "progress:31"}));
}

}  // namespace
}  // namespace veldoran::core::update
