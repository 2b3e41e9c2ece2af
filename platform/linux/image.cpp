#include "platform/image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <utility>

namespace veldoran::platform {

struct Image::Impl {
  GdkPixbuf* pixbuf = nullptr;
  explicit Impl(GdkPixbuf* owned) : pixbuf(owned) {}
  ~Impl() {
    if (pixbuf != nullptr) g_object_unref(pixbuf);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
};

namespace {

std::string take_error(GError* error, const char* fallback) {
  if (error == nullptr) return fallback;
  std::string text = error->message != nullptr ? error->message : fallback;
  g_error_free(error);
  return text;
}

std::expected<std::string, std::string> save(GdkPixbuf* pixbuf, const char* type, const char* key,
                                             const char* value) {
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const gboolean ok =
      key != nullptr
          ? gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, key, value, nullptr)
          : gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, nullptr);
  if (!ok) return std::unexpected(take_error(error, "encoding failed"));
  std::string bytes(buffer, size);
  g_free(buffer);
  return bytes;
}

}  // namespace

Image::Image(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Image::~Image() = default;
Image::Image(Image&&) noexcept = default;
Image& Image::operator=(Image&&) noexcept = default;

int Image::width() const {
  return gdk_pixbuf_get_width(impl_->pixbuf);
}
int Image::height() const {
  return gdk_pixbuf_get_height(impl_->pixbuf);
}
void* Image::native() const {
  return impl_->pixbuf;
}

std::expected<Image, std::string> Image::scaled(int width, int height) const {
  GdkPixbuf* out = gdk_pixbuf_scale_simple(impl_->pixbuf, width, height, GDK_INTERP_BILINEAR);
  if (out == nullptr) return std::unexpected(std::string("out of memory"));
  return Image(std::make_unique<Impl>(out));
}

std::expected<std::string, std::string> Image::encode_jpeg(int quality) const {
  const std::string q = std::to_string(quality);
  return save(impl_->pixbuf, "jpeg", "quality", q.c_str());
}

std::expected<std::string, std::string> Image::encode_png() const {
  return save(impl_->pixbuf, "png", nullptr, nullptr);
}

std::vector<std::uint8_t> Image::rgba() const {
  GdkPixbuf* source = impl_->pixbuf;
  GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0);
  if (with_alpha == nullptr) return {};
  const int w = gdk_pixbuf_get_width(with_alpha);
  const int h = gdk_pixbuf_get_height(with_alpha);
  const int stride = gdk_pixbuf_get_rowstride(with_alpha);
  const guchar* pixels = gdk_pixbuf_read_pixels(with_alpha);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    std::memcpy(out.data() + static_cast<std::size_t>(y) * w * 4, pixels + y * stride,
                static_cast<std::size_t>(w) * 4);
  g_object_unref(with_alpha);
  return out;
}

std::expected<Image, std::string> decode_image_file(const std::filesystem::path& path) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (pixbuf == nullptr) return std::unexpected(take_error(error, "cannot decode"));
  return Image(std::make_unique<Image::Impl>(pixbuf));
}

}  // namespace veldoran::platform
