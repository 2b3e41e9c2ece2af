#include "platform/clipboard.h"

#include <gtk/gtk.h>

namespace veldoran::platform {

std::expected<void, std::string> set_clipboard_image(const Image& image) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::unexpected(std::string("no display"));
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return std::unexpected(std::string("no clipboard"));
  gtk_clipboard_set_image(clipboard, static_cast<GdkPixbuf*>(image.native()));
  return {};
}

}  // namespace veldoran::platform
