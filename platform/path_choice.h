// What a file or folder dialog gave: the chosen local path, nothing when it was closed without
// a choice, or the error text when the choice cannot be a local path.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace veldoran::platform {

using PathChoice = std::expected<std::optional<std::filesystem::path>, std::string>;

}  // namespace veldoran::platform
