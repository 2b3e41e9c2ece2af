// The launcher-update check and skip against the site fake.
#include "core/update/launcher_update_check.h"

#include <gtest/gtest.h>

#include "core/net/plain_errors.h"
#include "launcher/app_state.h"
#include "tests/unit/dispatch_test_support.h"
#include "tests/unit/log_capture.h"
#include "tests/unit/site_test_support.h"

namespace veldoran::core {
namespace {

using fakes::ScriptedAnswer;
using nlohmann::json;

// The endpoint every check in this file asks; `requests()` counts only the calls the site fake saw
// on this path.
constexpr const char* kPath = "/api/launcher/rust-beta/version";

class LauncherUpdateCheckTest : public testing::SiteSettingsTest {
 protected:
  // Stores `version` as the one to skip through the same call the page uses. A failing ASSERT here
  // leaves only this helper, not the test that called it.
  void skip(const std::string& version) {
    ASSERT_TRUE(skip_launcher_update(path_, json{{"version", version}}).has_value());
  }
  // How many requests reached `kPath` since the site's list was last cleared.
  std::size_t requests() const { return site_.requests_to(kPath).size(); }
};

TEST_F(LauncherUpdateCheckTest, OfferFormCarriesTheSiteMembers) {
  struct Case {
    std::string name;
    std::string body;
    json expected;
  };
  const json full_remote = {{"version", "1.5.90"},
                            {"changelog", "Быстрее"},
                            {"downloadUrl", "https://veldoran.net/b.zip"},
                            {"sha256", "ab"}};
  // The running build is 1.5.84 in both cases. 1.5.90 is newer and gives "available". An equal
  // version gives "upToDate". A list changelog is kept as a list, missing members come back as
  // null, and an extra member such as "size" is left out of "remote".
  const std::vector<Case> cases = {
      {"newer",
       full_remote.dump(),
       {{"status", "available"},
        {"updateAvailable", true},
        {"version", "1.5.90"},
        {"current", "1.5.84"},
        {"changelog", "Быстрее"},
        {"downloadUrl", "https://veldoran.net/b.zip"},
        {"sha256", "ab"},
        {"remote", full_remote}}},
      {"running version, list changelog, nothing else",
       R"({"version":"1.5.84","changelog":["a","b"],"size":3})",
       {{"status", "upToDate"},
        {"updateAvailable", false},
        {"version", "1.5.84"},
        {"current", "1.5.84"},
        {"changelog", {"a", "b"}},
        {"downloadUrl", nullptr},
        {"sha256", nullptr},
        {"remote",
         {{"version", "1.5.84"},
          {"changelog", {"a", "b"}},
          {"downloadUrl", nullptr},
          {"sha256", nullptr}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case scripts exactly one answer for its single check.
    site_.script("GET", kPath, {.body = c.body});
    auto answer = check_launcher_update(path_);
    ASSERT_TRUE(answer.has_value()) << answer.error().display();
    EXPECT_EQ(*answer, c.expected);
  }
}

TEST_F(LauncherUpdateCheckTest, RefusalsAndBrokenAnswers) {
  // A refusal still yields a value: status "error" with the HTTP status line as text. Only a site
  // that cannot be reached yields no value.
  site_.script("GET", kPath, {.status = 404, .body = "<html>"});
  auto refused = check_launcher_update(path_);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, (json{{"status", "error"},
                            {"updateAvailable", false},
                            {"current", "1.5.84"},
                            {"error", "HTTP 404 Not Found"}}));

  site_.stop();
  EXPECT_FALSE(check_launcher_update(path_).has_value());
}

TEST_F(LauncherUpdateCheckTest, SkippedVersionIsRememberedWhileTheSiteOffersIt) {
  const json skipped = {
      {"status", "skipped"}, {"updateAvailable", false}, {"skipped", true}, {"current", "1.5.84"}};
  skip("1.5.90");
  EXPECT_EQ(saved().skipped_update_version, "1.5.90");

  // The skipped version offered again is answered as "skipped", and the check asked the site only
  // once.
  site_.script("GET", kPath, {.body = R"({"version":"1.5.90"})"});
  EXPECT_EQ(check_launcher_update(path_).value(), skipped);
  EXPECT_EQ(requests(), 1u);

  site_.clear_requests();
  site_.script("GET", kPath, {.status = 404, .body = R"({"version":"1.5.90"})"});
  EXPECT_EQ(check_launcher_update(path_).value(), skipped) << "the skip test ignores the status";

  site_.clear_requests();
  // Any version other than the skipped one costs two requests to `kPath`, so two answers are
  // scripted, and the count below checks that both were used.
  site_.script("GET", kPath, {.body = R"({"version":"1.5.91"})"});
  site_.script("GET", kPath, {.body = R"({"version":"1.5.91"})"});
  auto other = check_launcher_update(path_);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ((*other)["status"], "available");
  EXPECT_EQ(requests(), 2u);

  // An object with no "version" clears the skip: the stored version becomes empty, and 1.5.90 is
  // "available" again after one request.
  ASSERT_TRUE(skip_launcher_update(path_, json::object()).has_value());
  EXPECT_EQ(saved().skipped_update_version, "");
  site_.clear_requests();
  site_.script("GET", kPath, {.body = R"({"version":"1.5.90"})"});
  EXPECT_EQ(check_launcher_update(path_).value()["status"], "available");
  EXPECT_EQ(requests(), 1u);
}

// A remembered skip does not turn a failed connection into "skipped". The error keeps the network
// prefix.
TEST_F(LauncherUpdateCheckTest, SkipWithTheSiteDownStillRejects) {
  skip("1.5.90");
  site_.stop();
  auto answer = check_launcher_update(path_);
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().display().starts_with("сеть: "));
}

// A 2xx answer that is not the site's (a network's sign-in page, broken JSON, no version text)
// is neither a broken download nor "up to date": the page reads in plain words that something
// else came, and the log keeps what it was. A body that broke off stays the connection's failure.
TEST_F(LauncherUpdateCheckTest, AnAnswerThatIsNotTheSitesIsSaidPlainly) {
  // The command goes through the launcher's dispatch here, not a direct call, because the page
  // text and the log warning are made on that path.
  launcher::AppState state(core::LauncherLayout{dir_, dir_ / "install", path_, dir_ / "log"}, true);
  testing::RecordingShell shell;
  struct Case {
    std::string name;
    ScriptedAnswer answer;
    // In the log's warning.
    std::string technical;
  };
  const Case cases[] = {
      {"a network's sign-in page",
       {.body = "<!doctype html><html><body>Wi-Fi вокзала: войдите</body></html>",
        .content_type = "text/html; charset=utf-8"},
       "last read: '<'"},
      {"broken JSON", {.body = R"({"version":"1.5.90",)"}, "parse error"},
      {"no version", {.body = R"({"changelog":"Быстрее","sha256":"ab"})"}, "no version text"},
      {"a version of the wrong type", {.body = R"({"version":190})"}, "no version text"},
      {"not an object", {.body = R"(["1.5.90"])"}, "no version text"},
      {"an empty body", {.body = ""}, "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    site_.script("GET", kPath, c.answer);
    // An unresolved answer carries the page's text as its value. The technical cause must appear
    // in at least one warning the capture saw during this case.
    auto answer = testing::invoke_and_wait(state, shell, "check_launcher_update", json::object());
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value, kForeignAnswerText);
    const auto warnings = log.messages_at(spdlog::level::warn);
    EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [&](const std::string& line) {
      return line.find(c.technical) != std::string::npos;
    })) << ::testing::PrintToString(warnings);
  }

  // 4000 filler bytes, so the connection is reset after part of a valid-looking body has come.
  // That case must stay a network error, not be read as a foreign answer.
  site_.script("GET", kPath,
               {.body = R"({"version":"1.5.90","changelog":")" + std::string(4000, 'x') + "\"}",
                .broken = fakes::BodyBreak::Reset});
  auto broken = check_launcher_update(path_);
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().display().starts_with("сеть: ")) << broken.error().display();
}

// Settings → "Проверить" with the site out of reach: the page reads the cause in plain words,
// the launcher's log keeps the technical text.
TEST_F(LauncherUpdateCheckTest, ThePageReadsAnUnreachableSiteInPlainWords) {
  launcher::AppState state(core::LauncherLayout{dir_, dir_ / "install", path_, dir_ / "log"}, true);
  testing::RecordingShell shell;
  testing::LogCapture log;
  site_.stop();
  // With the site stopped, the same command gives the plain sentence below to the page.
  auto answer = testing::invoke_and_wait(state, shell, "check_launcher_update", json::object());
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.value,
            "Не удалось подключиться к серверу veldoran.net. Проверьте подключение к интернету.");
  bool logged = false;
  for (const auto& line : log.messages_at(spdlog::level::warn)) {
    // The warning must name the full address that was asked, endpoint path included, followed by
    // the transport's cause.
    logged |= line.find("error sending request for url (https://veldoran.net" + std::string(kPath) +
                        "): ") != std::string::npos;
  }
  EXPECT_TRUE(logged) << ::testing::PrintToString(log.messages_at(spdlog::level::warn));
}

}  // namespace
}  // namespace veldoran::core
