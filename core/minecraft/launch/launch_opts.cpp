#include "core/minecraft/launch/launch_opts.h"

#include <array>
#include <exception>
#include <limits>
#include <set>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/common/json_record.h"

namespace veldoran::core::mc {

using nlohmann::json;

namespace {

enum class FieldKind { Text, Ram, OptText, OptAny, Bool };

struct Field {
  std::string_view key;
  FieldKind kind;
};

// Declared order: the order of the array form.
constexpr std::array<Field, 10> kFields{{
    {"username", FieldKind::Text},
    {"ram", FieldKind::Ram},
    {"version", FieldKind::Text},
    {"mode", FieldKind::Text},
    {"serverId", FieldKind::OptText},
    {"modpackId", FieldKind::OptText},
    {"modpack", FieldKind::OptAny},
    {"server", FieldKind::OptAny},
    {"skipAutoConnect", FieldKind::Bool},
    {"connectHost", FieldKind::OptText},
}};

CoreError type_error(std::string_view key, std::string_view expected) {
  return CoreError::json("invalid type for `" + std::string(key) + "`: expected " +
                         std::string(expected));
}

// Stores one present value into its field.
Result<void> set_field(LaunchOpts& opts, std::size_t index, const json& value) {
  const Field& field = kFields[index];
  switch (field.kind) {
    case FieldKind::Text: {
      if (!value.is_string()) return fail(type_error(field.key, "a string"));
      std::string text = value.get<std::string>();
      if (field.key == "username") opts.username = std::move(text);
      if (field.key == "version") opts.version = std::move(text);
      if (field.key == "mode") opts.mode = std::move(text);
      return {};
    }
    case FieldKind::Ram: {
      // Whole numbers only: a fraction, a sign or a value past 32 bits is unreadable.
      const bool whole_non_negative = value.is_number_unsigned() ||
                                      (value.is_number_integer() && value.get<std::int64_t>() >= 0);
      if (whole_non_negative) {
        const auto n = value.get<std::uint64_t>();
        if (n > std::numeric_limits<std::uint32_t>::max()) {
          return fail(type_error(field.key, "an unsigned 32-bit integer"));
        }
        opts.ram = static_cast<std::uint32_t>(n);
        return {};
      }
      return fail(type_error(field.key, "an unsigned 32-bit integer"));
    }
    case FieldKind::OptText: {
      std::optional<std::string> text;
      if (!value.is_null()) {
        if (!value.is_string()) return fail(type_error(field.key, "a string or null"));
        text = value.get<std::string>();
      }
      if (field.key == "serverId") opts.server_id = std::move(text);
      if (field.key == "modpackId") opts.modpack_id = std::move(text);
      if (field.key == "connectHost") opts.connect_host = std::move(text);
      return {};
    }
    case FieldKind::OptAny: {
      std::optional<json> any;
      if (!value.is_null()) any = value;
      if (field.key == "modpack") opts.modpack = std::move(any);
      if (field.key == "server") opts.server = std::move(any);
      return {};
    }
    case FieldKind::Bool:
      if (!value.is_boolean()) return fail(type_error(field.key, "a boolean"));
      opts.skip_auto_connect = value.get<bool>();
      return {};
  }
  return {};
}

}  // namespace

Result<LaunchOpts> launch_opts_from_json(const json& value) {
  LaunchOpts opts;
  if (value.is_object()) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      auto it = value.find(kFields[i].key);
      if (it == value.end()) continue;
      if (auto set = set_field(opts, i, *it); !set) return fail(set.error());
    }
    return opts;
  }
  if (value.is_array()) {
    if (value.size() > kFields.size()) {
      return fail(CoreError::json("invalid length " + std::to_string(value.size()) +
                                  ", expected at most " + std::to_string(kFields.size())));
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto set = set_field(opts, i, value[i]); !set) return fail(set.error());
    }
    return opts;
  }
  return fail(CoreError::json("invalid type: expected struct LaunchOpts"));
}

Result<LaunchOpts> parse_launch_opts_text(std::string_view text) {
  auto value = parse_json_unique_keys(text);
  if (!value) return fail(value.error());
  return launch_opts_from_json(*value);
}

LaunchOpts fallback_launch_opts(const Settings& settings) {
  LaunchOpts opts;
  opts.username = settings.username;
  opts.ram = settings.ram;
  opts.version = settings.custom_launch.version;
  opts.mode = "custom";
  opts.server_id = settings.server_id;
  return opts;
}

LaunchOpts launch_opts_or_fallback(const json& value, const Settings& settings) {
  auto opts = launch_opts_from_json(value);
  if (opts) return std::move(*opts);
  return fallback_launch_opts(settings);
}

json error_json(std::string_view text) {
  json answer = json::object();
  answer["ok"] = false;
  answer["error"] = std::string(text);
  answer["message"] = std::string(text);
  return answer;
}

json error_json(const CoreError& error) {
  return error_json(error.display());
}

void emit_to_ui(platform::Shell& shell, std::string_view event, const json& payload) {
  // The page may be gone (window closed, shell shutting down): the caller's work stands
  // either way, so nothing here may end it.
  try {
    shell.emit(event, payload);
  } catch (const std::exception& e) {
    spdlog::warn("event not delivered, event={}, error={}", event, e.what());
  } catch (...) {
    spdlog::warn("event not delivered, event={}", event);
  }
}

}  // namespace veldoran::core::mc
