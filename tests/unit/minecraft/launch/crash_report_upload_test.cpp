// The crash report: the page's members over the last crash, the crash text found on disk, and
// the site's answers, against the site fake.
#include "core/minecraft/launch/crash_report_upload.h"

#include <sys/utsname.h>

#include <chrono>

#include <gtest/gtest.h>

#include "tests/unit/site_test_support.h"
#include "tests/unit/test_support.h"

namespace veldoran::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

// Path the fake site records the upload under; `send` and the answer cases read the requests filed
// under it.
constexpr const char* kReportPath = "/api/launcher/crash-report";

// Adds a settings file naming user "player" and an existing game root to the fake-site fixture, so
// each report has a username and a folder to search for crash text.
class CrashReportTest : public testing::SiteSettingsTest {
 protected:
  void SetUp() override {
    SiteSettingsTest::SetUp();
    mc_root_ = dir_ / "minecraft";
    fs::create_directories(mc_root_);
    // The third member is the same `path_` the settings are written to below, so the settings
    // saved in this setup are the file the layout points at.
    layout_ = {dir_, dir_ / "root", path_, dir_ / "launcher.log"};
    Settings s = load_settings(path_);
    s.username = "player";
    s.mc_root = mc_root_.string();
    ASSERT_TRUE(write_settings(s, path_).has_value());
  }

  // Makes one upload and returns the parsed body the fake site received. The request log is
  // cleared first so that exactly one request counts.
  json send(const json& opts, const std::optional<ordered_json>& last = std::nullopt) {
    site_.clear_requests();
    auto answer = build_crash_report(layout_, opts, last);
    EXPECT_TRUE(answer.has_value()) << answer.error().display();
    const auto sent = site_.requests_to(kReportPath);
    EXPECT_EQ(sent.size(), 1u);
    // An empty log yields a null value instead of calling `back()` on an empty vector, so the test
    // goes on and reports the failed expectations.
    return sent.empty() ? json() : json::parse(sent.back().body);
  }

  // Creates the parent folders first, so a test can place a file anywhere under the game root in
  // one call.
  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    testing::spit(path, text);
  }

  fs::path mc_root_;
  LauncherLayout layout_;
};

// With an empty page object and no last crash, text fields still go out as empty strings and ids
// as null, while the username comes from the settings.
TEST_F(CrashReportTest, NothingKnownStillSendsTheFrame) {
  const json payload = send(json::object());
  for (const char* key : {"message", "stack", "launchLog", "crashFile", "crashText", "comment"}) {
    EXPECT_EQ(payload[key], "") << key;
  }
  for (const char* key : {"modpackId", "serverId", "serverName", "mcVersion", "exitCode"}) {
    EXPECT_TRUE(payload[key].is_null()) << key;
  }
  EXPECT_EQ(payload["username"], "player");
  EXPECT_EQ(payload["launcherVersion"], "1.5.84");
  EXPECT_EQ(payload["version"], "1.5.84");
  // The system and the processor this report comes from, as `uname -sm` names them.
  utsname machine{};
  // The expected processor is read from the running machine, so the test holds on any
  // architecture.
  ASSERT_EQ(::uname(&machine), 0);
  EXPECT_EQ(payload["platform"], "linux");
  EXPECT_EQ(payload["arch"], machine.machine);
  // The page gave no game folder, so the context carries null rather than the configured root.
  EXPECT_TRUE(payload["context"]["gameDir"].is_null());
}

// Page members override the last crash: `serverId` "vanilla" beats "grief". Members the page lacks
// fall through, and the nested context supplies `modpackId`, with its `version` becoming
// `mcVersion`.
TEST_F(CrashReportTest, PageMembersWinOverTheLastCrash) {
  const ordered_json last = {{"serverId", "grief"},
                             {"serverName", "Гриф"},
                             {"exitCode", 1},
                             {"logTail", "line one\nline two"},
                             {"context", {{"modpackId", "pack-7"}, {"version", "1.20.1"}}}};
  const json payload = send(json{{"serverId", "vanilla"}, {"comment", "упало"}}, last);
  EXPECT_EQ(payload["serverId"], "vanilla");
  EXPECT_EQ(payload["serverName"], "Гриф");
  EXPECT_EQ(payload["exitCode"], 1);
  EXPECT_EQ(payload["modpackId"], "pack-7");
  EXPECT_EQ(payload["mcVersion"], "1.20.1");
  EXPECT_EQ(payload["comment"], "упало");
  // With no crash file on disk, the log tail fills the stack, launch log, context and crash text,
  // under the name `launcher-log-tail.txt`.
  EXPECT_EQ(payload["stack"], "line one\nline two");
  EXPECT_EQ(payload["launchLog"], "line one\nline two");
  EXPECT_EQ(payload["context"]["logTail"], "line one\nline two");
  EXPECT_EQ(payload["crashFile"], "launcher-log-tail.txt");
  EXPECT_EQ(payload["crashText"], "line one\nline two");
}

