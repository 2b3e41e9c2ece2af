// The friends operations and the activity report against the site fake under the real host
// name, with a settings file of the test's own.
#include "core/social/friends_api.h"

#include <gtest/gtest.h>

#include "core/site/catalogue.h"
#include "core/social/activity_ping.h"
#include "tests/unit/site_test_support.h"

namespace veldoran::core {
namespace {

using nlohmann::json;

// Each test starts with a live session of the fake site stored for "player", so requests carry its
// cookie unless a test stores another.
class FriendsApiTest : public testing::SiteSettingsTest {
 protected:
  void SetUp() override {
    SiteSettingsTest::SetUp();
    store("player", "veldoran.sid=" + site_.open_session("player"));
  }
  // The one request the site saw, as sent.
  fakes::RecordedRequest only_request() {
    // Fails the test unless exactly one request was seen, and returns an empty record rather than
    // reading from an empty list.
    auto seen = site_.requests();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? fakes::RecordedRequest{} : seen.front();
  }
  Sleeper no_wait = [](std::chrono::milliseconds) {};
};

// Integers become decimal text up to the largest 64-bit unsigned value, and 2.5 stays 2.5. Text is
// trimmed of surrounding whitespace but otherwise kept, letters included. Null, booleans, arrays
// and objects become empty text.
TEST(FriendsRequestId, ConvertsAsTheSiteExpects) {
  const std::vector<std::pair<json, std::string>> cases = {
      {42, "42"},
      {-7, "-7"},
      {json(18446744073709551615u), "18446744073709551615"},
      {2.5, "2.5"},
      {" 42 ", "42"},
      {"\t\n", ""},
      {"abc", "abc"},
      {nullptr, ""},
      {true, ""},
      {json::array(), ""},
      {json::object(), ""},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(request_id_to_string(value), text) << value;
}

// Each case runs one command against a cleared request log. It checks the method, the target, the
// JSON body or its absence, and that the stored session cookie was sent.
TEST_F(FriendsApiTest, EachCommandSendsItsRequest) {
  struct Case {
    std::string label;
    std::function<Result<json>()> run;
    std::string method;
    std::string target;
    std::optional<json> body;  // nothing: no body
  };
  const auto& p = path_;
  // The search query escapes a space as + and & as %26. The request body keeps the name untrimmed,
  // while accept trims the id and sends it as text. A name in the path is percent-encoded as
  // UTF-8, and read and delivered send an empty object.
  const std::vector<Case> cases = {
      {"fetch", [&] { return fetch_friends(p); }, "GET", "/api/friends", std::nullopt},
      {"search", [&] { return search_friends(p, "a b&c"); }, "GET", "/api/friends/search?q=a+b%26c",
       std::nullopt},
      {"request", [&] { return friends_request(p, " Alex "); }, "POST", "/api/friends/request",
       json{{"username", " Alex "}}},
      {"accept number", [&] { return friends_accept(p, 42); }, "POST", "/api/friends/accept",
       json{{"requestId", "42"}}},
      {"accept spaced", [&] { return friends_accept(p, " 42 "); }, "POST", "/api/friends/accept",
       json{{"requestId", "42"}}},
      {"decline", [&] { return friends_decline(p, "r-9"); }, "POST", "/api/friends/decline",
       json{{"requestId", "r-9"}}},
      {"remove", [&] { return friends_remove(p, "Яя"); }, "DELETE", "/api/friends/%D0%AF%D1%8F",
       std::nullopt},
      // A name never changes which endpoint is asked: its "/" and "?" are escaped.
      {"remove climbing name", [&] { return friends_remove(p, "../request?x=1"); }, "DELETE",
       "/api/friends/..%2Frequest%3Fx%3D1", std::nullopt},
      {"thread climbing name", [&] { return fetch_friend_thread(p, "../../profile"); }, "GET",
       "/api/friends/messages/..%2F..%2Fprofile", std::nullopt},
      {"messages", [&] { return fetch_friend_messages(p); }, "GET", "/api/friends/messages",
       std::nullopt},
      {"thread", [&] { return fetch_friend_thread(p, "Alex"); }, "GET",
       "/api/friends/messages/Alex", std::nullopt},
      {"read", [&] { return mark_friend_thread_read(p, "Alex"); }, "POST",
       "/api/friends/messages/Alex/read", json::object()},
      {"delivered", [&] { return mark_friend_messages_delivered(p); }, "POST",
       "/api/friends/messages/deliver", json::object()},
      {"typing default",
       [&] {
         // `typing` defaults to true when it is absent.
         return send_friend_typing(p, {{"username", "x"}});
       },
       "POST", "/api/friends/messages/x/typing", json{{"typing", true}}},
      {"typing off",
       [&] {
         return send_friend_typing(p, {{"username", "x"}, {"typing", false}});
       },
       "POST", "/api/friends/messages/x/typing", json{{"typing", false}}},
      {"typing odd",
       [&] {
         // A non-text name leaves an empty path segment, and a non-boolean `typing` counts as
         // true.
         return send_friend_typing(p, {{"username", 5}, {"typing", "no"}});
       },
       "POST", "/api/friends/messages//typing", json{{"typing", true}}},
      {"message to",
       [&] {
         // `to` names the peer when `username` is absent, and `message` is sent as `body`.
         return send_friend_message(p, {{"to", "Яя"}, {"message", "hi"}});
       },
       "POST", "/api/friends/messages/%D0%AF%D1%8F", json{{"body", "hi"}}},
      {"message body wins",
       [&] {
         // `body` is preferred over `message` and is sent as given, even when it is a number.
         return send_friend_message(p, {{"username", "a"}, {"body", 7}, {"message", "m"}});
       },
       "POST", "/api/friends/messages/a", json{{"body", 7}}},
      // A present `username` that is not text does not fall back to `to`.
      {"message bad name",
       [&] {
         // With neither `body` nor `message` present, the sent body is empty text.
         return send_friend_message(p, {{"username", 1}, {"to", "b"}});
       },
       "POST", "/api/friends/messages/", json{{"body", ""}}},
  };
  for (const auto& c : cases) {
    // Clearing first lets only_request see this case's request alone.
    site_.clear_requests();
    auto answer = c.run();
    // The error text is built only when the assertion fails, which is the only time `answer` holds
    // an error.
    ASSERT_TRUE(answer.has_value()) << c.label << ": " << answer.error().display();
    auto seen = only_request();
    EXPECT_EQ(seen.method, c.method) << c.label;
    EXPECT_EQ(seen.target, c.target) << c.label;
    if (c.body) {
      EXPECT_EQ(json::parse(seen.body), *c.body) << c.label;
    } else {
      EXPECT_EQ(seen.body, "") << c.label;
    }
    // The header must equal the cookie saved in the settings.
    EXPECT_EQ(seen.header("Cookie"), saved().session_cookie) << c.label;
  }
}

// A success resolves to its JSON, or to an empty object when the body is empty or not JSON. A
// refusal shows the site's `error` text with the status. An empty `error` text is kept, leaving
// only the leading space. A non-text `error` or a non-JSON page gives the generic friends error
// with the status.
TEST_F(FriendsApiTest, AnswersAndRefusals) {
  struct Case {
    std::string label;
    std::string method;
    fakes::ScriptedAnswer answer;
    std::variant<json, std::string> expected;  // json: resolved; text: rejected
  };
  const std::vector<Case> cases = {
      {"empty body", "GET", {.body = ""}, json::object()},
      {"not json", "GET", {.body = "<html>"}, json::object()},
      {"site answer as is",
       "GET",
       {.body = R"({"friends":[{"username":"a"}],"x":1})"},
       json{{"friends", {{{"username", "a"}}}}, {"x", 1}}},
      {"own error",
       "GET",
       {.status = 404, .body = R"({"error":"Нет такого"})"},
       std::string("Нет такого (HTTP 404)")},
      {"empty own error",
       "GET",
       {.status = 403, .body = R"({"error":""})"},
       std::string(" (HTTP 403)")},
      {"error not text",
       "POST",
       {.status = 400, .body = R"({"error":5})"},
       std::string("Ошибка друзей (HTTP 400)")},
      {"html page",
       "POST",
       {.status = 502, .body = "<html>bad gateway</html>"},
       std::string("Ошибка друзей (HTTP 502)")},
  };
  for (const auto& c : cases) {
    // Scripts from the previous case are dropped, so each case sees only its own answer.
    site_.clear_scripts();
    // GET cases go through fetch_friends and POST cases through friends_request; both follow the
    // same answer rules.
    const std::string path = c.method == "GET" ? "/api/friends" : "/api/friends/request";
    site_.script(c.method, path, c.answer);
    auto answer = c.method == "GET" ? fetch_friends(path_) : friends_request(path_, "a");
    if (std::holds_alternative<json>(c.expected)) {
      ASSERT_TRUE(answer.has_value()) << c.label;
      EXPECT_EQ(*answer, std::get<json>(c.expected)) << c.label;
    } else {
      ASSERT_FALSE(answer.has_value()) << c.label;
      EXPECT_EQ(answer.error().display(), std::get<std::string>(c.expected)) << c.label;
    }
  }
}

// Two 503 answers to a GET are followed by a success, and the call waits twice before the third
// try. A POST that gets the same 503 is sent once and rejected with the generic text.
TEST_F(FriendsApiTest, GetRetriesButChangesGoOutOnce) {
  site_.script("GET", "/api/friends", {.status = 503, .body = "busy"});
  site_.script("GET", "/api/friends", {.status = 503, .body = "busy"});
  site_.script("GET", "/api/friends", {.body = R"({"third":true})"});
  std::vector<std::chrono::milliseconds> waits;
  // The sleeper records each wait instead of sleeping, so the retries cost no time.
  auto answer = friends_api_request(path_, "GET", "/api/friends", std::nullopt,
                                    [&](std::chrono::milliseconds w) { waits.push_back(w); });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, (json{{"third", true}}));
  EXPECT_EQ(site_.requests_to("/api/friends").size(), 3u);
  EXPECT_EQ(waits.size(), 2u);

  site_.script("POST", "/api/friends/request", {.status = 503, .body = "busy"});
  auto posted = friends_request(path_, "a");
  ASSERT_FALSE(posted.has_value());
  EXPECT_EQ(posted.error().display(), "Ошибка друзей (HTTP 503)");
  EXPECT_EQ(site_.requests_to("/api/friends/request").size(), 1u);
}

// Ids that convert to empty text (null, blanks, false, an empty array) are refused with
// kBadRequestIdText by both accept and decline before any request is sent.
TEST_F(FriendsApiTest, UnusableRequestIdSendsNothing) {
  for (const json& id : {json(nullptr), json("  "), json(false), json::array()}) {
    auto accepted = friends_accept(path_, id);
    ASSERT_FALSE(accepted.has_value()) << id;
    EXPECT_EQ(accepted.error().display(), kBadRequestIdText);
    auto declined = friends_decline(path_, id);
    ASSERT_FALSE(declined.has_value()) << id;
    EXPECT_EQ(declined.error().display(), kBadRequestIdText);
  }
  EXPECT_TRUE(site_.requests().empty());
}

// An empty stored cookie does not stop the request. It goes out with no Cookie header, and the 401
// refusal carries the site's error text and status.
TEST_F(FriendsApiTest, SignedOutRequestsGoWithoutCookieAndRejectWithTheStatus) {
  store("player", "");
  auto answer = fetch_friends(path_);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().display(), "Не авторизован (HTTP 401)");
  EXPECT_FALSE(only_request().header("Cookie").has_value());
}

// With the fake stopped, the failure is a Network error whose text contains the transport's own
// message.
TEST_F(FriendsApiTest, TransportFailureRejectsWithTheNetworkText) {
  site_.stop();
  auto answer = friends_request(path_, "a");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind(), CoreError::Kind::Network);
  EXPECT_NE(answer.error().display().find("error sending request for url"), std::string::npos)
      << answer.error().display();
}

