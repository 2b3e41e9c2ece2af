// The launcher-update check and skip against the site fake.
#include "core/update/launcher_update_check.h"

#include <gtest/gtest.h>

#include "launcher/app_state.h"
#include "tests/unit/dispatch_test_support.h"
#include "tests/unit/log_capture.h"
#include "tests/unit/site_test_support.h"

namespace veldoran::core {
namespace {

using fakes::ScriptedAnswer;
using nlohmann::json;

constexpr const char* kPath = "/api/launcher/rust-beta/version";

class LauncherUpdateCheckTest : public testing::SiteSettingsTest {
 protected:
  void skip(const std::string& version) {
    ASSERT_TRUE(skip_launcher_update(path_, json{{"version", version}}).has_value());
  }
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
      {"no usable version",
       R"({"version":190})",
       {{"status", "upToDate"},
        {"updateAvailable", false},
        {"version", ""},
        {"current", "1.5.84"},
        {"changelog", ""},
        {"downloadUrl", nullptr},
        {"sha256", nullptr},
        {"remote",
         {{"version", ""}, {"changelog", ""}, {"downloadUrl", nullptr}, {"sha256", nullptr}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site_.script("GET", kPath, {.body = c.body});
    auto answer = check_launcher_update(path_);
    ASSERT_TRUE(answer.has_value()) << answer.error().display();
    EXPECT_EQ(*answer, c.expected);
  }
}

TEST_F(LauncherUpdateCheckTest, RefusalsAndBrokenAnswers) {
  site_.script("GET", kPath, {.status = 404, .body = "<html>"});
  auto refused = check_launcher_update(path_);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, (json{{"status", "error"},
                            {"updateAvailable", false},
                            {"current", "1.5.84"},
                            {"error", "HTTP 404 Not Found"}}));

  site_.script("GET", kPath, {.body = "<html>", .content_type = "text/html"});
  auto not_json = check_launcher_update(path_);
  ASSERT_FALSE(not_json.has_value());
  EXPECT_TRUE(not_json.error().display().starts_with("сеть: "));

  site_.stop();
  EXPECT_FALSE(check_launcher_update(path_).has_value());
}

TEST_F(LauncherUpdateCheckTest, SkippedVersionIsRememberedWhileTheSiteOffersIt) {
  const json skipped = {
      {"status", "skipped"}, {"updateAvailable", false}, {"skipped", true}, {"current", "1.5.84"}};
  skip("1.5.90");
  EXPECT_EQ(saved().skipped_update_version, "1.5.90");

  site_.script("GET", kPath, {.body = R"({"version":"1.5.90"})"});
  EXPECT_EQ(check_launcher_update(path_).value(), skipped);
  EXPECT_EQ(requests(), 1u);

  site_.clear_requests();
  site_.script("GET", kPath, {.status = 404, .body = R"({"version":"1.5.90"})"});
  EXPECT_EQ(check_launcher_update(path_).value(), skipped) << "the skip test ignores the status";

  site_.clear_requests();
  site_.script("GET", kPath, {.body = R"({"version":"1.5.91"})"});
  site_.script("GET", kPath, {.body = R"({"version":"1.5.91"})"});
  auto other = check_launcher_update(path_);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ((*other)["status"], "available");
  EXPECT_EQ(requests(), 2u);

  ASSERT_TRUE(skip_launcher_update(path_, json::object()).has_value());
  EXPECT_EQ(saved().skipped_update_version, "");
  site_.clear_requests();
  site_.script("GET", kPath, {.body = R"({"version":"1.5.90"})"});
  EXPECT_EQ(check_launcher_update(path_).value()["status"], "available");
  EXPECT_EQ(requests(), 1u);
}

TEST_F(LauncherUpdateCheckTest, SkipWithTheSiteDownStillRejects) {
  skip("1.5.90");
  site_.stop();
  auto answer = check_launcher_update(path_);
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().display().starts_with("сеть: "));
}

// Settings → "Проверить" with the site out of reach: the page reads the cause in plain words,
// the launcher's log keeps the technical text.
TEST_F(LauncherUpdateCheckTest, ThePageReadsAnUnreachableSiteInPlainWords) {
  launcher::AppState state(core::LauncherLayout{dir_, dir_ / "install", path_, dir_ / "log"}, true);
  testing::RecordingShell shell;
  testing::LogCapture log;
  site_.stop();
  auto answer = testing::invoke_and_wait(state, shell, "check_launcher_update", json::object());
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.value,
            "Не удалось подключиться к серверу veldoran.net. Проверьте подключение к интернету.");
  bool logged = false;
  for (const auto& line : log.messages_at(spdlog::level::warn)) {
    logged |= line.find("error sending request for url (https://veldoran.net" + std::string(kPath) +
                        "): ") != std::string::npos;
  }
  EXPECT_TRUE(logged) << ::testing::PrintToString(log.messages_at(spdlog::level::warn));
}

}  // namespace
}  // namespace veldoran::core
