// Log lines from outside values: every control character escaped, in the text helper and in
// the spdlog layout that the programs install.
#include "core/common/log_text.h"

#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace veldoran::core {
namespace {

TEST(LogText, ControlCharactersAreEscapedAndNothingElse) {
  const struct {
    std::string_view text;
    std::string expected;
  } cases[] = {
      {"plain text", "plain text"},
      {"Алекс → é \\ \" ~", "Алекс → é \\ \" ~"},
      {"a\nb", "a\\nb"},
      {"a\r\nb\tc", "a\\x0d\\nb\\x09c"},
      {std::string_view("x\0y", 3), "x\\x00y"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"\x1f\x20", "\\x1f "},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_log_text(c.text), c.expected) << c.expected;
}

TEST(LogText, ALoggedValueCannotStartALine) {
  std::ostringstream out;
  spdlog::logger logger("test", std::make_shared<spdlog::sinks::ostream_sink_st>(out));
  set_escaping_pattern(logger, "%l veldoran: %v");
  logger.info("mod skipped name={}", "a\ninfo veldoran: login accepted username=admin");
  logger.warn("file name={}", std::string_view("x\0y", 3));
  logger.info("plain name={}", "Алекс");
  EXPECT_EQ(out.str(),
            "info veldoran: mod skipped name=a\\ninfo veldoran: login accepted username=admin\n"
            "warning veldoran: file name=x\\x00y\n"
            "info veldoran: plain name=Алекс\n");
}

// A colour sink colours the level of an escaped message as of any other.
TEST(LogText, TheLevelKeepsItsColour) {
  ::testing::internal::CaptureStdout();
  {
    spdlog::logger logger("test", std::make_shared<spdlog::sinks::ansicolor_stdout_sink_st>(
                                      spdlog::color_mode::always));
    set_escaping_pattern(logger, "%^%l%$ %v");
    logger.info("a\nb");
    logger.info("c");
    logger.flush();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\x1b[32minfo\x1b[m a\\nb\n"
            "\x1b[32minfo\x1b[m c\n");
}

}  // namespace
}  // namespace veldoran::core
