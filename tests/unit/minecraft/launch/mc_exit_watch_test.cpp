// Crash classification of a finished game: the message table, error-line picking, crash
// reports and the closing report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/common/text_util.h"
#include "core/minecraft/launch/crash_report.h"
#include "core/minecraft/launch/exit_message.h"
#include "core/minecraft/launch/exit_watch.h"
#include "platform/child_process.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;

const std::string kMemory =
    "Не хватило оперативной памяти (Out of Memory). Увеличьте RAM в настройках лаунчера (для "
    "Adventure лучше 6–8 ГБ) и закройте лишние программы.";
const std::string kMods =
    "Конфликт или несовместимость модов. Удалите папку профиля Adventure в Minecraft и "
    "запустите снова (лаунчер скачает моды заново).";
const std::string kJvm =
    "Не удалось запустить Java. Проверьте антивирус/права и попробуйте переустановить лаунчер.";

std::string failure_text(int code) {
  return "Игра закрылась сразу после запуска (код " + std::to_string(code) +
         "). Для Adventure: обновите лаунчер, удалите в профиле Minecraft файл "
         "mods/SimpleCustomEarlyLoading-*.jar и папку config (или весь профиль Adventure), "
         "затем запустите снова. Если снова упадёт — отправьте отчёт из лаунчера.";
}

struct MessageCase {
  const char* name;
  int code;
  std::string tail;
  std::string expected;
};

TEST(ExitMessage, RuleTable) {
  const MessageCase cases[] = {
      {"killed by the OOM killer", 137, "[main/INFO] Loading", kMemory},
      {"clean exit mentioning heap", 0, "java.lang.OutOfMemoryError: Java heap space", kMemory},
      {"memory wins over mods", 1, "OutOfMemory\nModResolutionException: x", kMemory},
      {"mods", 1, "Incompatible mods found!", kMods},
      {"lwjgl", 1, "java.lang.NoClassDefFoundError: org/lwjgl/system/Library",
       "Не собрался classpath Minecraft (нет LWJGL). Обновите лаунчер, удалите папки "
       "versions/neoforge-* и versions/1.21.1 в Minecraft и запустите Adventure снова."},
      {"main class", 1, "Error: Could not find or load main class x.Y", kJvm},
      {"plain failure", 1, "[main/INFO] nothing odd", failure_text(1)},
      {"error line", 255, "ok\nFATAL: something broke\n\tat a.b(C.java)",
       "FATAL: something broke (код 255)"},
      {"no exit code with error", -1, "Caused by: java.io.IOException: x",
       "Caused by: java.io.IOException: x (код выхода недоступен)"},
      {"no exit code", -1, "",
       "Игра закрылась сразу (код выхода недоступен). Для Tessark: проверьте вход в аккаунт, "
       "антивирус (добавьте лаунчер в исключения) и Java; отправьте отчёт из лаунчера с логом."},
      {"clean", 0, "Stopping!", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exit_message(c.code, c.tail), c.expected) << c.name;
  }
}

TEST(ExitMessage, LongErrorLineIsCutAtACharacterBoundary) {
  std::string line = "Exception: ";
  while (line.size() < 300) line += "ж";
  auto message = exit_message(1, line);
  ASSERT_TRUE(message.ends_with("… (код 1)"));
  auto cut = message.substr(0, message.size() - std::string("… (код 1)").size());
  EXPECT_LE(cut.size(), 220u);
  EXPECT_GE(cut.size(), 219u);
  EXPECT_TRUE(is_valid_utf8(cut));
  EXPECT_TRUE(line.starts_with(cut));
}

TEST(ExitMessage, ScanLogErrors) {
  EXPECT_EQ(scan_log_errors("a\nError: first\n  at x.y(Z)\nERROR_NOTIFIER exception\nnormal"),
            "Error: first");
  EXPECT_EQ(scan_log_errors("Description: Ticking entity\njava.lang.Exception: boom"),
            "java.lang.Exception: boom");
  EXPECT_EQ(scan_log_errors("Description: Ticking entity\nnext line"), "Ticking entity");
  EXPECT_EQ(scan_log_errors("Description:   \nx"), std::nullopt);
  EXPECT_EQ(scan_log_errors("all fine\n\n"), std::nullopt);
  EXPECT_FALSE(is_error_line("   at net.minecraft.Foo.bar(Foo.java:1) Exception"));
  EXPECT_TRUE(is_error_line("  EarlyWindow failed"));
}

TEST(ExitMessage, GenericMessages) {
  EXPECT_TRUE(is_generic_exit_message("  "));
  EXPECT_TRUE(is_generic_exit_message("at a.b.C(D.java)"));
  EXPECT_FALSE(is_generic_exit_message("at a.b.C(D.java) Exception"));
  // A frame with an exception in it still counts as generic when it carries one of the
  // launcher's own generic phrases.
  EXPECT_TRUE(is_generic_exit_message("at a.b.C(D.java) Exception: игра закрылась сразу"));
  EXPECT_TRUE(is_generic_exit_message(failure_text(1)));
  EXPECT_FALSE(is_generic_exit_message(kMemory));
}

