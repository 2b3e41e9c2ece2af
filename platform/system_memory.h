// The machine's physical memory, as the operating system reports it.
#pragma once

#include <cstdint>
#include <optional>

namespace veldoran::platform {

// Total physical memory in bytes; nothing when the system cannot tell.
std::optional<std::uint64_t> total_physical_memory();

}  // namespace veldoran::platform
