// The game process for real: a tiny Java client started by argv as the game, its output on
// "launch-log", the exit watch's closing report, the running-game check.
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/common/sinks.h"
#include "core/minecraft/launch/game_process.h"
#include "core/minecraft/launch/launch_command.h"
#include "core/minecraft/launch/running_game.h"
#include "core/minecraft/version_json.h"
#include "launcher/command.h"
#include "launcher/commands/game_commands.h"
#include "platform/child_process.h"
#include "tests/fakes/lib/java_fakes.h"
#include "tests/unit/dispatch_test_support.h"
#include "tests/unit/mc_game_test_support.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::PageRecorder;

fs::path real_java() {
  return fs::canonical(fakes::system_java());
}

WatchOptions quick_watch(std::atomic<int>* gone = nullptr) {
  WatchOptions options;
  options.crash_wait = 3000ms;
  options.crash_poll = 50ms;
  options.on_game_gone = [gone] {
    if (gone) ++*gone;
  };
  return options;
}

GameStart fake_game(const fs::path& root, const std::string& mode) {
  GameStart start;
  start.java = real_java();
  start.mc_root = root;
  start.game_dir = root / "profiles" / "tessark";
  fs::create_directories(start.game_dir);
  start.args = {"-Xmx64m",
                "-cp",
                fakes::fake_game_classes().string(),
                fakes::kFakeGameMainClass,
                "--username",
                "Steve",
                "--fakeMode",
                mode};
  start.version_id = "1.20.1";
  start.modpack_id = "adventure";
  start.username = "Steve";
  start.server_id = "tessark";
  start.server_name = "Tessark";
  start.java_major = 17;
  return start;
}

TEST(GameEnvironment, JavaHomeAndPath) {
  EXPECT_EQ(java_home_for("/opt/jdk-17/bin/java"), "/opt/jdk-17");
  EXPECT_EQ(java_home_for("/opt/jdk-17/BIN/java"), "/opt/jdk-17");
  EXPECT_EQ(java_home_for("/opt/jre/java"), "/opt/jre");
  auto env = game_environment("/opt/jdk-17/bin/java", "/usr/bin:/bin");
  ASSERT_EQ(env.size(), 2u);
  EXPECT_EQ(env[0], (std::pair<std::string, std::string>{"JAVA_HOME", "/opt/jdk-17"}));
  EXPECT_EQ(env[1], (std::pair<std::string, std::string>{"PATH", "/opt/jdk-17/bin:/usr/bin:/bin"}));
  EXPECT_EQ(game_environment("/opt/jre/java", std::nullopt)[1].second, "/opt/jre/bin:");
}

TEST(GameEnvironment, GameGetsAUtf8CharacterSetWhenTheLocaleHasNone) {
  using Var = std::optional<std::pair<std::string, std::string>>;
  using Text = std::optional<std::string>;
  const Var ctype = std::pair<std::string, std::string>{"LC_CTYPE", "C.UTF-8"};
  const Var all = std::pair<std::string, std::string>{"LC_ALL", "C.UTF-8"};
  struct Case {
    Text lc_all, lc_ctype, lang;
    Var expected;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, ctype},
      {std::nullopt, std::nullopt, "ru_RU.UTF-8", std::nullopt},
      {std::nullopt, std::nullopt, "en_US.utf8", std::nullopt},
      {std::nullopt, std::nullopt, "C", ctype},
      {std::nullopt, "POSIX", "ru_RU.UTF-8", ctype},
      {std::nullopt, "C.UTF-8", "C", std::nullopt},
      {"", "", "de_DE.UTF-8", std::nullopt},
      {"C", std::nullopt, "ru_RU.UTF-8", all},
      {"ru_RU.UTF-8", "C", "C", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_locale_variable(c.lc_all, c.lc_ctype, c.lang), c.expected)
        << c.lc_all.value_or("-") << " " << c.lc_ctype.value_or("-") << " " << c.lang.value_or("-");
  }
}

