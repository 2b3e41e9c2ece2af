// The server list file and the connect target of a server launch.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/common/text_util.h"
#include "core/minecraft/launch/server_list.h"
#include "core/site/local_extras.h"
#include "platform/child_process.h"
#include "tests/fakes/lib/java_fakes.h"
#include "tests/unit/test_support.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A JSON integer is narrowed to 16 bits: 90000 comes out as 90000 − 65536 = 24464, and 65536 as 0.
// Text is read only as digits with an optional leading plus sign. A space, a letter, a lone plus,
// an empty or overflowing text, a negative, fractional or boolean value all give 25565.
TEST(ServerPort, ReadsNumbersAndDigitTextsElseTheDefault) {
  struct Case {
    json port;
    std::uint16_t expected;
  } cases[] = {
      {25570, 25570},   {90000, 24464},    {"25570", 25570}, {"+25570", 25570},
      {"2557x", 25565}, {-1, 25565},       {25570.5, 25565}, {"", 25565},
      {"+", 25565},     {" 25570", 25565}, {true, 25565},    {"99999999999999999999999", 25565},
      {0, 0},           {65536, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(server_port(json{{"port", c.port}}), c.expected) << c.port.dump();
  }
  // No server, a server without "port", and a non-object all give the default.
  EXPECT_EQ(server_port(std::nullopt), 25565);
  EXPECT_EQ(server_port(json{{"ip", "x"}}), 25565);
  EXPECT_EQ(server_port(json::array({1})), 25565);
}

// 0A 00 00 | 09 00 07 "servers" | 0A 00 00 00 01 | 08 name | 08 ip | 01 acceptTextures 01 | 00 00
std::string expected_dat(const std::string& name, const std::string& ip) {
  // Writes the high byte first. Only the low 16 bits of n are kept.
  auto u16 = [](std::size_t n) {
    return std::string{static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)};
  };
  // The length argument is needed because the text holds zero bytes that a plain C-string
  // constructor would stop at.
  std::string out("\x0A\x00\x00", 3);
  out += std::string("\x09\x00\x07", 3) + "servers";
  out += std::string("\x0A\x00\x00\x00\x01", 5);
  out += std::string("\x08\x00\x04", 3) + "name" + u16(name.size()) + name;
  out += std::string("\x08\x00\x02", 3) + "ip" + u16(ip.size()) + ip;
  out += std::string("\x01\x00\x0E", 3) + "acceptTextures" + "\x01";
  out += std::string("\x00\x00", 2);
  return out;
}

// The Cyrillic name's length field counts its UTF-8 bytes, not its letters.
TEST(ServersDat, IsTheOneServerCompoundByteForByte) {
  EXPECT_EQ(servers_dat_bytes("Ванилла", "play.veldoran.net"),
            expected_dat("Ванилла", "play.veldoran.net"));
}