TEST(TextUtil, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"\xd0\x9f\xd1\x80\xd0\xb8", "\xd0\x9f\xd1\x80\xd0\xb8"},  // Cyrillic stays
      {"a\xff"
       "b",
       "a\uFFFD"
       "b"},
      {"cut \xd0", "cut \uFFFD"},  // a character cut at the end
      {"\xe2\x82"
       "x",
       "\uFFFD"
       "x"},                                   // one mark for a broken start
      {"\xc0\xaf", "\uFFFD\uFFFD"},            // overlong: each byte on its own
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"line\r\n\xfe\n", "line\r\n\uFFFD\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.expected) << c.bytes;
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.bytes)));
  }
}

TEST(CrashReport, Summary) {
  std::string report =
      "---- Minecraft Crash Report ----\n"
      "Description: Rendering overlay\n\n"
      "java.lang.NullPointerException: Cannot invoke\n"
      "\tat x.y(Z.java)\n"
      "Description: later one\n"
      "Block: Block{minecraft:stone}\n"
      "Block location: World: (1,64,2), Section: (at 1,0,2)\n";
  EXPECT_EQ(parse_crash_report(report),
            "Rendering overlay — java.lang.NullPointerException: Cannot invoke — блок "
            "minecraft:stone @ 1,64,2");
  EXPECT_EQ(parse_crash_report("Block: Block{minecraft:dirt}"), "блок minecraft:dirt");
  EXPECT_EQ(parse_crash_report("   \n "), std::nullopt);
  EXPECT_EQ(parse_crash_report("nothing to see"), std::nullopt);

  std::string long_description = "Description: ";
  for (int i = 0; i < 300; ++i) long_description += "ю";
  auto summary = parse_crash_report(long_description);
  ASSERT_TRUE(summary);
  EXPECT_TRUE(summary->ends_with("…"));
  EXPECT_LE(summary->size(), 397u + std::string("…").size());
  EXPECT_TRUE(is_valid_utf8(*summary));
}

void write_file(const fs::path& path, const std::string& text, fs::file_time_type time) {
  testing::spit(path, text);
  fs::last_write_time(path, time);
}

TEST(CrashReport, NewestWinsAndTiesFollowTheFolderAndNameOrder) {
  testing::TempDir dir;
  auto root = dir.path() / "mc";
  auto game = root / "profiles" / "tessark";
  auto t0 = fs::file_time_type::clock::now() - std::chrono::hours(1);

  EXPECT_EQ(find_latest_crash_report(game, root), std::nullopt);
  write_file(root / "crash-reports" / "b.txt", "x", t0);
  write_file(root / "crash-reports" / "a.txt", "x", t0);
  write_file(root / "crash-reports" / "z.log", "x", t0 + std::chrono::minutes(5));
  EXPECT_EQ(find_latest_crash_report(game, root), root / "crash-reports" / "a.txt");

  // The game folder is looked at first, so it wins a tie.
  write_file(game / "crash-reports" / "c.txt", "x", t0);
  EXPECT_EQ(find_latest_crash_report(game, root), game / "crash-reports" / "c.txt");
  EXPECT_EQ(find_latest_crash_report(std::nullopt, root), root / "crash-reports" / "a.txt");

  // Entries directly under the root with their own crash reports count too.
  write_file(root / "old-instance" / "crash-reports" / "d.txt", "x", t0 + std::chrono::minutes(1));
  EXPECT_EQ(find_latest_crash_report(game, root),
            root / "old-instance" / "crash-reports" / "d.txt");
}

TEST(CrashReport, ReportsFromBeforeTheRunAreNotCandidates) {
  testing::TempDir dir;
  auto root = dir.path() / "mc";
  auto game = root / "profiles" / "tessark";
  auto started = fs::file_time_type::clock::now() - std::chrono::minutes(10);
  write_file(game / "crash-reports" / "old.txt", "x", started - std::chrono::hours(24));
  write_file(root / "crash-reports" / "older.txt", "x", started - std::chrono::hours(48));
  EXPECT_EQ(find_latest_crash_report(game, root, started), std::nullopt);
  // Without a start every report counts, as before.
  EXPECT_EQ(find_latest_crash_report(game, root), game / "crash-reports" / "old.txt");

  write_file(root / "crash-reports" / "new.txt", "x", started + std::chrono::seconds(30));
  EXPECT_EQ(find_latest_crash_report(game, root, started), root / "crash-reports" / "new.txt");
  write_file(game / "crash-reports" / "at-start.txt", "x", started);
  write_file(root / "crash-reports" / "new.txt", "x", started);
  EXPECT_EQ(find_latest_crash_report(game, root, started), game / "crash-reports" / "at-start.txt");
}

