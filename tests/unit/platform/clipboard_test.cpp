// The clipboard image on a real X server (a private Xvfb of the test): what the launcher
// places is read back through the clipboard, pixel for pixel.
#include "platform/clipboard.h"

#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/image.h"
#include "tests/unit/test_support.h"

namespace veldoran::platform {
namespace {

namespace fs = std::filesystem;

// Xvfb on a free display, told by -displayfd on its standard output; stopped at the end.
class PrivateXServer {
 public:
  PrivateXServer() {
    SpawnSpec spec;
    spec.program = "Xvfb";
    spec.search_path = true;
    spec.args = {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"};
    auto started = spawn_child(spec);
    if (!started) return;
    child_.emplace(std::move(*started));
    std::string number;
    char c = 0;
    while (::read(child_->out.get(), &c, 1) == 1 && c != '\n') number.push_back(c);
    if (!number.empty()) display_ = ":" + number;
  }
  ~PrivateXServer() {
    if (!child_) return;
    ::kill(child_->process.pid(), SIGTERM);
    child_->process.wait();
  }
  const std::string& display() const { return display_; }

 private:
  std::optional<SpawnedChild> child_;
  std::string display_;
};

TEST(Clipboard, AnImagePlacedIsReadBackWithItsPixels) {
  PrivateXServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  testing::TempDir tmp;
  const fs::path file = tmp.path() / "shot.png";
  GdkPixbuf* source = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 7, 3);
  gdk_pixbuf_fill(source, 0x11aa3380);
  ASSERT_TRUE(gdk_pixbuf_save(source, file.c_str(), "png", nullptr, nullptr));
  g_object_unref(source);
  auto image = decode_image_file(file);
  ASSERT_TRUE(image.has_value()) << image.error();

  ASSERT_TRUE(set_clipboard_image(*image).has_value());
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GdkPixbuf* back = gtk_clipboard_wait_for_image(clipboard);
  ASSERT_NE(back, nullptr);
  const fs::path copy = tmp.path() / "back.png";
  ASSERT_TRUE(gdk_pixbuf_save(back, copy.c_str(), "png", nullptr, nullptr));
  g_object_unref(back);
  const auto read_back = decode_image_file(copy);
  ASSERT_TRUE(read_back.has_value());
  EXPECT_EQ(read_back->width(), 7);
  EXPECT_EQ(read_back->height(), 3);
  EXPECT_EQ(read_back->rgba(), image->rgba());
  gtk_clipboard_clear(clipboard);
}

}  // namespace
}  // namespace veldoran::platform
