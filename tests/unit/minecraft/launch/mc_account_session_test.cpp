// The game session, the checked authentication agent and the join ticket, against the site
// fake and the artifact index fake under their real host names.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/minecraft/launch/account_session.h"
#include "core/minecraft/launch/join_ticket.h"
#include "tests/fakes/lib/archive_builder.h"
#include "tests/fakes/lib/artifact_index_fake.h"
#include "tests/fakes/lib/java_fakes.h"
#include "tests/fakes/lib/site_fake.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::ScriptedAnswer;
using nlohmann::json;

// Error text for every failed `request_game_session` case below, whether the site refused or the
// name was blank. A body that is not JSON gives a Network error instead.
constexpr std::string_view kSessionMessage =
    "Не удалось получить Yggdrasil-сессию. Войдите в аккаунт и повторите.";
// The maker's two agent addresses, counted together by `site_agent_requests`.
const std::string kSiteAgentPath = "/assets/authlib-injector/authlib-injector.jar";
const std::string kMirrorAgentPath = "/launcher-assets/authlib-injector.jar";
// Pinned build on the artifact index, tried after the maker's addresses in the tests below.
const std::string kPinnedAgentPath = "/artifact/56/authlib-injector-1.2.8.jar";

// Starts both fakes and hands their servers to `DevEnv`. The fixture opens a site session for
// "player" and accepts the fake agent jar's SHA-256 for the agent tests.
class AccountSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.start();
    index_.start();
    env_ = std::make_unique<fakes::DevEnv>(
        std::vector<const fakes::FakeServer*>{&site_.server(), &index_.server()});
    settings_ = settings_defaults();
    settings_.api_url = "https://veldoran.net";
    // The session id is sent as a cookie; the session test checks that `veldoran.sid=` reaches the
    // site.
    settings_.session_cookie = "veldoran.sid=" + site_.open_session("player");
    agent_ = testing::slurp(fakes::fake_agent_jar());
    // The accepted list is ';'-separated, and the fake jar's digest comes after another entry. Any
    // other body is refused by digest, not by size.
    accept_.set("VELDORAN_AGENT_SHA256", "00;" + fakes::sha256_hex(agent_));
    // Not created here, so the agent code must create `.veldoran` itself.
    root_ = dir_.path() / "minecraft";
  }

  std::size_t site_agent_requests() const {
    return site_.requests_to(kSiteAgentPath).size() + site_.requests_to(kMirrorAgentPath).size();
  }

  fakes::SiteFake site_;
  fakes::ArtifactIndexFake index_;
  std::unique_ptr<fakes::DevEnv> env_;
  testing::EnvOverrides accept_;
  testing::TempDir dir_;
  Settings settings_;
  std::string agent_;
  fs::path root_;
  ProgressSink progress_;
};

// The token and id come from top-level keys, from an `auth` object, or from snake_case keys with
// `selectedProfile.id`. Inside `auth`, `id` wins over the outer `uuid`. An empty or non-string
// token, a missing id, a non-object profile or a 401 all give the same message.
TEST_F(AccountSessionTest, SessionTakesTokenAndIdFromTheAnswerOrItsAuthObject) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    std::optional<GameSession> expected;
  } cases[] = {
      {"plain keys",
       {.body = R"({"accessToken":"t1","uuid":"u1","name":"x"})"},
       GameSession{"t1", "u1"}},
      {"auth object",
       {.body = R"({"auth":{"accessToken":"t2","id":"u2"},"uuid":"outer"})"},
       GameSession{"t2", "u2"}},
      {"snake case and profile id",
       {.body = R"({"access_token":"t3","selectedProfile":{"id":"u3"}})"},
       GameSession{"t3", "u3"}},
      {"empty token", {.body = R"({"access_token":"","uuid":"u"})"}, std::nullopt},
      {"no id", {.body = R"({"accessToken":"t"})"}, std::nullopt},
      {"profile not an object",
       {.body = R"({"accessToken":"t","selectedProfile":"x"})"},
       std::nullopt},
      {"token not a text", {.body = R"({"accessToken":5,"uuid":"u"})"}, std::nullopt},
      {"refused", {.status = 401, .body = R"({"error":"expired"})"}, std::nullopt},
  };
  for (const auto& c : cases) {
    site_.script("POST", "/api/launcher/yggdrasil/session", c.answer);
    // Padded with spaces; the request body shows only "Steve" is sent.
    auto got = request_game_session(settings_, "  Steve  ");
    if (c.expected) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().display();
      EXPECT_EQ(got->access_token, c.expected->access_token) << c.name;
      EXPECT_EQ(got->uuid, c.expected->uuid) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), CoreError::message(std::string(kSessionMessage))) << c.name;
    }
  }
  const auto sent = site_.requests_to("/api/launcher/yggdrasil/session");
  // One request per case, refused ones included, so none of these failures comes from skipping the
  // call.
  ASSERT_EQ(sent.size(), std::size(cases));
  EXPECT_EQ(json::parse(sent[0].body), (json{{"launchUsername", "Steve"}}));
  EXPECT_NE(sent[0].header("Cookie").value_or("").find("veldoran.sid="), std::string::npos);
}

