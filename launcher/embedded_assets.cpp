#include "launcher/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace veldoran::launcher {

std::optional<AssetContent> load_embedded_asset(std::string_view path) {
  const auto table = embedded_assets();
  const auto found = std::lower_bound(
      table.begin(), table.end(), path,
      [](const EmbeddedAsset& asset, std::string_view key) { return asset.path < key; });
  if (found == table.end() || found->path != path) return std::nullopt;

  AssetContent content;
  content.mime = std::string(found->mime);
  content.bytes.resize(found->original_size);
  std::size_t decoded_size = content.bytes.size();
  const auto result = BrotliDecoderDecompress(
      found->brotli.size(), reinterpret_cast<const uint8_t*>(found->brotli.data()), &decoded_size,
      reinterpret_cast<uint8_t*>(content.bytes.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != found->original_size) {
    return std::nullopt;
  }
  return content;
}

}  // namespace veldoran::launcher
