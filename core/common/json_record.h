// Strict reading of small typed records from outside (a job file, a manifest, a site answer):
// a JSON object whose listed keys have fixed types, or an array of the values in field order.
// Unlisted keys are ignored; a listed key given twice, a value of the wrong type or a missing
// required field refuses the whole record with a json-kind error naming the field.
#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/error.h"

namespace veldoran::core {

enum class FieldType {
  String,          // required string
  OptionalString,  // string; null or absent reads as null
  OptionalU64,     // unsigned 64-bit integer; null or absent reads as null
};

struct FieldSpec {
  std::string_view key;
  FieldType type;
};

// Parses a JSON text as `parse_json` does, and refuses the text when its top-level object holds
// a key twice that `counts` counts (every key when `counts` is empty): json error "duplicate
// field `key`". The library alone would keep the last of the two silently.
Result<nlohmann::json> parse_json_unique_keys(
    std::string_view text, const std::function<bool(std::string_view key)>& counts = {});

// One value per field, in field order; an absent optional field is null. `record_name` names
// the record in the error for a text that is neither object nor array.
Result<std::vector<nlohmann::json>> read_json_record(std::string_view text,
                                                     std::string_view record_name,
                                                     std::span<const FieldSpec> fields);

}  // namespace veldoran::core
