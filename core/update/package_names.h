// Names of the install root that `Update` builds from outside text. A version from the site or
// a manifest becomes a folder name ("app-" + version) and a file name ("Veldoran-" + version +
// ".zip"), so it is accepted only in a form that cannot name anything else.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/common/error.h"

namespace veldoran::core::update {

inline constexpr std::string_view kUpdaterExeName = "Update";
inline constexpr std::string_view kUninstallerExeName = "Uninstall";

// `is_safe_version_text` of the install root as a check: Message "недопустимая версия: {}"
// (the text as given).
Result<void> check_version_text(std::string_view version);

// root/updates/"Veldoran-" + version + ".zip"; the version must be a safe text.
std::filesystem::path package_cache_path(const std::filesystem::path& root,
                                         std::string_view version);

}  // namespace veldoran::core::update
