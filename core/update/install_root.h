// The install root as the launcher and `Update` both see it: "current.json" and the
// "app-current" link.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"

namespace veldoran::core::update {

// The trimmed `version` of root/"current.json", or nothing when the file is missing,
// unreadable, not a `CurrentJson` or its version is blank.
std::optional<std::string> read_current_version(const std::filesystem::path& root);

// Writes root/"current.json" whole: {version, updatedAt (UTC, RFC 3339)}, pretty.
Result<void> write_current_json(const std::filesystem::path& root, std::string_view version);

// Points the link at the folder: a link made under a temporary name and renamed over the old
// one, so the old link stays until the new one replaces it. A real folder there (an earlier
// fallback copy) is removed first; a plain file is left in place and the switch fails.
Result<void> switch_app_current(const std::filesystem::path& link,
                                const std::filesystem::path& target);

}  // namespace veldoran::core::update