// The demo's site keeps a circle of friends that each change reaches, as the real site does.
TEST_F(FriendsApiTest, DemoSiteAnswersEachChangeInTheNextRead) {
  site_.enable_friends_demo();
  // Reads one list of the friends answer as names. On failure it records the error and returns no
  // names.
  auto names = [&](const char* list) {
    std::vector<std::string> out;
    auto answer = fetch_friends(path_);
    EXPECT_TRUE(answer.has_value());
    if (answer) {
      for (const auto& entry : (*answer)[list]) out.push_back(entry["username"].get<std::string>());
    }
    return out;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(names("friends"), (Names{"Alex", "Borya"}));
  EXPECT_EQ(names("incoming"), (Names{"Vika", "Gleb"}));

  // Ids 5 and 6 are the two incoming requests. Accepting 5 moves Vika into friends and declining 6
  // empties the list; a second accept of 5 is refused with 404.
  ASSERT_TRUE(friends_accept(path_, 5).has_value());
  EXPECT_EQ(names("friends"), (Names{"Alex", "Borya", "Vika"}));
  EXPECT_EQ(names("incoming"), (Names{"Gleb"}));
  ASSERT_TRUE(friends_decline(path_, "6").has_value());
  EXPECT_EQ(names("incoming"), Names{});
  auto again = friends_accept(path_, 5);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().display(), "Заявка не найдена (HTTP 404)");

  // The request names `dasha` and the outgoing list shows `Dasha`, so the demo matches names
  // regardless of letter case; removing `borya` below relies on the same.
  ASSERT_TRUE(friends_request(path_, "dasha").has_value());
  EXPECT_EQ(names("outgoing"), Names{"Dasha"});
  auto found = search_friends(path_, "as");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ((*found)["results"],
            (json::array({{{"username", "Dasha"}, {"status", "pending"}, {"requestId", 7}}})));
  auto stranger = friends_request(path_, "Nobody");
  ASSERT_FALSE(stranger.has_value());
  EXPECT_EQ(stranger.error().display(), "Игрок не найден (HTTP 404)");

  ASSERT_TRUE(friends_remove(path_, "borya").has_value());
  EXPECT_EQ(names("friends"), (Names{"Alex", "Vika"}));
  // Once Borya is removed, he can no longer be written to.
  auto to_stranger = send_friend_message(path_, {{"username", "Borya"}, {"body", "Эй"}});
  ASSERT_FALSE(to_stranger.has_value());
  EXPECT_EQ(to_stranger.error().display(), "Писать можно только друзьям (HTTP 403)");

  auto inbox = fetch_friend_messages(path_);
  ASSERT_TRUE(inbox.has_value());
  EXPECT_EQ((*inbox)["unread"], 1);
  // Both message forms reach the same thread: `to` with `message`, and `username` with `body`.
  ASSERT_TRUE(send_friend_message(path_, {{"to", "Vika"}, {"message", ":vn_gg:"}}).has_value());
  ASSERT_TRUE(send_friend_message(path_, {{"username", "Vika"}, {"body", "Привет!"}}).has_value());
  auto thread = fetch_friend_thread(path_, "Vika");
  ASSERT_TRUE(thread.has_value());
  ASSERT_EQ((*thread)["messages"].size(), 2u);
  EXPECT_EQ((*thread)["messages"][0]["body"], ":vn_gg:");
  EXPECT_EQ((*thread)["messages"][1]["body"], "Привет!");
  EXPECT_EQ((*thread)["messages"][1]["mine"], true);
  EXPECT_EQ((*thread)["peerOnline"]["label"], "Лаунчер запущен");

  // Marking Alex's thread read clears the one unread. Vika's conversation, written to last, comes
  // first.
  ASSERT_TRUE(mark_friend_thread_read(path_, "Alex").has_value());
  inbox = fetch_friend_messages(path_);
  ASSERT_TRUE(inbox.has_value());
  EXPECT_EQ((*inbox)["unread"], 0);
  ASSERT_EQ((*inbox)["conversations"].size(), 2u);
  EXPECT_EQ((*inbox)["conversations"][0]["username"], "Vika") << "the newest first";
  EXPECT_EQ((*inbox)["conversations"][0]["lastMessage"], "Привет!");
  EXPECT_EQ((*inbox)["conversations"][1]["unread"], 0);
}

