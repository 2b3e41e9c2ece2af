// The progress builders: percent clamping, dropping without a callback, and the JSON form.
#include "core/minecraft/progress_report.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace veldoran::core::mc {
namespace {

TEST(McProgressReport, BuildersAndClamp) {
  ProgressSink sink;
  std::vector<ProgressEvent> seen;
  sink.install([&](ProgressEvent e) { seen.push_back(std::move(e)); });
  report_progress(sink, "version", "Версия 1.20.4…");
  report_progress_percent(sink, "assets", "Ассеты", 250);
  send_progress(sink, ProgressEvent{"java", "Java 1 / 2 МБ", 400, 1, 2});
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0],
            (ProgressEvent{"version", "Версия 1.20.4…", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(seen[1].percent, 100u);
  EXPECT_EQ(seen[2], (ProgressEvent{"java", "Java 1 / 2 МБ", 100, 1, 2}));
  EXPECT_EQ(serialize_progress_event(seen[0]),
            R"({"phase":"version","message":"Версия 1.20.4…","percent":null,"done":null,)"
            R"("total":null})");
}

TEST(McProgressReport, WithoutCallbackEventsAreDropped) {
  ProgressSink sink;
  report_progress(sink, "version", "x");
  report_progress_percent(sink, "assets", "y", 5);
  std::vector<ProgressEvent> seen;
  sink.install([&](ProgressEvent e) { seen.push_back(std::move(e)); });
  report_progress(sink, "done", "Готово");
  EXPECT_EQ(seen.size(), 1u);
}

TEST(McProgressReport, ParallelSendersAreSerialised) {
  ProgressSink sink;
  int inside = 0;
  int overlaps = 0;
  int total = 0;
  sink.install([&](ProgressEvent) {
    if (++inside > 1) ++overlaps;
    ++total;
    --inside;
  });
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) report_progress(sink, "assets", "a");
    });
  }
  threads.clear();
  EXPECT_EQ(total, 2000);
  EXPECT_EQ(overlaps, 0);
}

}  // namespace
}  // namespace veldoran::core::mc
