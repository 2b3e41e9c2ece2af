#include <gtest/gtest.h>

#include <thread>

#include "core/common/progress.h"
#include "core/common/sinks.h"
#include "launcher/app_state.h"

namespace veldoran::core {
namespace {

TEST(ProgressEvent, JsonHasFiveKeysInOrderWithNulls) {
  EXPECT_EQ(serialize_progress_event(ProgressEvent::step("mods", "Моды")),
            R"({"phase":"mods","message":"Моды","percent":null,"done":null,"total":null})");
  auto download = ProgressEvent::with_percent("java", "Java", 250);
  EXPECT_EQ(download.percent, 100u);
  download.done = 5;
  download.total = 10;
  EXPECT_EQ(serialize_progress_event(download),
            R"({"phase":"java","message":"Java","percent":100,"done":5,"total":10})");
  // A stray invalid byte does not throw.
  EXPECT_NO_THROW(serialize_progress_event(ProgressEvent::step("x", "\xff")));
}

TEST(SharedSink, EmptyDropsAndInstalledReceives) {
  LogLineSink sink;
  EXPECT_TRUE(sink.empty());
  sink.call("dropped");  // nothing happens, nothing reported
  std::vector<std::string> lines;
  sink.install([&](std::string line) { lines.push_back(std::move(line)); });
  sink.call("a");
  sink.install([&](std::string line) { lines.push_back("second:" + line); });
  sink.call("b");
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "second:b"}));
}

TEST(LaunchSinkSlot, EmptySlotGivesFreshEmptySinksAndFilledSlotTheSharedOnes) {
  LaunchSinkSlot slot;
  auto empty = slot.take();
  ASSERT_TRUE(empty.log && empty.closed);
  EXPECT_TRUE(empty.log->empty());

  auto log = std::make_shared<LogLineSink>();
  auto closed = std::make_shared<ClosedSink>();
  slot.fill(log, closed);
  auto pair = slot.take();
  EXPECT_EQ(pair.log, log);
  EXPECT_EQ(pair.closed, closed);
  // A sink installed after the game took its pair still reaches it.
  nlohmann::json got;
  closed->install([&](nlohmann::json v) { got = std::move(v); });
  pair.closed->call({{"code", 1}});
  EXPECT_EQ(got, nlohmann::json({{"code", 1}}));
}

TEST(SharedSink, CallsAreSerialised) {
  LogLineSink sink;
  int inside = 0, max_inside = 0, calls = 0;
  sink.install([&](std::string) {
    max_inside = std::max(max_inside, ++inside);
    ++calls;
    std::this_thread::yield();
    --inside;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) sink.call("x");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls, 2000);
  EXPECT_EQ(max_inside, 1);
}

TEST(AppState, StartsWithEmptySinksAndTheGivenSwitch) {
  launcher::AppState state(LauncherLayout{"/d", "/r", "/d/settings.json", "/d/launcher.log"},
                           false);
  EXPECT_TRUE(state.progress_sink->empty());
  EXPECT_TRUE(state.launch_log_sink->empty());
  EXPECT_TRUE(state.launch_closed_sink->empty());
  EXPECT_FALSE(state.notifications_enabled->get());
  EXPECT_EQ(state.dm_unread->get(), 0u);
  EXPECT_EQ(state.dm_notify_context->get(), std::nullopt);
  EXPECT_EQ(state.layout.settings_path, "/d/settings.json");
}

}  // namespace
}  // namespace veldoran::core