// A FIFO posing as the newest report: reading it would wait for a writer that never comes.
struct FifoReport {
  fs::path path;
  explicit FifoReport(const fs::path& at) : path(at) {
    fs::create_directories(at.parent_path());
    EXPECT_EQ(::mkfifo(at.c_str(), 0600), 0);
    fs::last_write_time(at, fs::file_time_type::clock::now() + std::chrono::hours(1));
  }
  // Lets a reader stuck on the FIFO go on, so that a failing test still ends.
  void release() const {
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
};

// Runs `work` and reports whether it ended within `bound`; `unblock` runs when it did not.
template <typename Work, typename Unblock>
bool ends_within(std::chrono::milliseconds bound, Work work, Unblock unblock) {
  auto done = std::async(std::launch::async, std::move(work));
  if (done.wait_for(bound) == std::future_status::ready) return true;
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) unblock();
  return false;
}

TEST(CrashReport, OnlyRegularFilesAreReadAndOnlyTheirHead) {
  testing::TempDir dir;
  auto reports = dir.path() / "crash-reports";
  write_file(reports / "real.txt", "Description: Ticking entity", fs::file_time_type::clock::now());
  FifoReport fifo(reports / "newest.txt");
  fs::create_directories(reports / "folder.txt");
  fs::last_write_time(reports / "folder.txt",
                      fs::file_time_type::clock::now() + std::chrono::hours(2));
  fs::create_symlink("/dev/zero", reports / "zero.txt");
  EXPECT_EQ(find_latest_crash_report(std::nullopt, dir.path()), reports / "real.txt");

  for (const auto& name : {"newest.txt", "folder.txt", "zero.txt", "missing.txt"}) {
    std::optional<std::string> text = "unset";
    EXPECT_TRUE(ends_within(
        std::chrono::seconds(2), [&] { text = read_crash_report(reports / name); },
        [&] { fifo.release(); }))
        << name;
    EXPECT_EQ(text, std::nullopt) << name;
  }
  EXPECT_EQ(read_crash_report(reports / "real.txt"), "Description: Ticking entity");

  std::string big = "Description: Out of memory\n" + std::string(3 * kMaxCrashReportBytes, 'x');
  testing::spit(reports / "big.txt", big);
  auto head = read_crash_report(reports / "big.txt");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->size(), kMaxCrashReportBytes);
  EXPECT_EQ(parse_crash_report(*head), "Out of memory");
}

TEST(CrashReport, AFifoAmongTheReportsDoesNotHoldTheExitWatch) {
  testing::TempDir dir;
  auto root = dir.path() / "mc";
  auto game = root / "profiles" / "tessark";
  FifoReport fifo(game / "crash-reports" / "crash-fifo.txt");
  auto child = platform::spawn_child({.program = "/bin/sh", .args = {"-c", "exit 1"}});
  ASSERT_TRUE(child);

  WatchContext context;
  context.game_dir = game;
  context.mc_root = root;
  context.pid = static_cast<std::uint32_t>(child->process.pid());
  context.closed_sink = std::make_shared<ClosedSink>();
  std::optional<nlohmann::ordered_json> closed;
  context.closed_sink->install([&](nlohmann::ordered_json event) { closed = std::move(event); });
  WatchOptions options;
  options.settle = std::chrono::milliseconds(10);
  options.crash_wait = std::chrono::milliseconds(300);
  options.crash_poll = std::chrono::milliseconds(50);

  EXPECT_TRUE(ends_within(
      std::chrono::seconds(5),
      [&] { watch_game_exit(std::move(child->process), context, options); },
      [&] {
        fifo.release();
        // The old reader opens the FIFO again on its next round: a plain file ends that.
        std::error_code ec;
        fs::remove(fifo.path, ec);
      }));
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["code"], 1);
  EXPECT_TRUE((*closed)["crashFile"].is_null());
}

TEST(ClosedEvent, KeysInOrderAndTailCutToCharacterBoundary) {
  WatchContext context;
  context.game_dir = "/games/profiles/tessark";
  context.mc_root = "/games";
  context.version_id = "1.20.1";
  context.modpack_id = "";
  context.username = "Steve";
  context.java_path = "/java/bin/java";
  context.server_id = "tessark";
  context.pid = 1234;
  context.java_major = 17;

  std::string tail;
  while (tail.size() < 20'000) tail += "я";
  tail = "x" + tail;  // odd offset: the last 12,000 bytes start inside a character
  auto event = build_closed_event(context, 0, "", std::nullopt, std::nullopt, tail);
  std::vector<std::string> keys;
  for (auto& [key, value] : event.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "pid", "code", "exitCode", "version", "mcVersion",
                                            "modpackId", "serverId", "serverName", "username",
                                            "gameDir", "mcRoot", "javaPath", "javaMajor", "message",
                                            "crashFile", "crashSummary", "logTail"}));
  EXPECT_EQ(event["serverId"], "tessark");
  EXPECT_TRUE(event["serverName"].is_null());
  EXPECT_TRUE(event["crashFile"].is_null());
  auto cut = event["logTail"].get<std::string>();
  EXPECT_LE(cut.size(), 12'000u);
  EXPECT_GE(cut.size(), 11'999u);
  EXPECT_TRUE(is_valid_utf8(cut));
}

}  // namespace
}  // namespace veldoran::core::mc
