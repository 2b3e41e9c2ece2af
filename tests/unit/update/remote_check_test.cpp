#include "core/update/remote_check.h"

#include <gtest/gtest.h>

#include "tests/fakes/lib/site_fake.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::update {
namespace {

using fakes::ScriptedAnswer;
using fakes::SiteFake;

TEST(UpdaterVersionOrder, EveryNumericPartCounts) {
  struct Case {
    std::string_view remote;
    std::string_view local;
    bool newer;
  };
  const Case cases[] = {
      {"1.5.84", "1.5.84.0", false},   {"1.5.85", "1.5.84", true},
      {"1.6", "1.5.99", true},         {"1.5.84-1", "1.5.84", true},
      {"beta", "0.0.0", false},        {"1.5.84", "1.5.85", false},
      {"2.0.0-beta.3", "2.0.0", true}, {"1.5.99999999999", "1.5.3", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_remote_newer(c.remote, c.local), c.newer) << c.remote << " vs " << c.local;
  }
  EXPECT_EQ(version_parts("2.0.0-beta.3"), (std::vector<std::uint32_t>{2, 0, 0, 0, 3}));
  EXPECT_EQ(version_parts("1.5.84"), (std::vector<std::uint32_t>{1, 5, 84}));
  EXPECT_EQ(compare_versions("1.5", "1.5.0"), std::strong_ordering::less);
  EXPECT_EQ(compare_versions("1.10", "1.9"), std::strong_ordering::greater);
}

TEST(VersionCheckAddresses, BaseThenAlternateHost) {
  using V = std::vector<std::string>;
  const std::string q2 = "/api/launcher/version?format=zip&engine=tauri2";
  const std::string q1 = "/api/launcher/version?format=zip&engine=tauri";
  EXPECT_EQ(version_check_addresses("http://localhost/"),
            (V{"http://localhost" + q2, "http://localhost" + q1}));
  EXPECT_EQ(version_check_addresses("https://veldoran.net"),
            (V{"https://veldoran.net" + q2, "https://veldoran.net" + q1,
               "https://www.veldoran.net" + q2, "https://www.veldoran.net" + q1}));
  EXPECT_EQ(version_check_addresses("http://www.example.org/x//")[2], "http://example.org/x" + q2);
  EXPECT_EQ(version_check_addresses("veldoran.net").size(), 2u);
}

struct CheckFixture {
  SiteFake site;
  std::vector<std::chrono::milliseconds> pauses;
  Sleeper sleeper = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
  CheckFixture() { site.start(); }
};

TEST(FetchRemoteMeta, FirstGoodAnswerEndsTheCheck) {
  CheckFixture f;
  fakes::DevEnv env({&f.site.server()});
  f.site.publish_launcher(fakes::LauncherRelease{"1.6.0", "notes", "zipbytes", std::nullopt});
  auto meta = fetch_remote_meta("https://veldoran.net/", "1.5.84", f.sleeper);
  ASSERT_TRUE(meta) << meta.error().shown();
  EXPECT_EQ(meta->version, "1.6.0");
  EXPECT_EQ(meta->changelog, "notes");
  EXPECT_EQ(meta->download_url, "https://veldoran.net/downloads/launcher/Veldoran-1.6.0.zip");
  const auto seen = f.site.requests_to("/api/launcher/version");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/launcher/version?format=zip&engine=tauri2");
  EXPECT_EQ(seen[0].header("User-Agent"), "Veldoran-Updater-Rust/1.5.84");
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_TRUE(f.pauses.empty());
}

TEST(FetchRemoteMeta, FailuresAcrossThreeRounds) {
  struct Case {
    ScriptedAnswer answer;
    CheckError::Kind kind;
    std::string_view needle;
  };
  const Case cases[] = {
      {{.status = 404, .body = "{}"},
       CheckError::Kind::Network,
       "https://www.veldoran.net/api/launcher/version?format=zip&engine=tauri: status code 404"},
      {{.status = 200, .body = "<html>", .content_type = "text/html"},
       CheckError::Kind::Server,
       "Failed to read JSON: "},
      {{.status = 200, .body = R"({"version":"2","sha256":"","downloadUrl":"u"})"},
       CheckError::Kind::Server,
       "нет sha256 или downloadUrl"},
  };
  for (const auto& c : cases) {
    CheckFixture f;
    fakes::DevEnv env({&f.site.server()});
    f.site.script_always("GET", "/api/launcher/version", c.answer);
    auto meta = fetch_remote_meta("https://veldoran.net", "1.0.0", f.sleeper);
    ASSERT_FALSE(meta) << c.needle;
    EXPECT_EQ(meta.error().kind, c.kind) << meta.error().text;
    EXPECT_NE(meta.error().text.find(c.needle), std::string::npos) << meta.error().text;
    EXPECT_EQ(f.site.requests_to("/api/launcher/version").size(), 12u);
    EXPECT_EQ(f.pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(400),
                                                                std::chrono::milliseconds(800)}));
  }
}

TEST(FetchRemoteMeta, NetworkFailureWinsOverALaterServerAnswer) {
  CheckFixture f;
  fakes::DevEnv env({&f.site.server()});
  // The alternate host points at a port where nothing listens (the first matching entry wins).
  testing::ScopedEnv connect_to("VELDORAN_CONNECT_TO", "www.veldoran.net:443:127.0.0.1:9;" +
                                                           f.site.server().connect_to_entries());
  f.site.script_always("GET", "/api/launcher/version",
                       {.status = 200, .body = "not json", .content_type = "text/plain"});
  auto meta = fetch_remote_meta("https://veldoran.net", "1.0.0", f.sleeper);
  ASSERT_FALSE(meta);
  EXPECT_EQ(meta.error().kind, CheckError::Kind::Network);
  EXPECT_EQ(meta.error().text.rfind("https://www.veldoran.net/api/launcher/version", 0), 0u)
      << meta.error().text;
  EXPECT_EQ(meta.error().shown().rfind("сеть: ", 0), 0u);
}

}  // namespace
}  // namespace veldoran::core::update
