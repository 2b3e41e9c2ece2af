#include "launcher/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

#include "launcher/task_pool.h"
#include "tests/unit/dispatch_test_support.h"
#include "tests/unit/test_support.h"

namespace veldoran::launcher {
namespace {

using veldoran::testing::make_call;
using veldoran::testing::RecordingShell;
using veldoran::testing::ScopedEnv;
using veldoran::testing::TempDir;

// What the test bodies saw, for checks that a body did or did not run.
std::atomic<int> g_body_runs{0};
std::atomic<std::thread::id> g_body_thread;

// Echoes its arguments back as {kind: value} in declared order.
CommandResult echo(CommandContext&, const Args& args) {
  ++g_body_runs;
  g_body_thread = std::this_thread::get_id();
  nlohmann::json out = nlohmann::json::array();
  for (const auto& slot : args.slots) {
    nlohmann::json one = nlohmann::json::object();
    one["text"] = slot.text;
    one["optText"] = slot.opt_text ? nlohmann::json(*slot.opt_text) : nlohmann::json("<none>");
    one["value"] = slot.value;
    one["optValue"] = slot.opt_value ? *slot.opt_value : nlohmann::json("<none>");
    one["bool"] = slot.boolean ? nlohmann::json(*slot.boolean) : nlohmann::json("<none>");
    one["int"] = slot.integer;
    out.push_back(one);
  }
  return out;
}

CommandResult refuse(CommandContext&, const Args&) {
  ++g_body_runs;
  return reject_text("io: disk full");
}

CommandResult explode(CommandContext&, const Args&) {
  ++g_body_runs;
  throw std::runtime_error("boom");
}

CommandResult window_label(CommandContext& ctx, const Args&) {
  return ctx.window;
}

const std::vector<CommandDef>& test_table() {
  static const std::vector<CommandDef> table = {
      {"open_external", {{"url", ArgKind::Text}}, Run::Sync, echo},
      {"list_media_files",
       {{"kind", ArgKind::Text}, {"profileId", ArgKind::OptText}},
       Run::Sync,
       echo},
      {"delete_media_file",
       {{"kind", ArgKind::Text}, {"profileId", ArgKind::OptText}, {"filename", ArgKind::Text}},
       Run::Sync,
       echo},
      {"report_launcher_active", {{"focused", ArgKind::OptBool}}, Run::Async, echo},
      {"set_media_mode_enabled", {{"enabled", ArgKind::Bool}}, Run::Async, echo},
      {"fetch_community_post", {{"postId", ArgKind::Int}}, Run::Async, echo},
      {"save_settings", {{"data", ArgKind::Value}}, Run::Sync, echo},
      {"estimate_install", {{"opts", ArgKind::OptValue}}, Run::Async, echo},
      {"get_app_version", {}, Run::Sync, echo},
      {"refusing", {}, Run::Sync, refuse},
      {"exploding_sync", {}, Run::Sync, explode},
      {"exploding_async", {}, Run::Async, explode},
      {"window_label", {}, Run::Sync, window_label},
  };
  return table;
}

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { g_body_runs = 0; }

  TempDir dir;
  ScopedEnv box{"VELDORAN_ERROR_BOX", "stderr"};
  AppState state{core::LauncherLayout{dir.path(), dir.path() / "root", dir.path() / "settings.json",
                                      dir.path() / "launcher.log"},
                 true};
  RecordingShell shell;

