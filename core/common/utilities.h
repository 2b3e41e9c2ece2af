// Small shared helpers of the launcher's core that hold no state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace veldoran::core {

// The updater program inside the install root ("Update" on this platform).
std::filesystem::path updater_exe_path(const std::filesystem::path& install_root);

// True for a mod file name from outside that is safe to join to a folder: 1 to 180 bytes once
// trimmed, only ASCII letters, digits, "-", "." and "_", no "..", ending in ".jar" in any case.
bool is_safe_jar_file_name(std::string_view name);

// The successive "path" values of a Steam library list (libraryfolders.vdf), one per line
// that has a quoted "path" token followed by another quoted token; doubled backslashes become
// single ones.
std::vector<std::string> vdf_path_values(std::string_view text);

// The bytes as UTF-8 text: each ill-formed sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Trims ASCII white space from both ends.
std::string_view trim_ascii(std::string_view text);

// Trims every code point with Unicode's White_Space property (no-break space, ideographic
// space, line separator and the like, ASCII white space too) from both ends: what a player
// sees as blank is blank.
std::string_view trim_space(std::string_view text);

}  // namespace veldoran::core
