#include "core/minecraft/install/client_setup.h"

#include <system_error>

#include "core/common/fs_util.h"
#include "core/minecraft/install/download.h"

namespace veldoran::core::mc {

Result<void> write_if_absent(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return {};
  return write_file_atomic(path, bytes);
}

Result<bool> file_sha1_matches(const std::filesystem::path& path, std::string_view expected_hex) {
  auto digest = file_digest_hex(path, Digest::Sha1);
  if (!digest) return fail(digest.error());
  if (digest->size() != expected_hex.size()) return false;
  for (std::size_t i = 0; i < digest->size(); ++i) {
    char c = expected_hex[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((*digest)[i] != c) return false;
  }
  return true;
}

void setup_client_extras(std::optional<std::string_view>, const std::filesystem::path&,
                         const std::filesystem::path&, const std::optional<nlohmann::json>&,
                         ProgressSink&) {}

}  // namespace veldoran::core::mc
