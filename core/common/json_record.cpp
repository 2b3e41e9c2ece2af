#include "core/common/json_record.h"

#include <optional>
#include <set>
#include <string>

#include "core/common/json_util.h"

namespace veldoran::core {

namespace {

using json = nlohmann::json;

std::string type_text(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean `" + v.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + v.dump();
    case json::value_t::array:
      return "a sequence";
    default:
      return "a map";
  }
}

Result<json> check_field(const FieldSpec& field, const json& v) {
  auto wrong = [&](std::string_view expected) -> Result<json> {
    return fail(CoreError::json("invalid type: " + type_text(v) + ", expected " +
                                std::string(expected) + " for field `" + std::string(field.key) +
                                "`"));
  };
  switch (field.type) {
    case FieldType::String:
      if (!v.is_string()) return wrong("a string");
      return v;
    case FieldType::OptionalString:
      if (!v.is_null() && !v.is_string()) return wrong("a string");
      return v;
    case FieldType::OptionalU64:
      if (!v.is_null() && !v.is_number_unsigned()) return wrong("u64");
      return v;
  }
  return v;
}

}  // namespace

Result<json> parse_json_unique_keys(std::string_view text,
                                    const std::function<bool(std::string_view)>& counts) {
  if (auto unfit = unfit_json_text(text)) return fail(CoreError::json(*unfit));
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) open_objects.emplace_back();
    if (event == json::parse_event_t::object_end && !open_objects.empty()) {
      open_objects.pop_back();
    }
    if (event == json::parse_event_t::key && depth == 1 && !open_objects.empty() && !duplicate &&
        !open_objects.back().insert(parsed.get<std::string>()).second &&
        (!counts || counts(parsed.get<std::string>()))) {
      duplicate = parsed.get<std::string>();
    }
    return true;
  };
  json value;
  try {
    value = json::parse(text, watch);
  } catch (const json::exception& e) {
    return fail(CoreError::json(e.what()));
  }
  if (duplicate) return fail(CoreError::json("duplicate field `" + *duplicate + "`"));
  return value;
}

Result<std::vector<json>> read_json_record(std::string_view text, std::string_view record_name,
                                           std::span<const FieldSpec> fields) {
  auto listed = [&](std::string_view key) {
    for (const auto& f : fields) {
      if (f.key == key) return true;
    }
    return false;
  };
  auto parsed = parse_json_unique_keys(text, listed);
  if (!parsed) return fail(parsed.error());
  const json& value = *parsed;

  std::vector<json> out;
  if (value.is_object()) {
    for (const auto& field : fields) {
      auto it = value.find(std::string(field.key));
      if (it == value.end()) {
        if (field.type == FieldType::String) {
          return fail(CoreError::json("missing field `" + std::string(field.key) + "`"));
        }
        out.emplace_back(nullptr);
        continue;
      }
      auto checked = check_field(field, *it);
      if (!checked) return fail(checked.error());
      out.push_back(std::move(*checked));
    }
    return out;
  }
  if (value.is_array()) {
    if (value.size() > fields.size()) {
      return fail(CoreError::json("invalid length " + std::to_string(value.size()) +
                                  ", expected at most " + std::to_string(fields.size()) +
                                  " elements"));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= value.size()) {
        if (fields[i].type == FieldType::String) {
          return fail(CoreError::json("invalid length " + std::to_string(value.size()) +
                                      ", missing field `" + std::string(fields[i].key) + "`"));
        }
        out.emplace_back(nullptr);
        continue;
      }
      auto checked = check_field(fields[i], value[i]);
      if (!checked) return fail(checked.error());
      out.push_back(std::move(*checked));
    }
    return out;
  }
  return fail(CoreError::json("invalid type: " + type_text(value) + ", expected struct " +
                              std::string(record_name)));
}

}  // namespace veldoran::core
