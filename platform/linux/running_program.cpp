#include "platform/running_program.h"

#include <system_error>

namespace veldoran::platform {

std::optional<std::filesystem::path> running_program_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

}  // namespace veldoran::platform
