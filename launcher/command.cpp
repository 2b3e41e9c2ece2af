#include "launcher/command.h"

namespace veldoran::launcher {

const std::string& Args::text(std::size_t i) const {
  return slots.at(i).text;
}

const std::optional<std::string>& Args::opt_text(std::size_t i) const {
  return slots.at(i).opt_text;
}

const nlohmann::json& Args::value(std::size_t i) const {
  return slots.at(i).value;
}

const std::optional<nlohmann::json>& Args::opt_value(std::size_t i) const {
  return slots.at(i).opt_value;
}

bool Args::boolean(std::size_t i) const {
  return slots.at(i).boolean.value_or(false);
}

std::optional<bool> Args::opt_bool(std::size_t i) const {
  return slots.at(i).boolean;
}

std::int64_t Args::integer(std::size_t i) const {
  return slots.at(i).integer;
}

std::string_view arg_kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
      return "text";
    case ArgKind::OptText:
      return "optText";
    case ArgKind::Value:
      return "value";
    case ArgKind::OptValue:
      return "optValue";
    case ArgKind::Bool:
      return "bool";
    case ArgKind::OptBool:
      return "optBool";
    case ArgKind::Int:
      return "int";
  }
  return "unknown";
}

}  // namespace veldoran::launcher
