// Text helpers for the game's output and reports: UTF-8 checks and cuts that never split a
// character, trimming, lower-casing for pattern tests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json_util.h"
#include "core/common/utilities.h"

namespace veldoran::core::mc {

// UTF-8 checks, repair and trimming are the core's own (core/common/json_util.h,
// core/common/utilities.h).
using core::is_valid_utf8;
using core::trim_space;
using core::utf8_lossy;
// The largest character boundary not above `pos` (and not above the size).
std::size_t floor_char_boundary(std::string_view text, std::size_t pos);
// The smallest character boundary not below `pos` (the size at most).
std::size_t ceil_char_boundary(std::string_view text, std::size_t pos);

// The first `max_bytes` bytes, moved back to a character boundary, then "…" when anything was
// cut.
std::string cut_with_ellipsis(std::string_view text, std::size_t max_bytes);
// The last `max_bytes` bytes, starting at the next character boundary.
std::string last_bytes(std::string_view text, std::size_t max_bytes);

// Lower-cased for substring tests: ASCII letters, Latin-1, Greek and Cyrillic capitals, and
// the Kelvin sign; everything else as it is.
std::string lower_text(std::string_view text);
std::string ascii_lower(std::string_view text);
bool contains(std::string_view text, std::string_view part);

// True when a file manager lists the name `a` before `b`: letters without regard to case (as
// `lower_text` folds them; "ё" as "е"), runs of digits by their value ("file9" before "file10"),
// names starting with "." or "#" after all others; names equal that way in byte order. So
// "album", "notes.txt", "Zeta.txt", "Ёлка", "Заметки", ".hidden".
bool shown_before(std::string_view a, std::string_view b);

// Lines split at "\n" (a final empty piece after a trailing "\n" is dropped).
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace veldoran::core::mc
