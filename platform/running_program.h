// Where the running program file lives, for data files shipped beside it.
#pragma once

#include <filesystem>
#include <optional>

namespace veldoran::platform {

// The absolute path of the running program file, or nothing when the system will not say.
std::optional<std::filesystem::path> running_program_path();

}  // namespace veldoran::platform
