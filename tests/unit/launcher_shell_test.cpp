// Diagnostic log filter and the event sinks of the shell.
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "core/sinks.h"
#include "launcher/diagnostic_log.h"
#include "launcher/event_sinks.h"
#include "shell_test_support.h"

namespace veldoran::launcher {
namespace {

TEST(LogFilter, ReadsLevelsAndFallsBackToInfo) {
  using L = spdlog::level::level_enum;
  const std::vector<std::pair<std::optional<std::string>, L>> cases = {
      {std::nullopt, L::info},
      {"debug", L::debug},
      {"WARN", L::warn},
      {"error", L::err},
      {"off", L::off},
      {"trace,veldoran_launcher=warn", L::warn},
      {"veldoran=debug", L::debug},
      {"hyper=trace,info", L::info},
      {"not-a-level", L::info},
      {"info,=debug", L::info},
      {"veldoran=loud", L::info},
      // An empty filter has no directive: errors only.
      {"", L::err},
  };
  for (const auto& [value, expected] : cases) {
    const auto view = value ? std::optional<std::string_view>(*value) : std::nullopt;
    EXPECT_EQ(parse_log_filter(view), expected) << (value ? *value : "<unset>");
  }
}

TEST(EventSinks, EmptySinksDropValuesUntilSetUpFillsThem) {
  testing::RecordingShell shell;
  AppState state(core::LauncherLayout{}, true);
  state.progress_sink->call(core::ProgressEvent::step("mods", "before"));
  state.launch_log_sink->call("before");
  EXPECT_TRUE(shell.emitted.empty());

  fill_event_sinks(state, shell);
  state.progress_sink->call(core::ProgressEvent::step("mods", "Моды"));
  state.progress_sink->call(core::ProgressEvent::with_percent("java", "Java", 250));
  state.launch_log_sink->call("line \"quoted\" \u2028 end");
  state.launch_closed_sink->call(nlohmann::json{{"code", 1}, {"any", {1, 2}}});

  ASSERT_EQ(shell.emitted.size(), 6u);
  const std::string step =
      R"({"phase":"mods","message":"Моды","percent":null,"done":null,"total":null})";
  EXPECT_EQ(shell.emitted[0].event, "version-progress");
  EXPECT_EQ(shell.emitted[0].json_text, step);
  EXPECT_EQ(shell.emitted[1].event, "launch-progress");
  EXPECT_EQ(shell.emitted[1].json_text, step);
  EXPECT_EQ(nlohmann::json::parse(shell.emitted[2].json_text)["percent"], 100);
  EXPECT_EQ(shell.emitted[4].event, "launch-log");
  EXPECT_EQ(nlohmann::json::parse(shell.emitted[4].json_text),
            nlohmann::json({{"line", "line \"quoted\" \u2028 end"}}));
  EXPECT_EQ(shell.emitted[5].event, "launch-closed");
  EXPECT_EQ(nlohmann::json::parse(shell.emitted[5].json_text),
            nlohmann::json({{"code", 1}, {"any", {1, 2}}}));
}

TEST(EventSinks, LaunchSlotHandsOutTheStatesSinks) {
  testing::RecordingShell shell;
  AppState state(core::LauncherLayout{}, true);
  fill_event_sinks(state, shell);
  const auto pair = core::launch_sinks().take();
  EXPECT_EQ(pair.log, state.launch_log_sink);
  EXPECT_EQ(pair.closed, state.launch_closed_sink);
  pair.log->call("from the game");
  ASSERT_EQ(shell.emitted.size(), 1u);
  EXPECT_EQ(shell.emitted[0].event, "launch-log");
}

}  // namespace
}  // namespace veldoran::launcher
