#include "launcher/deep_link.h"

#include <gtest/gtest.h>

#include "tests/unit/shell_test_support.h"

namespace veldoran::launcher {
namespace {

using nlohmann::json;

json play(const std::string& server) {
  return {{"serverId", server}, {"play", true}, {"invite", {{"serverId", server}, {"play", true}}}};
}
json friend_link(const std::string& name) {
  return {{"friend", name}, {"username", name}};
}

TEST(ParseDeepLink, ReadsLinksByTheirShape) {
  struct Case {
    std::string argument;
    std::optional<json> want;
  };
  const Case cases[] = {
      {"veldoran://play?serverId=abc", play("abc")},
      {"VELDORAN://PLAY/", play("")},
      {"veldoran:play?server=x", play("x")},
      {"Veldoran:play", play("")},
      {"veldoran://replay", play("")},
      {"veldoran://play/now", play("")},
      {"veldoran://x?server=s1&serverId=s2", play("s2")},
      {"veldoran://x?serverId=", play("")},
      {"veldoran://play?serverId=abc&user=Steve", play("abc")},
      {"veldoran://friend?user=Steve", friend_link("Steve")},
      {"veldoran://friend", friend_link("")},
      {"veldoran://x?username=Alex", friend_link("Alex")},
      {"veldoran://x?user=a&username=b", friend_link("a")},
      {"veldoran:///friends/", friend_link("")},
      {"veldoran://other?a=1&b=2&a=3", json{{"a", "3"}, {"b", "2"}}},
      {"veldoran://other", json::object()},
      {"veldoran://other?", json::object()},
      {"veldoran://x?&&flag&=v", json{{"flag", ""}, {"", "v"}}},
      {"veldoran://x?note=hello+world%21", json{{"note", "hello world!"}}},
      {"veldoran://x?p=%zz%4", json{{"p", "%zz%4"}}},
      {"veldoran://x?p=100%", json{{"p", "100%"}}},
      {"veldoran://x?name=%D0%9F%d0%b5", json{{"name", "Пе"}}},
      {"veldoran://x?bad=%FF", json{{"bad", "\xEF\xBF\xBD"}}},
      {"veldoran://x?a%20b=1", json{{"a%20b", "1"}}},
      {"veldoran://x?friend=bob", json{{"friend", "bob"}}},
      {"veldoran://x?invite=abc", json{{"invite", "abc"}}},
      {"--deep-link=veldoran://play?serverId=q", play("q")},
      {"--deep-link=--deep-link=veldoran://friend?user=z", friend_link("z")},
      {"--DEEP-LINK=veldoran://play", std::nullopt},
      {"--deep-link= veldoran://play", std::nullopt},
      {"https://veldoran.example/play", std::nullopt},
      {"/usr/bin/Veldoran", std::nullopt},
      {"veldora://play", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_deep_link(c.argument);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.argument;
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.argument;
    }
  }
}

TEST(SecondInstance, FocusesFirstThenEmitsEachLinkInOrder) {
  testing::RecordingShell shell;
  shell.calls.clear();
  on_second_instance(shell, {"/opt/Veldoran/Veldoran", "veldoran://play?serverId=abc", "   ",
                             "not-a-link", " veldoran://friend?user=Steve ",
                             "veldoran://x?invite=abc", "veldoran://x?friend=bob"});
  ASSERT_FALSE(shell.calls.empty());
  EXPECT_EQ(shell.calls.front(), "skip taskbar main off");
  EXPECT_EQ(shell.calls.back(), "focus main");

  std::vector<std::pair<std::string, json>> got;
  for (const auto& e : shell.emitted) got.emplace_back(e.event, json::parse(e.json_text));
  const std::vector<std::pair<std::string, json>> want = {
      {"deep-link", play("abc")},
      {"accept-game-invite", {{"serverId", "abc"}, {"play", true}}},
      {"deep-link", friend_link("Steve")},
      {"open-friend-dm", {{"username", "Steve"}}},
      {"deep-link", {{"invite", "abc"}}},
      {"accept-game-invite", "abc"},
      {"deep-link", {{"friend", "bob"}}},
      {"open-friend-dm", {{"username", "bob"}}},
  };
  EXPECT_EQ(got, want);
}

TEST(SecondInstance, TheProgramPathIsNeverALinkAndAMissingWindowStillGetsEvents) {
  testing::RecordingShell shell;
  shell.main_window = false;
  on_second_instance(shell, {"veldoran://play?serverId=first"});
  EXPECT_TRUE(shell.emitted.empty());
  on_second_instance(shell, {"Veldoran", "veldoran://friend"});
  EXPECT_TRUE(shell.calls.empty()) << "no window: nothing to focus";
  ASSERT_EQ(shell.emitted.size(), 2u);
  EXPECT_EQ(json::parse(shell.emitted[1].json_text), (json{{"username", ""}}));
}

TEST(SecondInstance, QuotesAndLineSeparatorsStayData) {
  testing::RecordingShell shell;
  on_second_instance(shell, {"Veldoran", "veldoran://x?s=%22%29%3B%E2%80%A8alert(1)%3C%2F"});
  ASSERT_EQ(shell.emitted.size(), 1u);
  EXPECT_EQ(json::parse(shell.emitted[0].json_text)["s"], "\");\u2028alert(1)</");
}

}  // namespace
}  // namespace veldoran::launcher
