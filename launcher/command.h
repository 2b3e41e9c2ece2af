// What a command body sees: its arguments read by the dispatcher, the managed state, the
// calling window and the shell. A body returns its answer or its rejection value; it never
// throws (a throw is caught by the dispatcher, logged through the panic path, and the call
// still ends in exactly one answer).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/app_state.h"
#include "platform/shell.h"

namespace veldoran::launcher {

enum class ArgKind { Text, OptText, Value, OptValue, Bool, OptBool, Int };

// The kind's name in the exported table: "text", "optText", "value", "optValue", "bool",
// "optBool", "int".
std::string_view arg_kind_name(ArgKind kind);

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// The arguments of one call, read in declared order. Accessors take the argument's index in
// the command's declaration; the dispatcher has already checked every kind.
class Args {
 public:
  const std::string& text(std::size_t i) const;
  const std::optional<std::string>& opt_text(std::size_t i) const;
  const nlohmann::json& value(std::size_t i) const;
  const std::optional<nlohmann::json>& opt_value(std::size_t i) const;
  bool boolean(std::size_t i) const;
  std::optional<bool> opt_bool(std::size_t i) const;
  std::int64_t integer(std::size_t i) const;

  struct Slot {
    std::string text;
    std::optional<std::string> opt_text;
    nlohmann::json value;
    std::optional<nlohmann::json> opt_value;
    std::optional<bool> boolean;
    std::int64_t integer = 0;
  };
  std::vector<Slot> slots;
};

struct CommandContext {
  AppState& state;
  platform::Shell& shell;
  // The calling window's label.
  std::string window;
  // Set by a body whose answer must keep its key order: the answer is sent as this text.
  std::optional<std::string> ordered_answer;
};

// The answer resolves the call; the unexpected value rejects it (a JSON string for text
// rejections, an object for the launch commands' error objects).
using CommandResult = std::expected<nlohmann::json, nlohmann::json>;
using CommandBody = CommandResult (*)(CommandContext&, const Args&);

// Sync: the body runs inside the call, on the window's thread. Async: on the shared pool.
// Picture: asynchronous as well, on the pool of the commands that decode pictures. Settings:
// asynchronous as well, on the settings lane, one body at a time in the order of the calls
// (launcher/task_pool.h).
enum class Run { Sync, Async, Picture, Settings };

struct CommandDef {
  std::string_view name;
  std::vector<ArgSpec> args;
  Run run;
  CommandBody body;
};

// Rejects with a plain text.
inline CommandResult reject_text(std::string text) {
  return std::unexpected(nlohmann::json(std::move(text)));
}

// The command table, in the order the dispatcher compares names (launcher/command_table.cpp).
const std::vector<CommandDef>& command_table();

}  // namespace veldoran::launcher