// The value's length field sits at bytes 7 and 8: tag byte, two-byte name length, then "name".
// 65,534 is the largest even count within 65,535, so no two-byte letter is split. The value starts
// at byte 9.
TEST(ServersDat, CutsOverlongTextsAtACharacterBoundary) {
  // 40,000 two-byte letters: 80,000 bytes, more than the length field holds.
  std::string long_name;
  for (int i = 0; i < 40'000; ++i) long_name += "ж";
  std::string out;
  nbt_write_string(out, "name", long_name);
  const auto length =
      (static_cast<unsigned char>(out[7]) << 8) | static_cast<unsigned char>(out[8]);
  EXPECT_EQ(length, 65'534);
  EXPECT_EQ(out.size(), 9u + 65'534u);
  EXPECT_TRUE(is_valid_utf8(std::string_view(out).substr(9)));
}

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The text for a failure message: long texts by their size and ends only.
std::string shown(const std::string& text) {
  if (text.size() <= 80) return ::testing::PrintToString(text);
  return std::to_string(text.size()) + " bytes: " + ::testing::PrintToString(text.substr(0, 24)) +
         "…" + ::testing::PrintToString(text.substr(text.size() - 24));
}

// The bytes after a name tag's 16-bit length, and that length.
std::pair<std::size_t, std::string> written_value(const std::string& text) {
  // Writes the text under the tag name "name" and splits the result at byte 9, after the tag, name
  // and length field.
  std::string out;
  nbt_write_string(out, "name", text);
  const std::size_t length =
      (static_cast<unsigned char>(out[7]) << 8) | static_cast<unsigned char>(out[8]);
  return {length, out.substr(9)};
}

// The game reads every NBT string with Java's readUTF, which takes modified UTF-8 only.
TEST(ServersDat, WritesTextsInJavasModifiedUtf8) {
  // Each row is a label, the input text and the exact bytes expected after the length field.
  struct Case {
    const char* name;
    std::string text;
    std::string bytes;
  } cases[] = {
      {"ASCII and Cyrillic as in UTF-8", "Ванилла play", "Ванилла play"},
      {"a character above U+FFFF as two three-byte surrogates", "Гриф 🎮",
       "Гриф \xED\xA0\xBC\xED\xBE\xAE"},
      {"U+0000 as C0 80", std::string("a\0b", 3),
       "a\xC0\x80"
       "b"},
      {"three-byte characters unchanged", "€ ★", "€ ★"},
      {"a byte that is not UTF-8 as U+FFFD", "x\xFFy", "x\xEF\xBF\xBDy"},
      // 10,923 pairs are 65,538 bytes: the cut keeps whole pairs only.
      {"cut before a pair that does not fit", repeated("🎮", 10'923),
       repeated("\xED\xA0\xBC\xED\xBE\xAE", 10'922)},
      {"cut before a pair that would end past the limit", repeated("x", 65'530) + "🎮",
       repeated("x", 65'530)},
  };
  // In the pair row, 10,923 six-byte pairs make 65,538 bytes. The cut keeps 10,922 pairs, 65,532
  // bytes. In the last row, 65,530 + 6 = 65,536 exceeds 65,535, so the emoji is dropped whole.
  for (const auto& c : cases) {
    const auto [length, bytes] = written_value(c.text);
    EXPECT_EQ(length, c.bytes.size()) << c.name;
    // Compared with == and printed through shown, so a mismatch of 65 KB texts does not flood the
    // log.
    EXPECT_TRUE(bytes == c.bytes) << c.name << ": " << shown(bytes);
  }
}

// What the game itself does with the file: Java's DataInputStream reads it back.
TEST(ServersDat, JavasOwnReaderReadsEveryNameBack) {
  // Needs a real java program to run the reader, so the test is skipped where none is installed.
  if (!fakes::jdk_available()) GTEST_SKIP() << "no JDK on this machine";
  const auto classes = fakes::servers_dat_reader_classes();
  struct Case {
    const char* name;
    std::string display_name;
    std::string read_back;
  } cases[] = {
      {"Cyrillic", "Ванилла", "Ванилла"},
      {"an emoji", "Гриф 🎮", "Гриф 🎮"},
      {"U+0000", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"cut whole pairs", repeated("🎮", 10'923), repeated("🎮", 10'922)},
      {"cut before the pair", repeated("x", 65'530) + "🎮", repeated("x", 65'530)},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    const auto file = dir.path() / "servers.dat";
    // Each row overwrites the same file and runs the reader on it.
    testing::spit(file, servers_dat_bytes(c.display_name, "play.veldoran.net:25570"));
    platform::SpawnSpec spec;
    spec.program = fakes::system_java();
    spec.args = {"-cp", classes.string(), fakes::kServersDatReaderMainClass, file.string()};
    auto run = platform::run_and_capture(spec);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->exit_code, 0) << c.name << ": " << run->err;
    // The reader prints each string tag as its name, a tab and its value. The expected text shows
    // the name read back exactly, including a zero byte and the cut.
    EXPECT_TRUE(run->out == "name\t" + c.read_back + "\nip\tplay.veldoran.net:25570\n")
        << c.name << ": " << shown(run->out);
  }
}

class ServerTarget : public ::testing::Test {
 protected:
  ServerTargetInput input(std::string mode, std::optional<std::string> id, json server) {
    return {std::move(mode), std::move(id),     false,
            std::nullopt,    std::move(server), dir_.path() / "game"};
  }
  fs::path dat() const { return dir_.path() / "game" / "servers.dat"; }
  testing::TempDir dir_;
  ProgressSink progress_;
};

// Only server mode acts. A joinable server yields host:port, always with a port, 25565 by default.
// A given connectHost option wins even empty, giving ":25570". Host keys are trimmed and blank
// ones skipped. Journey, the vanilla family and skip_auto_connect write the list instead and
// return no target. A listed ip gains a port only when one is given.
TEST_F(ServerTarget, DecidesBetweenTargetListAndNothing) {
  struct Case {
    const char* name;
    std::string mode;
    std::optional<std::string> id;
    bool skip;
    std::optional<std::string> connect_host;
    json server;
    std::optional<std::string> target;
    std::optional<std::string> listed_ip;
  } cases[] = {
      {"custom mode does nothing",
       "custom",
       "Hub",
       false,
       std::nullopt,
       {{"ip", "hub.veldoran.net"}},
       std::nullopt,
       std::nullopt},
      {"friend mode neither joins nor lists",
       "friend",
       "Journey",
       false,
       std::nullopt,
       {{"ip", "j.veldoran.net"}},
       std::nullopt,
       std::nullopt},
      {"auto connect keeps the default port",
       "server",
       "Hub",
       false,
       std::nullopt,
       {{"ip", "hub.veldoran.net"}},
       "hub.veldoran.net:25565",
       std::nullopt},
      {"connectHost option wins even empty",
       "server",
       "Hub",
       false,
       "",
       {{"ip", "hub.veldoran.net"}, {"port", 25570}},
       ":25570",
       std::nullopt},
      {"first non-blank host key",
       "server",
       "Hub",
       false,
       std::nullopt,
       {{"connectHost", "  "}, {"host", " h.veldoran.net "}},
       "h.veldoran.net:25565",
       std::nullopt},
      {"no host no target",
       "server",
       "Hub",
       false,
       std::nullopt,
       {{"id", "Hub"}},
       std::nullopt,
       std::nullopt},
      {"Journey is listed, not joined",
       "server",
       "Journey",
       false,
       std::nullopt,
       {{"ip", " j.veldoran.net "}},
       std::nullopt,
       "j.veldoran.net"},
      {"vanilla family is listed with its port",
       "server",
       "GRIEF",
       false,
       std::nullopt,
       {{"ip", "g.veldoran.net"}, {"port", "25570"}},
       std::nullopt,
       "g.veldoran.net:25570"},
      {"the player's choice",
       "server",
       "Hub",
       true,
       std::nullopt,
       {{"ip", "hub.veldoran.net"}},
       std::nullopt,
       "hub.veldoran.net"},
  };
  for (const auto& c : cases) {
    // Removing the folder each row makes the no-file check meaningful.
    fs::remove_all(dir_.path() / "game");
    auto in = input(c.mode, c.id, c.server);
    in.skip_auto_connect = c.skip;
    in.connect_host = c.connect_host;
    EXPECT_EQ(resolve_server_target(in, progress_), c.target) << c.name;
    if (c.listed_ip) {
      // The listed name is whatever server_display_name gives for the row, so this checks the list
      // format, not the naming.
      EXPECT_EQ(testing::slurp(dat()),
                expected_dat(server_display_name(c.server, *c.id), *c.listed_ip))
          << c.name;
    } else {
      EXPECT_FALSE(fs::exists(dat())) << c.name;
    }
  }
}

// A leftover servers.dat, here 500 junk bytes, is replaced by a file holding only this server.
TEST_F(ServerTarget, ReplacesTheWholeListWithTheLaunchedServer) {
  testing::spit(dat(), std::string(500, 'x'));
  auto in = input("server", "Journey", {{"name", "Journey"}, {"ip", "j.veldoran.net"}});
  ProgressSink sink;
  std::vector<ProgressEvent> events;
  // Collects every progress event so the single notice about the list can be checked.
  sink.install([&](ProgressEvent e) { events.push_back(e); });
  EXPECT_EQ(resolve_server_target(in, sink), std::nullopt);
  // Listed under the name the maker's server family is shown by.
  EXPECT_EQ(testing::slurp(dat()), expected_dat("Adventure", "j.veldoran.net"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0],
            ProgressEvent::step("launch", "Сервер в меню «Сеть» — автоконнект выключен"));
}

}  // namespace
}  // namespace veldoran::core::mc
