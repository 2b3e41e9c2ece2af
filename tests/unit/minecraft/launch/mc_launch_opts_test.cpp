// "launch_game"'s options as the page sends them, the fallback from the settings, and the
// failure answer.
#include "core/minecraft/launch/launch_opts.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace veldoran::core::mc {
namespace {

using nlohmann::json;

Settings stored_settings() {
  Settings s = settings_defaults();
  s.username = "Stored";
  s.ram = 8;
  s.custom_launch.version = "1.12.2";
  s.server_id = "HiTech";
  return s;
}

TEST(McLaunchOpts, ObjectWithOnlyUsernameTakesDefaults) {
  auto opts = parse_launch_opts_text(R"({"username":"Steve","profileId":"ignored"})");
  ASSERT_TRUE(opts) << opts.error().display();
  LaunchOpts expected;
  expected.username = "Steve";
  EXPECT_EQ(*opts, expected);
  EXPECT_EQ(opts->ram, 4u);
}

TEST(McLaunchOpts, EveryFieldByKeyAndByPosition) {
  const json object = json::parse(R"({"username":"A","ram":6,"version":"1.20.1","mode":"server",
      "serverId":"S","modpackId":"M","modpack":{"id":"M"},"server":{"id":"S"},
      "skipAutoConnect":true,"connectHost":"h:1"})");
  const json array = json::parse(R"(["A",6,"1.20.1","server","S","M",{"id":"M"},{"id":"S"},
      true,"h:1"])");
  auto by_key = launch_opts_from_json(object);
  auto by_position = launch_opts_from_json(array);
  ASSERT_TRUE(by_key && by_position);
  EXPECT_EQ(*by_key, *by_position);
  EXPECT_EQ(by_key->ram, 6u);
  EXPECT_EQ(by_key->connect_host, "h:1");
  EXPECT_TRUE(by_key->skip_auto_connect);
  EXPECT_EQ(by_key->server, json({{"id", "S"}}));

  auto short_array = launch_opts_from_json(json::parse(R"(["A",2])"));
  ASSERT_TRUE(short_array);
  EXPECT_EQ(short_array->ram, 2u);
  EXPECT_FALSE(launch_opts_from_json(
      json::array({"A", 1, "", "", nullptr, nullptr, nullptr, nullptr, false, nullptr, "extra"})));
}

TEST(McLaunchOpts, NullMeansAbsentOnlyWhereAFieldMayBeAbsent) {
  auto opts = launch_opts_from_json(
      json::parse(R"({"serverId":null,"modpackId":null,"modpack":null,"server":null,
                      "connectHost":null})"));
  ASSERT_TRUE(opts);
  EXPECT_FALSE(opts->server);
  EXPECT_FALSE(opts->modpack);
  EXPECT_FALSE(opts->server_id);
  for (const char* key : {"username", "ram", "version", "mode", "skipAutoConnect"}) {
    EXPECT_FALSE(launch_opts_from_json(json{{key, nullptr}})) << key;
  }
}

TEST(McLaunchOpts, UnreadableValues) {
  for (const char* text :
       {R"({"ram":6.5})", R"({"ram":-1})", R"({"ram":"6"})", R"({"ram":4294967296})",
        R"({"ram":6.0})", R"({"username":5})", R"({"serverId":5})", R"({"skipAutoConnect":1})",
        R"({"username":"a","username":"b"})", "null", "5", R"("text")", "true"}) {
    EXPECT_FALSE(parse_launch_opts_text(text)) << text;
  }
  auto max = parse_launch_opts_text(R"({"ram":4294967295})");
  ASSERT_TRUE(max);
  EXPECT_EQ(max->ram, 4294967295u);
  // A repeated key inside a nested value is not a repeated option.
  EXPECT_TRUE(parse_launch_opts_text(R"({"server":{"id":"a"},"modpack":{"id":"b"}})"));
}

TEST(McLaunchOpts, FallbackFromSettings) {
  const Settings settings = stored_settings();
  const LaunchOpts fallback = launch_opts_or_fallback(json::parse(R"({"ram":6.5})"), settings);
  LaunchOpts expected;
  expected.username = "Stored";
  expected.ram = 8;
  expected.version = "1.12.2";
  expected.mode = "custom";
  expected.server_id = "HiTech";
  EXPECT_EQ(fallback, expected);
  EXPECT_EQ(launch_opts_or_fallback(nullptr, settings), expected);
  EXPECT_EQ(launch_opts_or_fallback(json{{"username", "Own"}}, settings).username, "Own");
}

TEST(McLaunchOpts, ErrorAnswer) {
  EXPECT_EQ(error_json("Игра уже запущена"), json::parse(R"({"ok":false,"error":"Игра уже запущена",
                            "message":"Игра уже запущена"})"));
  EXPECT_EQ(error_json(CoreError::network("таймаут"))["error"], "сеть: таймаут");
}

// A shell that records what reaches the page, or fails every emission when told to.
class PageShell : public platform::Shell {
 public:
  void emit(std::string_view event, const json& payload) override {
    if (broken) throw std::runtime_error("web view gone");
    emitted.emplace_back(std::string(event), payload);
  }
  void post_to_main(std::function<void()> work) override { work(); }
  void minimize_main() override {}
  void hide_main() override {}
  void focus_main() override {}
  void exit_application() override {}

  bool broken = false;
  std::vector<std::pair<std::string, json>> emitted;
};

TEST(McLaunchOpts, EmitToUiDeliversAndSwallowsFailures) {
  PageShell shell;
  emit_to_ui(shell, "launch-error", error_json("Игра уже запущена"));
  ASSERT_EQ(shell.emitted.size(), 1u);
  EXPECT_EQ(shell.emitted[0].first, "launch-error");
  EXPECT_EQ(shell.emitted[0].second["message"], "Игра уже запущена");

  shell.broken = true;
  EXPECT_NO_THROW(emit_to_ui(shell, "launch-started", json{{"ok", true}}));
  EXPECT_EQ(shell.emitted.size(), 1u);
}

}  // namespace
}  // namespace veldoran::core::mc
