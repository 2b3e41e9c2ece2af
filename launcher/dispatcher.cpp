#include "launcher/dispatcher.h"

#include <spdlog/spdlog.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include "launcher/panic.h"
#include "launcher/task_pool.h"

namespace veldoran::launcher {
namespace {

// A double as a shortest round-trip text in the style of the page's JSON reader: plain digits
// with a ".0" when whole, exponent form ("1e20", "1e-7") outside a middle range.
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc{}) return std::to_string(value);
  // Split "-d.ddde±XX" into sign, digits and exponent.
  std::string sci(buffer, end);
  std::string sign;
  if (sci.front() == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const auto e = sci.find('e');
  int exponent = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // position of the decimal point after the first digit
  std::string out;
  if (point > 0 && point <= 16) {
    if (length <= point) {
      out = digits + std::string(point - length, '0') + ".0";
    } else {
      out = digits.substr(0, point) + "." + digits.substr(point);
    }
  } else if (point <= 0 && point > -5) {
    out = "0." + std::string(-point, '0') + digits;
  } else {
    out = digits.substr(0, 1);
    if (length > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(point - 1);
  }
  return sign + out;
}

std::string quoted_text(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // C1 controls (U+0080 to U+009F) are escaped as the reader escapes them.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        char escape[16];
        std::snprintf(escape, sizeof escape, "\\u{%x}", next);
        out += escape;
        ++i;
        continue;
      }
    }
    switch (c) {
      case '\0':
        out += "\\0";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escape[16];
          std::snprintf(escape, sizeof escape, "\\u{%x}", c);
          out += escape;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

std::string describe_found(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case nlohmann::json::value_t::string:
      return "string " + quoted_text(value.get<std::string>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

std::string args_error(const CommandDef& command, std::string_view key, std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command.name) +
         "`: " + std::string(cause);
}

// One argument by the rules of its kind; the error is the cause text.
std::expected<void, std::string> read_one(const CommandDef& command, const ArgSpec& spec,
                                          const nlohmann::json* member, Args::Slot& slot) {
  const std::string name(command.name), key(spec.key);
  const bool optional = spec.kind == ArgKind::OptText || spec.kind == ArgKind::OptValue ||
                        spec.kind == ArgKind::OptBool;
  if (member == nullptr || (optional && member->is_null())) {
    if (optional) return {};
    return std::unexpected("command " + name + " missing required key " + key);
  }
  const nlohmann::json& v = *member;
  switch (spec.kind) {
    case ArgKind::Text:
    case ArgKind::OptText:
      if (!v.is_string()) return std::unexpected(invalid_type_message(v, "a string"));
      if (spec.kind == ArgKind::Text) {
        slot.text = v.get<std::string>();
      } else {
        slot.opt_text = v.get<std::string>();
      }
      return {};
    case ArgKind::Value:
      slot.value = v;
      return {};
    case ArgKind::OptValue:
      slot.opt_value = v;
      return {};
    case ArgKind::Bool:
    case ArgKind::OptBool:
      if (!v.is_boolean()) return std::unexpected(invalid_type_message(v, "a boolean"));
      slot.boolean = v.get<bool>();
      return {};
    case ArgKind::Int:
      if (v.is_number_integer() && !v.is_number_unsigned()) {
        slot.integer = v.get<std::int64_t>();
        return {};
      }
      if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          slot.integer = static_cast<std::int64_t>(u);
          return {};
        }
        return std::unexpected("invalid value: integer `" + std::to_string(u) + "`, expected i64");
      }
      return std::unexpected(invalid_type_message(v, "i64"));
  }
  return {};
}

std::string failure_text(const CommandDef& command) {
  return "Внутренняя ошибка команды " + std::string(command.name);
}

// Runs the body and answers the call exactly once, whatever the body does.
void run_and_answer(const CommandDef& command, AppState& state, platform::Shell& shell,
                    platform::InvokeCall& call) {
  auto args = read_args(command, call.args);
  if (!args) {
    call.reply->reject(nlohmann::json(args.error()));
    return;
  }
  CommandContext context{state, shell, call.window};
  CommandResult result;
  try {
    result = command.body(context, *args);
  } catch (...) {
    // Answer first: the panic report may wait for the player to close its box.
    call.reply->reject(nlohmann::json(failure_text(command)));
    spdlog::error("command failed with an exception command={}", command.name);
    report_current_exception();
    return;
  }
  if (result && context.ordered_answer) {
    call.reply->resolve_serialized(*context.ordered_answer);
  } else if (result) {
    call.reply->resolve(std::move(*result));
  } else {
    call.reply->reject(std::move(result.error()));
  }
}

// As `run_and_answer`, and should reading the arguments or answering throw, the call is still
// ended (a reply ignores every answer after its first).
void run_guarded(const CommandDef& command, AppState& state, platform::Shell& shell,
                 platform::InvokeCall& call) {
  try {
    run_and_answer(command, state, shell, call);
  } catch (...) {
    call.reply->reject(nlohmann::json(failure_text(command)));
    report_current_exception();
  }
}

TaskPool& pool_of(Run run) {
  switch (run) {
    case Run::Picture:
      return picture_pool();
    case Run::Settings:
      return settings_lane();
    default:
      return task_pool();
  }
}

}  // namespace

std::string invalid_type_message(const nlohmann::json& found, std::string_view wanted) {
  return "invalid type: " + describe_found(found) + ", expected " + std::string(wanted);
}

const CommandDef* find_command(const std::vector<CommandDef>& table, std::string_view name) {
  for (const auto& command : table) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::expected<Args, std::string> read_args(const CommandDef& command,
                                           const std::optional<nlohmann::json>& payload) {
  Args args;
  args.slots.resize(command.args.size());
  for (std::size_t i = 0; i < command.args.size(); ++i) {
    const ArgSpec& spec = command.args[i];
    if (!payload) {
      return std::unexpected(args_error(command, spec.key,
                                        "command " + std::string(command.name) +
                                            " expected a value for key " + std::string(spec.key) +
                                            " but the IPC call used a bytes payload"));
    }
    const nlohmann::json* member = nullptr;
    if (payload->is_object()) {
      auto it = payload->find(std::string(spec.key));
      if (it != payload->end()) member = &*it;
    }
    if (auto read = read_one(command, spec, member, args.slots[i]); !read) {
      return std::unexpected(args_error(command, spec.key, read.error()));
    }
  }
  return args;
}

bool dispatch(const std::vector<CommandDef>& table, AppState& state, platform::Shell& shell,
              platform::InvokeCall call) {
  const CommandDef* command = find_command(table, call.name);
  if (command == nullptr) return false;
  if (command->run == Run::Sync) {
    run_guarded(*command, state, shell, call);
    return true;
  }
  // The definition lives in a table that outlives every task; the call moves into the task.
  auto moved = std::make_shared<platform::InvokeCall>(std::move(call));
  pool_of(command->run).spawn([command, &state, &shell, moved] {
    run_guarded(*command, state, shell, *moved);
  });
  return true;
}

bool handle_invoke(AppState& state, platform::Shell& shell, platform::InvokeCall call) {
  return dispatch(command_table(), state, shell, std::move(call));
}

}  // namespace veldoran::launcher