TEST_F(CrashReportTest, CrashTextComesFromTheNewestReportElseTheLogElseTheTail) {
  // The log is "head-" plus 300,000 bytes, 300,005 in all. Only the last 200,000 are kept, which
  // is `big.substr(100'000)`, so the prefix is dropped.
  const std::string big(300'000, 'x');
  write(mc_root_ / "logs" / "latest.log", "head-" + big);
  json payload = send(json{{"logTail", "tail"}});
  EXPECT_EQ(payload["crashFile"], "latest.log");
  EXPECT_EQ(payload["crashText"].get<std::string>().size(), 200'000u);
  EXPECT_EQ(payload["crashText"], big.substr(100'000));

  // A crash report under a subfolder's `crash-reports` outranks `latest.log` written above. Both
  // files stay on disk for the following sends.
  write(mc_root_ / "server-a" / "crash-reports" / "crash-2026-12-14_10.00.00-client.txt",
        "---- Minecraft Crash Report ----\nDescription: Rendering overlay\n\n"
        "java.lang.NullPointerException: boom\n");
  // An empty page message is replaced by one that carries the report's Description line.
  payload = send(json{{"message", ""}});
  EXPECT_EQ(payload["crashFile"], "crash-2026-12-14_10.00.00-client.txt");
  EXPECT_TRUE(payload["crashText"].get<std::string>().starts_with("---- Minecraft"));
  EXPECT_TRUE(payload["message"].get<std::string>().find("Rendering overlay") != std::string::npos)
      << payload["message"];
  // The body also carries `crashReport` and `crashFileName`, equal to `crashText` and `crashFile`.
  EXPECT_EQ(payload["crashReport"], payload["crashText"]);
  EXPECT_EQ(payload["crashFileName"], payload["crashFile"]);

  payload = send(json{{"message", "Java не найдена"}});
  EXPECT_EQ(payload["message"], "Java не найдена") << "a specific message stays";
}

// A `gameDir` given by the page is searched as well, and it is echoed in the context.
TEST_F(CrashReportTest, GameFolderOfThePageIsSearchedToo) {
  const fs::path game = dir_ / "profile";
  write(game / "logs" / "latest.log", "game log");
  const json payload = send(json{{"gameDir", game.string()}});
  // The log is short, so the whole text is sent untrimmed.
  EXPECT_EQ(payload["crashText"], "game log");
  EXPECT_EQ(payload["context"]["gameDir"], game.string());
}

// Maps each site answer to the value returned to the page. A 2xx answer gives ok with the id, or
// null on an empty body. A refusal gives the site's error text, or a fixed message when the body
// is HTML, together with the status.
TEST_F(CrashReportTest, SiteAnswers) {
  struct Case {
    std::string name;
    fakes::ScriptedAnswer answer;
    json expected;
  };
  const std::vector<Case> cases = {
      {"accepted with id", {.body = R"({"id": 17})"}, {{"ok", true}, {"id", 17}}},
      {"accepted, empty body", {.body = ""}, {{"ok", true}, {"id", nullptr}}},
      {"refused with a text",
       {.status = 500, .body = R"({"error": "слишком часто"})"},
       {{"ok", false}, {"error", "слишком часто"}, {"status", 500}}},
      {"refused with HTML",
       {.status = 500, .body = "<html>", .content_type = "text/html"},
       {{"ok", false}, {"error", "Не удалось отправить отчёт"}, {"status", 500}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the answer for the next POST to the report path; the page members and last crash do not
    // matter here.
    site_.script("POST", kReportPath, c.answer);
    auto answer = build_crash_report(layout_, json::object(), std::nullopt);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.expected);
  }
  // With the fake stopped the upload cannot connect, and the call returns an error instead of an
  // ok:false value.
  site_.stop();
  EXPECT_FALSE(build_crash_report(layout_, json::object(), std::nullopt).has_value());
}

}  // namespace
}  // namespace veldoran::core
