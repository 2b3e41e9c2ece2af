// Raster images through the platform's image library (GdkPixbuf on Linux): reading an image's
// header, decoding a file, resampling and JPEG encoding. Only PNG and JPEG are read, told by
// their signatures whatever the file's name. Safe to use from any thread; nothing here touches
// a display.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/pixel_budget.h"

namespace veldoran::platform {

// One decoded image. Move-only; owns the library's pixel buffer.
class Image {
 public:
  struct Impl;
  explicit Image(std::unique_ptr<Impl> impl);
  ~Image();
  Image(Image&&) noexcept;
  Image& operator=(Image&&) noexcept;

  int width() const;
  int height() const;

  // A copy resampled to exactly `width` × `height`: a box average of the covered source
  // pixels when shrinking, interpolation between neighbours when enlarging.
  std::expected<Image, std::string> scaled(int width, int height) const;
  // Baseline JFIF at `quality` (0..100); alpha is dropped.
  std::expected<std::string, std::string> encode_jpeg(int quality) const;
  // PNG of the image, alpha kept.
  std::expected<std::string, std::string> encode_png() const;
  // 8-bit RGBA rows, top to bottom, no padding.
  std::vector<std::uint8_t> rgba() const;

  // The library's own object (a GdkPixbuf*), for the GUI layer; the image keeps ownership.
  void* native() const;

 private:
  std::unique_ptr<Impl> impl_;
};

enum class ImageFormat { Png, Jpeg };

// "image/png" or "image/jpeg".
std::string_view mime_type(ImageFormat format);

// What an image's header tells, read without decoding a pixel.
struct ImageHeader {
  ImageFormat format;
  int width;
  int height;
};

// The header of the image that `bytes` hold: an error unless they start with a PNG or JPEG
// signature followed by a header the library reads.
std::expected<ImageHeader, std::string> read_image_header(std::string_view bytes);

// A few kilobytes of PNG can claim 30000 × 30000 pixels, which the library would decode into
// gigabytes. No image above this is decoded.
inline constexpr std::uint64_t kMaxDecodedPixels = 100'000'000;

// Every decode of the process goes through this one budget of pixels, so that no number of
// decodes asked for together (a gallery's thumbnails on a pool of many threads) holds more
// than it at once: once the header has told the size, and before the library holds a pixel of
// it, a decode waits for the picture's whole width × height (also when it is decoded to a
// smaller size: a PNG is always decoded whole) and the size it is scaled to, and gives them
// back when it returns. At most four bytes a pixel, so the process's decodes hold at most
// about 400 MB; a picture decoded at its own size is the caller's once returned.
inline constexpr std::uint64_t kDecodePixelBudget = kMaxDecodedPixels;
PixelBudget& decode_budget();

struct DecodeLimits {
  // An image of more pixels (width × height) is refused from its header, before any decoding.
  std::uint64_t max_pixels = kMaxDecodedPixels;
  // The size to decode to, from the image's own; none keeps its own. A JPEG is decoded
  // straight at a reduced scale where that reaches the size; the rest are scaled as decoded.
  std::function<std::pair<int, int>(int width, int height)> fit;
};

// Decodes a PNG or JPEG file in one read, within `limits`. The error is the library's text or
// the refusal's.
std::expected<Image, std::string> decode_image_file(const std::filesystem::path& path,
                                                    const DecodeLimits& limits = {});

}  // namespace veldoran::platform
