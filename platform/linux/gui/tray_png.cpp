// Decoding the tray icon's PNG into RGBA pixels with GdkPixbuf.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/linux/gui/gio_handles.h"
#include "platform/tray.h"

namespace veldoran::platform {

std::optional<RgbaImage> decode_png_rgba(std::string_view png) {
  gio::Ref<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return std::nullopt;
  const bool decoded =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr);
  // When the write failed, the && skipped the close, so the loader is closed here before it is
  // released.
  if (!decoded) {
    gdk_pixbuf_loader_close(loader.get(), nullptr);
    return std::nullopt;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  // Only 8-bit RGB is accepted; both three and four channels are handled below.
  if (pixbuf == nullptr || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
    return std::nullopt;
  }
  RgbaImage out;
  out.width = gdk_pixbuf_get_width(pixbuf);
  out.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* bytes = gdk_pixbuf_read_pixels(pixbuf);
  out.pixels.reserve(static_cast<std::size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      // Rows are addressed by rowstride, which may exceed width times channels. Example: x 2 in
      // row 1 with 3 channels and stride 12 starts at byte 18. A missing alpha channel becomes
      // 255.
      const guchar* p = bytes + y * stride + x * channels;
      out.pixels.insert(out.pixels.end(), {p[0], p[1], p[2], channels == 4 ? p[3] : guchar{255}});
    }
  }
  return out;
}

}  // namespace veldoran::platform