// Writes `bytes` into a pipe and reads it back through the game's output reader.
std::vector<std::string> read_through_pipe(const std::string& bytes, LogTail& tail) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    std::size_t off = 0;
    while (off < bytes.size()) {
      auto n = ::write(fds[1], bytes.data() + off, bytes.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  LogLineSink sink;
  std::vector<std::string> got;
  sink.install([&](std::string line) { got.push_back(std::move(line)); });
  read_game_output(platform::UniqueFd(fds[0]), tail, sink);
  writer.join();
  return got;
}

TEST(GameOutput, LinesCrLfBadBytesAndTheEightyLineTail) {
  LogTail tail;
  auto got = read_through_pipe("one\r\ntwo\n\xff\xfe bad\nтри\nlast without newline", tail);
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "три", "last without newline"}));

  LogTail big;
  std::string many;
  for (int i = 1; i <= 500; ++i) many += "line " + std::to_string(i) + "\n";
  auto all = read_through_pipe(many, big);
  EXPECT_EQ(all.size(), 500u);
  auto kept = big.lines();
  ASSERT_EQ(kept.size(), 80u);
  EXPECT_EQ(kept.front(), "line 421");
  EXPECT_EQ(kept.back(), "line 500");
}

TEST(GameOutput, LongLinesAreCutAtACharacterBoundaryAndTheirRestDropped) {
  const std::string ascii_limit(kMaxLogLineBytes, 'a');
  // One byte before two-byte letters puts the limit inside the last letter that would fit.
  std::string cyrillic = "x";
  for (std::size_t i = 0; i < 16 * 1024 * 1024; ++i) cyrillic += "я";
  const std::string cyrillic_cut = cyrillic.substr(0, kMaxLogLineBytes - 1);
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {ascii_limit + "\nnext\n", {ascii_limit, "next"}},
      {ascii_limit + "b\r\nnext", {ascii_limit, "next"}},
      {cyrillic + "\nnext\n", {cyrillic_cut, "next"}},
      {cyrillic, {cyrillic_cut}},
  };
  for (const auto& c : cases) {
    LogTail tail;
    const auto start = std::chrono::steady_clock::now();
    auto got = read_through_pipe(c.bytes, tail);
    // 32 MB without a break: each read costs its own bytes, not the whole line so far.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.bytes.size();
    // Sizes first: a failure must not print megabytes.
    auto sizes = [](const std::vector<std::string>& lines) {
      std::vector<std::size_t> out;
      for (const auto& line : lines) out.push_back(line.size());
      return out;
    };
    EXPECT_EQ(sizes(got), sizes(c.lines)) << c.bytes.size();
    EXPECT_TRUE(got == c.lines) << c.bytes.size();
    EXPECT_TRUE(tail.lines() == c.lines) << c.bytes.size();
  }
}