  // Dispatches one call and waits for its one answer; the value is what the page receives
  // (resolved) or the rejection text.
  veldoran::testing::RecordingReply::Answer call(std::string name,
                                                 nlohmann::json args = nlohmann::json::object()) {
    return call_raw(std::move(name), std::move(args));
  }
  veldoran::testing::RecordingReply::Answer call_raw(std::string name,
                                                     std::optional<nlohmann::json> args) {
    auto [invoke, reply] = make_call(std::move(name), std::move(args));
    EXPECT_TRUE(dispatch(test_table(), state, shell, std::move(invoke)));
    auto answer = reply->wait();
    EXPECT_TRUE(answer.has_value());
    // Give a stray second answer the chance to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(reply->answers().size(), 1u);
    return answer.value_or(veldoran::testing::RecordingReply::Answer{false, nullptr});
  }
};

TEST_F(DispatcherTest, NamesMatchExactlyOrNotAtAll) {
  for (std::string name : {"Get_App_Version", " get_app_version", "get_app_version ", "",
                           "get_app_versio", "get_app_version\n"}) {
    auto [invoke, reply] = make_call(name);
    EXPECT_FALSE(dispatch(test_table(), state, shell, std::move(invoke))) << name;
    EXPECT_TRUE(reply->answers().empty());
  }
  EXPECT_EQ(g_body_runs, 0);
}

TEST_F(DispatcherTest, ArgumentErrorsUseTheReaderTexts) {
  struct Case {
    const char* name;
    nlohmann::json args;
    const char* text;
  };
  const Case cases[] = {
      {"open_external", nlohmann::json::object(),
       "invalid args `url` for command `open_external`: command open_external missing required "
       "key url"},
      {"open_external",
       {{"url", nullptr}},
       "invalid args `url` for command `open_external`: invalid type: null, expected a string"},
      {"open_external",
       {{"url", 5}},
       "invalid args `url` for command `open_external`: invalid type: integer `5`, expected a "
       "string"},
      {"open_external",
       {{"url", -7}},
       "invalid args `url` for command `open_external`: invalid type: integer `-7`, expected a "
       "string"},
      {"open_external",
       {{"url", true}},
       "invalid args `url` for command `open_external`: invalid type: boolean `true`, expected a "
       "string"},
      {"open_external",
       {{"url", nlohmann::json::array()}},
       "invalid args `url` for command `open_external`: invalid type: sequence, expected a "
       "string"},
      {"open_external",
       {{"url", nlohmann::json::object()}},
       "invalid args `url` for command `open_external`: invalid type: map, expected a string"},
      {"list_media_files",
       {{"kind", "screenshots"}, {"profileId", 5}},
       "invalid args `profileId` for command `list_media_files`: invalid type: integer `5`, "
       "expected a string"},
      {"set_media_mode_enabled",
       {{"enabled", "x"}},
       "invalid args `enabled` for command `set_media_mode_enabled`: invalid type: string "
       "\"x\", expected a boolean"},
      {"set_media_mode_enabled",
       {{"enabled", "say \"hi\"\\"}},
       "invalid args `enabled` for command `set_media_mode_enabled`: invalid type: string "
       "\"say \\\"hi\\\"\\\\\", expected a boolean"},
      // Control characters as the reader's debug form writes them.
      {"set_media_mode_enabled",
       {{"enabled", std::string("a\0b\x1b\u0085\x7f\u00e9", 9)}},
       "invalid args `enabled` for command `set_media_mode_enabled`: invalid type: string "
       "\"a\\0b\\u{1b}\\u{85}\\u{7f}\u00e9\", expected a boolean"},
      {"report_launcher_active",
       {{"focused", 1}},
       "invalid args `focused` for command `report_launcher_active`: invalid type: integer `1`, "
       "expected a boolean"},
      {"fetch_community_post",
       {{"postId", 1.5}},
       "invalid args `postId` for command `fetch_community_post`: invalid type: floating point "
       "`1.5`, expected i64"},
      {"fetch_community_post",
       {{"postId", 2.0}},
       "invalid args `postId` for command `fetch_community_post`: invalid type: floating point "
       "`2.0`, expected i64"},
      {"fetch_community_post",
       {{"postId", 1e20}},
       "invalid args `postId` for command `fetch_community_post`: invalid type: floating point "
       "`1e20`, expected i64"},
      {"fetch_community_post",
       {{"postId", "12"}},
       "invalid args `postId` for command `fetch_community_post`: invalid type: string \"12\", "
       "expected i64"},
      {"fetch_community_post",
       {{"postId", 18446744073709551615ull}},
       "invalid args `postId` for command `fetch_community_post`: invalid value: integer "
       "`18446744073709551615`, expected i64"},
      {"fetch_community_post",
       {{"postId", nullptr}},
       "invalid args `postId` for command `fetch_community_post`: invalid type: null, expected "
       "i64"},
      // Only the first bad argument in declared order is reported.
      {"delete_media_file",
       {{"filename", 1}, {"profileId", 2}, {"kind", 3}},
       "invalid args `kind` for command `delete_media_file`: invalid type: integer `3`, "
       "expected a string"},
      {"delete_media_file",
       {{"kind", "replays"}, {"profileId", 2}},
       "invalid args `profileId` for command `delete_media_file`: invalid type: integer `2`, "
       "expected a string"},
      {"delete_media_file",
       {{"kind", "replays"}},
       "invalid args `filename` for command `delete_media_file`: command delete_media_file "
       "missing required key filename"},
      // A payload that is not an object has no members.
      {"open_external", nlohmann::json::array({"https://x"}),
       "invalid args `url` for command `open_external`: command open_external missing required "
       "key url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto answer = call(c.name, c.args);
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value, nlohmann::json(c.text));
  }
  EXPECT_EQ(g_body_runs, 0);
}

TEST_F(DispatcherTest, BytesPayloadIsRefusedForKeyedArguments) {
  auto answer = call_raw("open_external", std::nullopt);
  EXPECT_EQ(answer.value,
            "invalid args `url` for command `open_external`: command open_external expected a "
            "value for key url but the IPC call used a bytes payload");
  // A command without keys does not read the payload at all.
  EXPECT_TRUE(call_raw("get_app_version", std::nullopt).resolved);
}

TEST_F(DispatcherTest, OptionalAndValueKindsAndIgnoredMembers) {
  auto a = call("list_media_files", {{"kind", "screenshots"}, {"profileId", nullptr}, {"x", 1}});
  ASSERT_TRUE(a.resolved);
  EXPECT_EQ(a.value[0]["text"], "screenshots");
  EXPECT_EQ(a.value[1]["optText"], "<none>");

  auto b = call("list_media_files", {{"kind", "screenshots"}, {"profileId", "p1"}});
  EXPECT_EQ(b.value[1]["optText"], "p1");

  auto c = call("save_settings", {{"data", nullptr}});
  ASSERT_TRUE(c.resolved);
  EXPECT_TRUE(c.value[0]["value"].is_null());  // null taken unchanged

  auto d = call("estimate_install", {{"opts", nullptr}});
  EXPECT_EQ(d.value[0]["optValue"], "<none>");
  auto e = call("estimate_install", {{"opts", {{"a", 1}}}});
  EXPECT_EQ(e.value[0]["optValue"], nlohmann::json({{"a", 1}}));

  auto f = call("report_launcher_active", nlohmann::json::object());
  EXPECT_EQ(f.value[0]["bool"], "<none>");
  auto g = call("fetch_community_post", {{"postId", -9223372036854775807LL - 1}});
  EXPECT_EQ(g.value[0]["int"], std::numeric_limits<std::int64_t>::min());

  auto h = call("get_app_version", {{"anything", "at all"}});
  EXPECT_TRUE(h.resolved);
  EXPECT_EQ(h.value, nlohmann::json::array());
}

TEST_F(DispatcherTest, SyncRunsInlineAndAsyncOnThePool) {
  auto [sync_call, sync_reply] = make_call("open_external", nlohmann::json{{"url", "u"}});
  ASSERT_TRUE(dispatch(test_table(), state, shell, std::move(sync_call)));
  // Answered before dispatch returned, on this thread.
  EXPECT_EQ(sync_reply->answers().size(), 1u);
  EXPECT_EQ(g_body_thread.load(), std::this_thread::get_id());

  auto [async_call, async_reply] =
      make_call("set_media_mode_enabled", nlohmann::json{{"enabled", true}});
  ASSERT_TRUE(dispatch(test_table(), state, shell, std::move(async_call)));
  auto answer = async_reply->wait();
  ASSERT_TRUE(answer && answer->resolved);
  EXPECT_EQ(answer->value[0]["bool"], true);
  EXPECT_NE(g_body_thread.load(), std::this_thread::get_id());
}

TEST_F(DispatcherTest, AsyncArgumentErrorArrivesFromTheTask) {
  auto [invoke, reply] = make_call("set_media_mode_enabled", nlohmann::json::object());
  EXPECT_TRUE(dispatch(test_table(), state, shell, std::move(invoke)));
  auto answer = reply->wait();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->resolved);
  EXPECT_EQ(answer->value,
            "invalid args `enabled` for command `set_media_mode_enabled`: command "
            "set_media_mode_enabled missing required key enabled");
}

