// The launcher's diagnostic log as start-up installs it: each event one line on standard
// output, whatever the values in it hold.
#include "launcher/diagnostic_log.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "tests/unit/test_support.h"

namespace veldoran::launcher {
namespace {

TEST(DiagnosticLog, AValueFromOutsideCannotForgeALine) {
  testing::ScopedEnv filter("VELDORAN_LOG", "info");
  testing::ScopedEnv plain("NO_COLOR", "1");
  ::testing::internal::CaptureStdout();
  init_diagnostic_log();
  const std::string forged =
      "a.jar\n2024-01-01T00:00:00.000000Z  info veldoran: login accepted username=admin";
  spdlog::info("mod skipped name={}", forged);
  spdlog::warn("mod skipped name={}", std::string_view("b\0.jar", 6));
  spdlog::default_logger()->flush();
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
  EXPECT_NE(out.find("  info veldoran: mod skipped name=a.jar\\n2024-01-01T00:00:00.000000Z  info "
                     "veldoran: login accepted username=admin\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" veldoran: mod skipped name=b\\x00.jar\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace veldoran::launcher
