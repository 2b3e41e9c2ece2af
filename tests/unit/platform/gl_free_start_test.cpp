// Start-up without the GL driver: the switches keep the user's own values, and GTK's start-up
// through the shell neither loads the GL driver nor leaves its switch to the programs that the
// launcher starts later.
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/gui/gtk_shell.h"
#include "tests/unit/private_x_server.h"
#include "tests/unit/test_support.h"

namespace veldoran::platform {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

bool mapped(std::string_view library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(library) != std::string::npos) return true;
  }
  return false;
}

TEST(GlFreeStart, SetsEachSwitchOnlyWhereTheUserHasNone) {
  struct Case {
    std::optional<std::string> user_gl, user_dmabuf;
    std::string gl, dmabuf;
    bool gl_taken_back;
  };
  for (const Case& c : {
           Case{std::nullopt, std::nullopt, "disable", "1", true},
           Case{"gles", "0", "gles", "0", false},
           Case{"", std::nullopt, "", "1", false},
       }) {
    testing::EnvOverrides overrides;
    overrides.set("GDK_GL", c.user_gl);
    overrides.set("WEBKIT_DISABLE_DMABUF_RENDERER", c.user_dmabuf);
    const GlFreeStart set = prepare_gl_free_start();
    EXPECT_EQ(env("GDK_GL"), c.gl);
    EXPECT_EQ(env("WEBKIT_DISABLE_DMABUF_RENDERER"), c.dmabuf);
    EXPECT_EQ(set.gtk_gl_knob_set, c.gl_taken_back);
  }
}

TEST(GlFreeStart, GtkStartsWithoutTheGlDriverAndTakesItsSwitchBack) {
  testing::PrivateXServer x;
  ASSERT_TRUE(x.use()) << "Xvfb did not start";
  testing::EnvOverrides overrides;
  overrides.set("GDK_GL", std::nullopt);
  overrides.set("WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt);

  ShellConfig config;
  config.app_id = "net.veldoran.GlFreeStartTest" + std::to_string(::getpid());
  config.gl_free_start = prepare_gl_free_start();
  GtkShell shell(std::move(config));
  auto built = shell.build();
  ASSERT_TRUE(built.has_value()) << built.error();

  EXPECT_FALSE(mapped("libGLX_mesa")) << "GTK's start-up loaded the GL driver";
  EXPECT_EQ(env("GDK_GL"), std::nullopt);
  EXPECT_EQ(env("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
}

}  // namespace
}  // namespace veldoran::platform
