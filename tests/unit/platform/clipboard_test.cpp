// The clipboard image on a real X server (a private Xvfb of the test): what the launcher
// places is read back through the clipboard, pixel for pixel.
#include "platform/clipboard.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "platform/image.h"
#include "tests/unit/private_x_server.h"
#include "tests/unit/test_support.h"

namespace veldoran::platform {
namespace {

namespace fs = std::filesystem;

TEST(Clipboard, AnImagePlacedIsReadBackWithItsPixels) {
  testing::PrivateXServer x;
  ASSERT_TRUE(x.use()) << "Xvfb did not start";
  // GTK must start after the private X server is in use, so that it opens that server's display;
  // the clipboard calls below act on it.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  testing::TempDir tmp;
  const fs::path file = tmp.path() / "shot.png";
  // A 7 × 3 picture with an alpha channel, so the comparison covers transparency and a shape that
  // is not square.
  GdkPixbuf* source = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 7, 3);
  gdk_pixbuf_fill(source, 0x11aa3380);
  ASSERT_TRUE(gdk_pixbuf_save(source, file.c_str(), "png", nullptr, nullptr));
  g_object_unref(source);
  // The source goes through the launcher's own decoder, so the pixels compared are the ones it
  // places.
  auto image = decode_image_file(file);
  ASSERT_TRUE(image.has_value()) << image.error();

  ASSERT_TRUE(set_clipboard_image(*image).has_value());
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // This waits in a nested main loop for the owner's answer and returns a new reference, or null
  // if none came.
  GdkPixbuf* back = gtk_clipboard_wait_for_image(clipboard);
  ASSERT_NE(back, nullptr);
  const fs::path copy = tmp.path() / "back.png";
  ASSERT_TRUE(gdk_pixbuf_save(back, copy.c_str(), "png", nullptr, nullptr));
  g_object_unref(back);
  // Decoding the copy with the same decoder puts both sides in one form for the pixel comparison.
  const auto read_back = decode_image_file(copy);
  ASSERT_TRUE(read_back.has_value());
  EXPECT_EQ(read_back->width(), 7);
  EXPECT_EQ(read_back->height(), 3);
  EXPECT_EQ(read_back->rgba(), image->rgba());
  // This gives up the clipboard while the X server still runs; `x` is destroyed last, at the end
  // of the scope.
  gtk_clipboard_clear(clipboard);
}

}  // namespace
}  // namespace veldoran::platform