TEST(ChildProcess, ZombieCountsAsGoneUntilReapedAndSignalsRead128Plus) {
  platform::SpawnSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "exit 7"};
  spec.capture_output = false;
  auto child = platform::spawn_child(spec);
  ASSERT_TRUE(child);
  auto pid = child->process.pid();
  // Ended but not reaped: a zombie, which counts as not running.
  for (int i = 0; i < 200 && platform::process_is_alive(pid); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(platform::process_is_alive(pid));
  EXPECT_EQ(child->process.wait(), 7);
  EXPECT_EQ(child->process.wait(), std::nullopt);

  spec.args = {"-c", "kill -KILL $$"};
  auto killed = platform::spawn_child(spec);
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->process.wait(), 137);

  spec.program = "/nonexistent/java";
  auto missing = platform::spawn_child(spec);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST(GameLaunch, CleanRunStreamsLinesInOrderAndReportsTheClose) {
  testing::TempDir dir;
  PageRecorder page;
  std::atomic<int> gone{0};
  auto start = fake_game(dir.path(), "lines 30");
  auto pid = start_game(start, quick_watch(&gone));
  ASSERT_TRUE(pid) << pid.error().display();
  EXPECT_EQ(running_game().pid, *pid);

  auto closed = page.wait_closed();
  ASSERT_TRUE(closed);
  auto lines = page.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "[veldoran] using Java 17 at " + real_java().string());
  auto numbered = testing::lines_with_prefix(lines, "line ");
  ASSERT_EQ(numbered.size(), 30u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(numbered[i], "line " + std::to_string(i + 1));
  // The client saw the launcher's set-up: its folder, its arguments and its Java home.
  auto contains_line = [&](const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  };
  EXPECT_TRUE(contains_line("[fake] cwd = " + fs::canonical(start.game_dir).string()));
  EXPECT_TRUE(contains_line("[fake] arg 1 = Steve"));
  EXPECT_TRUE(
      contains_line("[fake] java home = " + real_java().parent_path().parent_path().string()));
  EXPECT_TRUE(
      testing::lines_with_prefix(lines, "[fake] path = " + real_java().parent_path().string() + ":")
          .size() == 1);

  EXPECT_EQ((*closed)["code"], 0);
  EXPECT_EQ((*closed)["exitCode"], 0);
  EXPECT_EQ((*closed)["pid"], *pid);
  EXPECT_EQ((*closed)["message"], "");
  EXPECT_EQ((*closed)["serverName"], "Tessark");
  EXPECT_EQ((*closed)["javaMajor"], 17);
  EXPECT_TRUE((*closed)["crashFile"].is_null());
  EXPECT_TRUE((*closed)["logTail"].get<std::string>().starts_with("[veldoran] using Java 17"));
  EXPECT_EQ(gone.load(), 1);
  EXPECT_FALSE(running_game().present);
  EXPECT_FALSE(check_game_running());
}

TEST(GameLaunch, CrashWithCrashReport) {
  testing::TempDir dir;
  PageRecorder page;
  auto before = last_crash();
  auto pid = start_game(fake_game(dir.path(), "crash"), quick_watch());
  ASSERT_TRUE(pid);
  auto closed = page.wait_closed();
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["code"], 1);
  EXPECT_EQ((*closed)["crashFile"], "crash-2026-12-14_13.00.00-client.txt");
  EXPECT_EQ((*closed)["crashSummary"],
            "Rendering overlay — java.lang.IllegalStateException: boom — блок minecraft:stone @ "
            "1,64,2");
  // The error line of the output is a message of its own, so the summary does not replace it.
  EXPECT_EQ((*closed)["message"],
            "Exception in thread \"main\" java.lang.IllegalStateException: boom (код 1)");
  auto stored = last_crash();
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["pid"], *pid);
}

TEST(GameLaunch, CrashReportWrittenAfterTheExitReplacesTheGenericMessage) {
  testing::TempDir dir;
  PageRecorder page;
  auto pid = start_game(fake_game(dir.path(), "late-crash"), quick_watch());
  ASSERT_TRUE(pid);
  auto closed = page.wait_closed();
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["crashFile"], "crash-late-client.txt");
  EXPECT_EQ((*closed)["message"], "Late trouble — java.lang.RuntimeException: late (код 1)");
}

TEST(GameLaunch, RunningWhileAliveAndAKillBySignalReadsAsMemory) {
  testing::TempDir dir;
  PageRecorder page;
  auto watch = quick_watch();
  watch.crash_wait = 300ms;
  auto pid = start_game(fake_game(dir.path(), "wait"), watch);
  ASSERT_TRUE(pid);
  bool waiting = false;
  for (int i = 0; i < 400 && !waiting; ++i) {
    waiting = !testing::lines_with_prefix(page.lines(), "[fake] waiting").empty();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(check_game_running());
  EXPECT_EQ(testing::is_game_running_answer(), true);
  ASSERT_EQ(::kill(static_cast<pid_t>(*pid), SIGKILL), 0);
  auto closed = page.wait_closed();
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["code"], 137);
  EXPECT_EQ((*closed)["message"],
            "Не хватило оперативной памяти (Out of Memory). Увеличьте RAM в настройках лаунчера "
            "(для Adventure лучше 6–8 ГБ) и закройте лишние программы.");
  EXPECT_FALSE(check_game_running());
  EXPECT_EQ(testing::is_game_running_answer(), false);
  EXPECT_EQ((*last_crash())["code"], 137);
}

