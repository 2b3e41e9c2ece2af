// The launcher's pretty JSON format: two spaces of indentation, one member or element per
// line, ": " after keys, "[]" and "{}" for empty containers, the standard short escapes and
// \u00XX for other control characters, every other character as plain UTF-8, no final
// newline.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/common/error.h"

namespace veldoran::core {

// Object members in ascending byte order of their keys (nlohmann::json keeps them so).
Result<std::string> to_pretty_json(const nlohmann::json& value);
// Object members in the order they were added: for typed records written in field order.
Result<std::string> to_pretty_json(const nlohmann::ordered_json& value);

// Outside answers nest a few levels at most. The JSON library copies and destroys values
// recursively, so a text nested thousands deep would overflow a thread's stack: texts that
// open this many arrays or objects inside each other count as not JSON.
inline constexpr int kJsonDepthLimit = 128;
// True when `text` nests `kJsonDepthLimit` arrays or objects (brackets inside strings do not
// count).
bool nests_too_deep(std::string_view text);

// What makes `text` unfit for the JSON library even where the library would read it: too deep
// a nesting ("recursion limit exceeded"), or a NUL byte ("NUL byte at offset N"), which the
// library takes for the end of the text, so that "{\"a\":1}\0<html>" would read as {"a":1}.
// JSON never holds a raw NUL, not even inside a string. Nothing when the text is fit.
std::optional<std::string> unfit_json_text(std::string_view text);

// Parses a JSON text; an unfit text (see `unfit_json_text`) and nlohmann's exceptions become a
// json-kind error.
Result<nlohmann::json> parse_json(std::string_view text);

// A JSON number that is a whole number of 0 or more, however it was stored (parsed texts give
// unsigned values, values built in code signed ones); nothing for anything else.
std::optional<std::uint64_t> json_whole_number(const nlohmann::json& value);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace veldoran::core