TEST_F(AccountSessionTest, SessionFailsOnBlankNameAndOnABodyThatIsNotJson) {
  // ASCII spaces, U+3000, no-break spaces and U+2028 with a tab all count as blank. The call fails
  // before any request is made.
  for (const char* name : {"   ", "\u3000", "\u00A0\u00A0", " \u2028\t"}) {
    auto blank = request_game_session(settings_, name);
    ASSERT_FALSE(blank) << name;
    EXPECT_EQ(blank.error().text(), kSessionMessage) << name;
  }
  EXPECT_TRUE(site_.requests_to("/api/launcher/yggdrasil/session").empty());

  site_.script("POST", "/api/launcher/yggdrasil/session", {.body = "<html>"});
  auto broken = request_game_session(settings_, "Steve");
  ASSERT_FALSE(broken);
  // A body that is not JSON is a Network error, unlike the refusals above.
  EXPECT_EQ(broken.error().kind(), CoreError::Kind::Network);
}

// A file already on disk is kept only if its digest is accepted. A 10,000-byte file and a larger
// file with an unaccepted digest are both downloaded again and overwritten.
TEST_F(AccountSessionTest, AgentReusesOnlyAnAcceptedFileOfMoreThanTenThousandBytes) {
  struct Case {
    const char* name;
    std::string on_disk;
    bool downloaded;
  } cases[] = {
      {"accepted agent", agent_, false},
      {"10,000 bytes", std::string(10'000, 'a'), true},
      {"large but not accepted", std::string(20'000, 'b'), true},
  };
  site_.serve(kSiteAgentPath, {.body = agent_});
  for (const auto& c : cases) {
    // `authlib_agent_path` is the same `.veldoran/authlib-injector.jar` under the root that the
    // call returns.
    testing::spit(authlib_agent_path(root_), c.on_disk);
    const auto before = site_agent_requests();
    auto agent = ensure_authlib_injector(root_, progress_);
    ASSERT_TRUE(agent) << c.name << ": " << agent.error().display();
    EXPECT_EQ(*agent, root_ / ".veldoran" / "authlib-injector.jar");
    EXPECT_EQ(testing::slurp(*agent), agent_) << c.name;
    // Counts requests to both maker addresses, so a download from either one counts.
    EXPECT_EQ(site_agent_requests() > before, c.downloaded) << c.name;
  }
}

TEST_F(AccountSessionTest, AgentNeverTakesABodyWhoseDigestIsNotAccepted) {
  // The maker's first address serves a foreign jar; the index's pinned build is ours.
  site_.serve(kSiteAgentPath, {.body = std::string(30'000, 'x')});
  index_.put(kPinnedAgentPath, agent_);
  auto agent = ensure_authlib_injector(root_, progress_);
  ASSERT_TRUE(agent) << agent.error().display();
  EXPECT_EQ(testing::slurp(*agent), agent_);

  // Nothing accepted anywhere: nothing is written.
  fs::remove(*agent);
  index_.put(kPinnedAgentPath, std::string(30'000, 'y'));
  auto refused = ensure_authlib_injector(root_, progress_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("Не удалось скачать authlib-injector ("));
  // Nothing is written when no candidate is accepted.
  EXPECT_FALSE(fs::exists(authlib_agent_path(root_)));
}

TEST_F(AccountSessionTest, AgentTriesTheIndexNewestBuildBeforeThePinnedOne) {
  // `latest.json` names a newer build, which is fetched and accepted, so the pinned path is never
  // asked for.
  index_.set_latest(
      json{{"download_url", std::string(kAuthlibArtifactIndex) + "/artifact/99/new.jar"}}.dump());
  index_.put("/artifact/99/new.jar", agent_);
  auto agent = ensure_authlib_injector(root_, progress_);
  ASSERT_TRUE(agent) << agent.error().display();
  std::vector<std::string> paths;
  for (const auto& r : index_.requests()) paths.push_back(r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/artifact/latest.json", "/artifact/99/new.jar"}));
  // Both maker addresses are each asked once in this call.
  EXPECT_EQ(site_agent_requests(), 2u);
}

TEST_F(AccountSessionTest, AgentIndexNamingAMakerAddressKeepsThreeCandidates) {
  // The index names the maker's own address. That address is asked once, not twice, and the three
  // candidates stay site, mirror and pinned.
  index_.set_latest(json{{"download_url", "https://veldoran.net" + kSiteAgentPath}}.dump());
  auto failed = ensure_authlib_injector(root_, progress_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(site_.requests_to(kSiteAgentPath).size(), 1u);
  // Every candidate answered 404: the message names the last one's error.
  EXPECT_NE(failed.error().text().find(kPinnedAgentPath), std::string::npos)
      << failed.error().text();
  EXPECT_TRUE(failed.error().text().ends_with("). Проверьте интернет и повторите."));
}

// A trailing slash on the site address is not doubled before `/api/yggdrasil`.
TEST(AuthlibArgument, PointsAtTheSiteAuthenticationApi) {
  EXPECT_EQ(authlib_agent_argument("/r/.veldoran/authlib-injector.jar", "https://veldoran.net/"),
            "-javaagent:/r/.veldoran/authlib-injector.jar=https://veldoran.net/api/yggdrasil");
  EXPECT_EQ(authlib_agent_argument("/a.jar", "https://veldoran.net"),
            "-javaagent:/a.jar=https://veldoran.net/api/yggdrasil");
}

TEST(AcceptedDigests, ComeFromTheDevelopmentSettingNormalised) {
  // Surrounding spaces, uppercase hex and empty ',;' entries are normalised: the lowercase digest
  // matches, and an empty digest never does.
  testing::ScopedEnv env("VELDORAN_AGENT_SHA256", " " + std::string(64, 'A') + " ,;");
  EXPECT_TRUE(is_accepted_agent_digest(std::string(64, 'a')));
  EXPECT_FALSE(is_accepted_agent_digest(std::string(64, 'b')));
  EXPECT_FALSE(is_accepted_agent_digest(""));
}

// ---- Join ticket ----------------------------------------------------------------------------

TEST_F(AccountSessionTest, TicketIsLeftForTheUserOnlyAndConfirmedAfterTheDelay) {
  const fs::path game = dir_.path() / "game";
  const auto start = std::chrono::steady_clock::now();
  // The ticket is written to a file only the user can read, and the call returns before
  // confirmation starts.
  ASSERT_TRUE(request_join_ticket(settings_, " Steve ", game, "GRIEF", {.verify_delay = 300ms}));
  EXPECT_EQ(testing::slurp(ticket_file_path(game)), site_.last_ticket());
  EXPECT_EQ(testing::file_mode(ticket_file_path(game)), 0600u);
  EXPECT_EQ(json::parse(site_.requests_to("/api/launcher/generate-ticket").at(0).body),
            (json{{"launchUsername", "Steve"}}));
  // Checked at once after return, so confirmation must run later, after `verify_delay`.
  EXPECT_TRUE(site_.requests_to("/api/launcher/verify-rcon-login").empty());
  // Polls for up to 100 × 50 ms, five seconds, for the delayed confirmation.
  for (int i = 0; i < 100 && site_.requests_to("/api/launcher/verify-rcon-login").empty(); ++i)
    std::this_thread::sleep_for(50ms);
  const auto verify = site_.requests_to("/api/launcher/verify-rcon-login");
  ASSERT_EQ(verify.size(), 1u);
  // At least the 300 ms delay passed before confirmation was seen.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(json::parse(verify[0].body),
            (json{{"ticket", site_.last_ticket()}, {"launchUsername", "Steve"}}));
}

TEST_F(AccountSessionTest, UnicodeSpaceAroundTheNicknameIsNotSentAndABlankOneAsksNothing) {
  const fs::path game = dir_.path() / "game";
  // A nickname of only Unicode spaces succeeds without a request or a ticket file.
  ASSERT_TRUE(request_join_ticket(settings_, "\u3000\u00A0", game, "GRIEF", {}));
  EXPECT_TRUE(site_.requests_to("/api/launcher/generate-ticket").empty());
  EXPECT_FALSE(fs::exists(ticket_file_path(game)));

  ASSERT_TRUE(
      request_join_ticket(settings_, "\u3000Steve\u00A0", game, "GRIEF", {.verify_delay = 0ms}));
  EXPECT_EQ(json::parse(site_.requests_to("/api/launcher/generate-ticket").at(0).body),
            (json{{"launchUsername", "Steve"}}));
  for (int i = 0; i < 100 && site_.requests_to("/api/launcher/verify-rcon-login").empty(); ++i)
    std::this_thread::sleep_for(20ms);
  const auto verify = site_.requests_to("/api/launcher/verify-rcon-login");
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_EQ(json::parse(verify[0].body)["launchUsername"], "Steve");

  site_.script("POST", "/api/launcher/yggdrasil/session",
               {.body = R"({"accessToken":"t","uuid":"u"})"});
  // The game session trims U+2003 and U+3000 the same way.
  ASSERT_TRUE(request_game_session(settings_, "\u2003Steve\u3000"));
  EXPECT_EQ(json::parse(site_.requests_to("/api/launcher/yggdrasil/session").at(0).body),
            (json{{"launchUsername", "Steve"}}));
}

// Failures here never block the launch. A 500 answer or a missing `ticket` key leaves no file, but
// an empty ticket is still written as an empty file.
TEST_F(AccountSessionTest, TicketAbsentOrRefusedLaunchesWithoutOne) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    std::optional<std::string> file;
  } cases[] = {
      {"server error", {.status = 500, .body = "{}"}, std::nullopt},
      {"no ticket key", {.body = R"({"ok":true})"}, std::nullopt},
      {"empty ticket", {.body = R"({"ticket":""})"}, ""},
  };
  for (const auto& c : cases) {
    const fs::path game = dir_.path() / c.name;
    site_.script("POST", "/api/launcher/generate-ticket", c.answer);
    ASSERT_TRUE(request_join_ticket(settings_, "Steve", game, "vanilla", {.verify_delay = 0ms}))
        << c.name;
    if (c.file) {
      EXPECT_EQ(testing::slurp(ticket_file_path(game)), *c.file) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(ticket_file_path(game))) << c.name;
    }
  }
  for (int i = 0; i < 100 && site_.requests_to("/api/launcher/verify-rcon-login").empty(); ++i)
    std::this_thread::sleep_for(20ms);
  // Waits a little longer so that any late extra confirmation would be counted. Only the
  // empty-ticket case sends one.
  std::this_thread::sleep_for(100ms);
  const auto verify = site_.requests_to("/api/launcher/verify-rcon-login");
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_EQ(json::parse(verify[0].body)["ticket"], "");
}

// Unlike a refusal, an answer that is not JSON fails the call with a Network error.
TEST_F(AccountSessionTest, TicketAnswerThatIsNotJsonFailsTheLaunch) {
  site_.script("POST", "/api/launcher/generate-ticket", {.body = "not json"});
  auto got = request_join_ticket(settings_, "Steve", dir_.path() / "g", "GRIEF");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), CoreError::Kind::Network);
}

}  // namespace
}  // namespace veldoran::core::mc