// The demo's game invite names the first server of the list that the launcher shows, as the list
// names it: its id, and its name and mode, if any, as the «title».
TEST_F(FriendsApiTest, DemoInviteNamesAServerAsTheListDoes) {
  struct Case {
    std::string label;
    fakes::SiteCatalogue catalogue;
    std::string invite;  // the sentence's server part
  };
  auto hidden_first = fakes::default_catalogue();
  // The first server is hidden in the launcher, so the invite skips it and names RPG. RPG has no
  // mode, so its title is the name alone.
  hidden_first.config["servers"] = json::array({
      {{"id", "Lobby"}, {"name", "Lobby"}, {"mode", "Хаб"}, {"hiddenInLauncher", true}},
      {{"id", "RPG"}, {"name", "MMORPG"}},
  });
  const std::vector<Case> cases = {
      {"the demo's list", fakes::default_catalogue(), "на сервер Ванилла в «Tessark · Anarchy»"},
      {"a hidden server first, then one without a mode", hidden_first, "на сервер RPG в «MMORPG»"},
  };
  // Each case sets a catalogue before the demo is turned on. The invite is the last message whose
  // body starts with the game emoji.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    site_.set_catalogue(c.catalogue);
    site_.enable_friends_demo();
    auto thread = fetch_friend_thread(path_, "Alex");
    ASSERT_TRUE(thread.has_value());
    std::string invite;
    for (const auto& m : (*thread)["messages"]) {
      if (m["body"].get<std::string>().starts_with("🎮")) invite = m["body"];
    }
    EXPECT_EQ(invite, "🎮 Alex приглашает тебя " + c.invite);

    // That is how the launcher's own list, as it fetches it, shows that server.
    CatalogueEnv env;
    // A no-op sleep keeps any retries from waiting.
    env.sleep = [](std::chrono::milliseconds) {};
    // The expected text is rebuilt from the first server of the launcher's own fetched list, so
    // the invite and that list agree on which server comes first and how it is titled.
    auto data = fetch_launcher_data_core(path_, dir_, env);
    ASSERT_TRUE(data.has_value()) << data.error().display();
    ASSERT_FALSE((*data)["servers"].empty());
    const json& first = (*data)["servers"][0];
    const std::string mode = first.value("mode", "");
    EXPECT_EQ(c.invite, "на сервер " + first.value("id", "") + " в «" + first.value("name", "") +
                            (mode.empty() ? "" : " · " + mode) + "»");
  }
}

