#include "core/minecraft/install/client_hosts.h"

#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "core/common/fs_util.h"
#include "core/common/json_util.h"

namespace veldoran::core::mc {

Result<http::Client> setup_http_client(std::chrono::seconds total_timeout) {
  try {
    http::ClientOptions options;
    options.total_timeout = total_timeout;
    options.user_agent = fmt::format("Veldoran-Launcher/1.5 ({})", kMakerContact);
    return http::Client(std::move(options));
  } catch (const std::exception& e) {
    return fail(CoreError::network(e.what()));
  }
}

PinnedFile pinned_file(std::string_view file_name, PinnedFile built_in) {
  const char* overrides = std::getenv("VELDORAN_PINNED_FILES");
  if (overrides == nullptr || *overrides == '\0') return built_in;
  auto text = read_file(overrides);
  if (!text) return built_in;
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return built_in;
  const auto entry = parsed->find(std::string(file_name));
  if (entry == parsed->end() || !entry->is_object()) return built_in;
  if (auto it = entry->find("size"); it != entry->end()) {
    if (auto size = json_whole_number(*it)) built_in.size = *size;
  }
  if (auto it = entry->find("sha1"); it != entry->end() && it->is_string()) {
    built_in.sha1 = it->get<std::string>();
  }
  if (auto it = entry->find("sha512"); it != entry->end() && it->is_string()) {
    built_in.sha512 = it->get<std::string>();
  }
  return built_in;
}

}  // namespace veldoran::core::mc