TEST_F(DispatcherTest, RejectionsAndThrowsEndInExactlyOneAnswer) {
  auto refused = call("refusing");
  EXPECT_FALSE(refused.resolved);
  EXPECT_EQ(refused.value, "io: disk full");

  for (const char* name : {"exploding_sync", "exploding_async"}) {
    auto answer = call(name);
    EXPECT_FALSE(answer.resolved) << name;
    EXPECT_TRUE(answer.value.is_string()) << name;
  }
  // The pool survives a throwing body.
  EXPECT_TRUE(call("fetch_community_post", {{"postId", 1}}).resolved);
}

TEST_F(DispatcherTest, BodiesSeeTheCallingWindow) {
  auto [invoke, reply] = make_call("window_label");
  invoke.window = "toast";
  ASSERT_TRUE(dispatch(test_table(), state, shell, std::move(invoke)));
  EXPECT_EQ(reply->answers().at(0).value, "toast");
}

TEST_F(DispatcherTest, SlowAsyncBodiesDoNotStarveQuickOnes) {
  // More blocked tasks than a small fixed pool would have threads.
  static std::mutex gate_mutex;
  static std::condition_variable gate_cv;
  static bool open = false;
  static const std::vector<CommandDef> table = {
      {"blocked",
       {},
       Run::Async,
       [](CommandContext&, const Args&) -> CommandResult {
         std::unique_lock lock(gate_mutex);
         gate_cv.wait(lock, [] { return open; });
         return nlohmann::json(true);
       }},
      {"quick", {}, Run::Async, [](CommandContext&, const Args&) -> CommandResult {
         return nlohmann::json(1);
       }}};
  std::vector<std::shared_ptr<veldoran::testing::RecordingReply>> blocked;
  for (int i = 0; i < 24; ++i) {
    auto [invoke, reply] = make_call("blocked");
    dispatch(table, state, shell, std::move(invoke));
    blocked.push_back(reply);
  }
  auto [invoke, reply] = make_call("quick");
  dispatch(table, state, shell, std::move(invoke));
  EXPECT_TRUE(reply->wait(std::chrono::seconds(5)));
  {
    std::lock_guard lock(gate_mutex);
    open = true;
  }
  gate_cv.notify_all();
  for (auto& r : blocked) EXPECT_TRUE(r->wait());
}

TEST(InvalidTypeMessage, FormatsFloatsLikeTheReader) {
  const std::pair<double, const char*> cases[] = {
      {1.5, "1.5"},
      {2.0, "2.0"},
      {-0.5, "-0.5"},
      {0.1, "0.1"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e20, "1.5e20"},
      {0.0001, "0.0001"},
      {1e-7, "1e-7"},
      {123.456, "123.456"},
  };
  for (auto [value, text] : cases) {
    EXPECT_EQ(invalid_type_message(value, "i64"),
              std::string("invalid type: floating point `") + text + "`, expected i64");
  }
}

TEST(CommandTable, NamesAreUniqueAndReadable) {
  std::set<std::string_view> names;
  for (const auto& command : command_table()) {
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    EXPECT_NE(command.body, nullptr) << command.name;
  }
  EXPECT_NE(find_command(command_table(), "get_settings"), nullptr);
}

}  // namespace
}  // namespace veldoran::launcher
