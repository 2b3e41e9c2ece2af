#include "platform/image.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/unique_fd.h"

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

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
constexpr std::string_view kJpegSignature("\xff\xd8\xff", 3);
constexpr std::size_t kSignatureBytes = 8;

std::optional<ImageFormat> format_of(std::string_view leading_bytes) {
  if (leading_bytes.starts_with(kPngSignature)) return ImageFormat::Png;
  if (leading_bytes.starts_with(kJpegSignature)) return ImageFormat::Jpeg;
  return std::nullopt;
}

// What one run of the library's loader is for, and what it found. The loader announces the
// size ("size-prepared") once it has read the header and before it decodes a pixel: the run
// stops there for a header alone or an image over the bound, else waits for its pixels from
// the process's budget and tells the size to decode to. The pixels are held until the run is
// destroyed, after the loader and the whole picture it decoded are gone.
struct LoaderRun {
  bool header_only = false;
  const DecodeLimits* limits = nullptr;
  std::optional<std::pair<int, int>> size;
  std::optional<std::string> refusal;
  PixelBudget::Lease pixels;

  bool done() const { return refusal || (header_only && size); }
};

void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto& run = *static_cast<LoaderRun*>(data);
  run.size = {width, height};
  if (run.header_only) {
    // A zero size makes the loader stop without decoding.
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  const std::uint64_t pixels = static_cast<std::uint64_t>(std::max(width, 0)) *
                               static_cast<std::uint64_t>(std::max(height, 0));
  if (pixels > run.limits->max_pixels) {
    run.refusal = std::to_string(width) + " × " + std::to_string(height) + " pixels is more than " +
                  std::to_string(run.limits->max_pixels / 1'000'000) + " megapixels";
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  std::uint64_t held = pixels;
  if (run.limits->fit) {
    const auto [fit_width, fit_height] = run.limits->fit(width, height);
    if (fit_width != width || fit_height != height) {
      gdk_pixbuf_loader_set_size(loader, fit_width, fit_height);
      // The scaled copy is made while the whole picture is still held.
      held += static_cast<std::uint64_t>(std::max(fit_width, 0)) *
              static_cast<std::uint64_t>(std::max(fit_height, 0));
    }
  }
  // Let go of anything held before waiting, should the size be announced again.
  run.pixels = {};
  run.pixels = decode_budget().acquire(held);
}

struct LoaderUnref {
  void operator()(GdkPixbufLoader* loader) const { g_object_unref(loader); }
};

// Feeds the chunks that `next` gives (an empty one ends the data) to the loader of `format`
// until the data ends, the loader fails or `run` is done. The decoded image (a new reference),
// nothing when the run was for the header, or the error.
std::expected<GdkPixbuf*, std::string> run_loader(ImageFormat format, LoaderRun& run,
                                                  const std::function<std::string_view()>& next) {
  GError* error = nullptr;
  std::unique_ptr<GdkPixbufLoader, LoaderUnref> loader(
      gdk_pixbuf_loader_new_with_type(format == ImageFormat::Png ? "png" : "jpeg", &error));
  if (!loader) return std::unexpected(take_error(error, "no image loader"));
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &run);

  std::optional<std::string> failure;
  while (!run.done()) {
    const std::string_view chunk = next();
    if (chunk.empty()) break;
    if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(chunk.data()),
                                 chunk.size(), &error)) {
      failure = take_error(error, "cannot decode");
      error = nullptr;
      break;
    }
  }
  // Always closed: the loader insists, also after a failure or an early stop.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), &error);
  const std::string close_error = closed ? std::string() : take_error(error, "cannot decode");
  if (run.refusal) return std::unexpected(*run.refusal);
  if (run.header_only && run.size) return nullptr;
  if (failure) return std::unexpected(*failure);
  if (!closed) return std::unexpected(close_error);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (pixbuf == nullptr || run.header_only) return std::unexpected(std::string("cannot decode"));
  return GDK_PIXBUF(g_object_ref(pixbuf));
}

}  // namespace

PixelBudget& decode_budget() {
  // One for the process by design: a budget of its own per caller would multiply the bound.
  static PixelBudget budget(kDecodePixelBudget);
  return budget;
}

std::string_view mime_type(ImageFormat format) {
  return format == ImageFormat::Png ? "image/png" : "image/jpeg";
}

std::expected<ImageHeader, std::string> read_image_header(std::string_view bytes) {
  const auto format = format_of(bytes);
  if (!format) return std::unexpected(std::string("not a PNG or JPEG image"));
  LoaderRun run;
  run.header_only = true;
  std::string_view rest = bytes;
  const auto read = run_loader(*format, run, [&rest]() -> std::string_view {
    const std::string_view chunk = rest.substr(0, 4096);
    rest.remove_prefix(chunk.size());
    return chunk;
  });
  if (!read) return std::unexpected(read.error());
  if (!run.size || run.size->first <= 0 || run.size->second <= 0) {
    return std::unexpected(std::string("no image size in the header"));
  }
  return ImageHeader{*format, run.size->first, run.size->second};
}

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

std::expected<Image, std::string> decode_image_file(const std::filesystem::path& path,
                                                    const DecodeLimits& limits) {
  // Only a regular file: a FIFO among the pictures is never waited on.
  auto opened = open_regular(AT_FDCWD, path.c_str(), O_RDONLY);
  if (!opened) return std::unexpected(opened.error().message());
  const UniqueFd fd = std::move(*opened);
  std::array<char, 64 * 1024> buffer{};
  std::optional<std::string> read_error;
  // The first chunk holds at least the signature unless the file is shorter.
  std::size_t first = 0;
  while (first < kSignatureBytes) {
    auto got = fd.read_some(buffer.data() + first, buffer.size() - first);
    if (!got) return std::unexpected(got.error().message());
    if (*got == 0) break;
    first += *got;
  }
  const auto format = format_of(std::string_view(buffer.data(), first));
  if (!format) return std::unexpected(std::string("not a PNG or JPEG image"));

  LoaderRun run;
  run.limits = &limits;
  bool first_given = false;
  auto decoded = run_loader(*format, run, [&]() -> std::string_view {
    if (!first_given) {
      first_given = true;
      return {buffer.data(), first};
    }
    auto got = fd.read_some(buffer.data(), buffer.size());
    if (!got) {
      read_error = got.error().message();
      return {};
    }
    return {buffer.data(), *got};
  });
  if (!decoded) return std::unexpected(decoded.error());
  if (read_error) {
    g_object_unref(*decoded);
    return std::unexpected(*read_error);
  }
  return Image(std::make_unique<Image::Impl>(*decoded));
}

}  // namespace veldoran::platform
