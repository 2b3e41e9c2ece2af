// The start-up boxes a player sees when the window cannot be built must send a Linux player
// to the WebKitGTK package and the project's page, never to the Windows runtime's download.
#include "launcher/runtime_help.h"

#include <gtest/gtest.h>

#include <string>

namespace veldoran::launcher {
namespace {

struct BoxCase {
  const char* name;
  std::string text;
};

TEST(RuntimeHelp, BothBoxesNameThePackageAndTheProjectPageOnly) {
  const BoxCase cases[] = {
      {"missing runtime", missing_runtime_text()},
      {"build failed", build_failed_text("no display", "/home/p/.config/x/startup.log")},
  };
  for (const auto& c : cases) {
    EXPECT_NE(c.text.find("libwebkit2gtk-4.1-0"), std::string::npos) << c.name;
    EXPECT_NE(c.text.find("https://veldoran.net"), std::string::npos) << c.name;
    for (const char* foreign : {"microsoft", "Microsoft", "WebView2", "Edge"}) {
      EXPECT_EQ(c.text.find(foreign), std::string::npos) << c.name << " mentions " << foreign;
    }
  }
  EXPECT_EQ(std::string(kMissingRuntimeCaption).find("WebView2"), std::string::npos);
}

TEST(RuntimeHelp, BuildFailureKeepsTheErrorFirstAndTheLogLast) {
  const std::string text = build_failed_text("Failed to open display", "/tmp/d/startup.log");
  EXPECT_EQ(text.rfind("Failed to open display\n\n", 0), 0u);
  EXPECT_TRUE(text.ends_with("\n\nЛог:\n/tmp/d/startup.log"));
}

}  // namespace
}  // namespace veldoran::launcher
