#include "platform/system_memory.h"

#include <sys/sysinfo.h>

namespace veldoran::platform {

std::optional<std::uint64_t> total_physical_memory() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return std::nullopt;
  std::uint64_t unit = info.mem_unit ? info.mem_unit : 1;
  return static_cast<std::uint64_t>(info.totalram) * unit;
}

}  // namespace veldoran::platform