// The report is a POST of the focus flag. Any HTTP answer counts as reported, a 500 page included.
// With no session nothing is sent and the call still succeeds; a transport failure with a session
// stored fails.
TEST_F(FriendsApiTest, ActivityPing) {
  ASSERT_TRUE(ping_launcher_active(path_, true).has_value());
  auto seen = only_request();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/api/launcher/active");
  EXPECT_EQ(json::parse(seen.body), (json{{"focused", true}}));

  // Whatever the site answers counts as reported.
  site_.clear_requests();
  site_.script("POST", "/api/launcher/active", {.status = 500, .body = "<html>"});
  EXPECT_TRUE(ping_launcher_active(path_, false).has_value());
  EXPECT_EQ(json::parse(only_request().body), (json{{"focused", false}}));

  // Signed out: nothing is sent.
  site_.clear_requests();
  store("player", "");
  EXPECT_TRUE(ping_launcher_active(path_, true).has_value());
  EXPECT_TRUE(site_.requests().empty());

  // A made-up session is enough here, because the stopped site never answers.
  store("player", "veldoran.sid=x");
  site_.stop();
  EXPECT_FALSE(ping_launcher_active(path_, true).has_value());
}

TEST_F(FriendsApiTest, BackgroundPingerReportsAtOnceAndStops) {
  // Lets the fake serve many requests over one kept-alive connection, so the reports can share it.
  site_.server().http().set_keep_alive_max_count(1000);
  // Reports every 50 ms; the loop below waits up to 4 s (200 × 20 ms) for two reports.
  LauncherActivePinger pinger({path_, std::chrono::milliseconds(50)});
  ASSERT_TRUE(pinger.start());
  for (int i = 0; i < 200 && site_.requests_to("/api/launcher/active").size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pinger.stop();
  auto seen = site_.requests_to("/api/launcher/active");
  ASSERT_GE(seen.size(), 2u);
  // Every report seen says not focused.
  for (const auto& r : seen) EXPECT_EQ(json::parse(r.body), (json{{"focused", false}}));
  // Its reports share the connection the site keeps open.
  EXPECT_GT(seen.front().remote_port, 0);
  // A single remote port across all reports shows that one connection carried them.
  for (const auto& r : seen) EXPECT_EQ(r.remote_port, seen.front().remote_port);
  const auto after_stop = site_.requests_to("/api/launcher/active").size();
  // Three periods pass after stop with no new report, so stop ends the reporting.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(site_.requests_to("/api/launcher/active").size(), after_stop);
}

}  // namespace
}  // namespace veldoran::core