TEST(GameLaunch, AMissingJavaFailsWithItsIoTextAndLeavesTheSlotAlone) {
  testing::TempDir dir;
  clear_running_game();
  auto start = fake_game(dir.path(), "exit 0");
  start.java = dir.path() / "no-java" / "bin" / "java";
  auto pid = start_game(start, quick_watch());
  ASSERT_FALSE(pid);
  EXPECT_EQ(pid.error().kind(), CoreError::Kind::Io);
  EXPECT_FALSE(running_game().present);
}

TEST(GameLaunch, InstalledVersionStartsWithItsClasspathLibraryPathAndFolder) {
  testing::TempDir dir;
  PageRecorder page;
  auto root = dir.path() / "mc";
  nlohmann::json version = {
      {"id", "fake-1.20.1"},
      {"type", "release"},
      {"mainClass", fakes::kFakeGameMainClass},
      {"assetIndex", {{"id", "5"}}},
      {"libraries",
       {{{"name", "org.example:helper:1.0"},
         {"downloads",
          {{"artifact",
            {{"path", "org/example/helper/1.0/helper-1.0.jar"},
             {"url",
              "https://libraries.minecraft.net/org/example/helper/1.0/helper-1.0.jar"}}}}}}}},
      {"arguments",
       {{"jvm", {"-Djava.library.path=${natives_directory}", "-cp", "${classpath}"}},
        {"game",
         {"--username", "${auth_player_name}", "--gameDir", "${game_directory}", "--accessToken",
          "${auth_access_token}"}}}},
  };
  fs::create_directories(version_dir(root, "fake-1.20.1"));
  std::ofstream(version_json_path(root, "fake-1.20.1")) << version.dump();
  fs::copy_file(fakes::fake_game_jar(), version_jar_path(root, "fake-1.20.1"));
  auto helper = libraries_dir(root) / "org/example/helper/1.0/helper-1.0.jar";
  fs::create_directories(helper.parent_path());
  fs::copy_file(fakes::fake_game_jar(), helper);

  auto game_dir = root / "profiles" / "tessark";
  fs::create_directories(game_dir);
  std::ofstream(game_dir / "fake-mode.txt") << "exit 0\n";
  LaunchCommandInput input{
      root,     "fake-1.20.1", 1, {"${auth_access_token}", "uuid", "secret-token", "legacy"},
      game_dir, std::nullopt,  {}};
  auto args = build_launch_command(input);
  ASSERT_TRUE(args) << args.error().display();

  GameStart start = fake_game(dir.path(), "exit 0");
  start.mc_root = root;
  start.game_dir = game_dir;
  start.args = *args;
  auto pid = start_game(start, quick_watch());
  ASSERT_TRUE(pid) << pid.error().display();
  auto closed = page.wait_closed();
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["code"], 0);
  auto lines = page.lines();
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("[fake] cwd = " + fs::canonical(game_dir).string()));
  EXPECT_TRUE(has("[fake] classpath = " + helper.string() + ":" +
                  version_jar_path(root, "fake-1.20.1").string()));
  EXPECT_TRUE(has("[fake] library path = " + natives_dir(root, "fake-1.20.1").string()));
  EXPECT_TRUE(has("[fake] mode = exit 0"));
  // A nickname that looks like a placeholder reaches the game as it is, never as the token.
  auto name = std::find(lines.begin(), lines.end(), "[fake] arg 0 = --username");
  ASSERT_NE(name, lines.end());
  EXPECT_EQ(*(name + 1), "[fake] arg 1 = ${auth_access_token}");
}

}  // namespace
}  // namespace veldoran::core::mc
