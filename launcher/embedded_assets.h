// The page's files, compiled into the program: one brotli stream per file under ui/, keyed
// by its path with a leading "/" ("/index.html", "/ui/auth.js"). The table itself is
// generated at build time (library veldoran_ui_assets).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace veldoran::launcher {

struct EmbeddedAsset {
  std::string_view path;
  std::string_view mime;
  // The compressed bytes.
  std::string_view brotli;
  std::size_t original_size;
};

// The generated table, sorted by path.
std::span<const EmbeddedAsset> embedded_assets();

struct AssetContent {
  std::string bytes;
  std::string mime;
};

// The file at exactly `path`, decompressed; nothing when no file has that key or its stream
// does not decompress to the recorded size.
std::optional<AssetContent> load_embedded_asset(std::string_view path);

}  // namespace veldoran::launcher
