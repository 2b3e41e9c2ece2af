// Raster images through the platform's image library (GdkPixbuf on Linux): decoding a file,
// resampling and JPEG encoding. Safe to use from any thread; nothing here touches a display.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

// Decodes a file, the format told by its leading bytes. The error is the library's text.
std::expected<Image, std::string> decode_image_file(const std::filesystem::path& path);

}  // namespace veldoran::platform
