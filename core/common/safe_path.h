// Paths built from remote data (version JSON, asset indexes, archive entry names) must stay
// inside the folder they are meant for. These checks are lexical: they look at the text, not
// at what the file system holds.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/common/error.h"

namespace veldoran::core::mc {

// Joins a relative path from remote data under `root`. Both "/" and "\" separate components;
// empty and "." components are dropped. Refused with a Message error "небезопасный путь: {}"
// (the text as given): an empty path or one with nothing left after dropping, an absolute
// path ("/x", "\x", "C:…"), any ".." component, a NUL or other control character.
Result<std::filesystem::path> join_inside(const std::filesystem::path& root,
                                          std::string_view relative);

// The same rule as a predicate.
bool is_safe_relative_path(std::string_view relative);

// The relative path normalised to "/" separators with empty and "." components dropped, or
// an empty text when `is_safe_relative_path` would refuse it.
std::string normalize_relative(std::string_view relative);

// One file or folder name from remote data (a version id, an asset index id): 1 to 255 bytes,
// no "/" or "\", not "." or "..", no control characters.
bool is_safe_name(std::string_view name);

// A file name from a site or a catalogue that becomes a file of ours (a mod, an emote, a
// pack): `is_safe_name`, and no leading "." (hidden files are the launcher's own records) and
// no ":" (a drive or stream prefix elsewhere).
bool is_plain_file_name(std::string_view name);

// `join_inside` for a relative path whose every component is a plain file name.
Result<std::filesystem::path> join_plain_inside(const std::filesystem::path& root,
                                                std::string_view relative);

// Exactly 40 hexadecimal digits (an asset object's hash).
bool is_sha1_hex(std::string_view text);

}  // namespace veldoran::core::mc
