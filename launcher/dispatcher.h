// The command dispatcher: the one handler of the page's calls. It finds the command by exact
// name in table order, reads the arguments by their declared kinds, runs synchronous bodies
// inline and asynchronous ones on the task pool (those that decode pictures on the picture
// pool, the settings screen's on the settings lane), and sees that every call it accepts ends in
// exactly one answer or one rejection.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/app_state.h"
#include "launcher/command.h"
#include "platform/shell.h"

namespace veldoran::launcher {

// Returns false only when the name matches no command (the call is left unanswered for the
// shell, which rejects it with "Command {name} not found").
bool handle_invoke(AppState& state, platform::Shell& shell, platform::InvokeCall call);

// The same over a given table (tests use their own).
bool dispatch(const std::vector<CommandDef>& table, AppState& state, platform::Shell& shell,
              platform::InvokeCall call);

// The first command of `table` whose name equals `name` byte for byte.
const CommandDef* find_command(const std::vector<CommandDef>& table, std::string_view name);

// Reads the arguments of `command` from the call's argument object, in declared order. The
// error is the complete rejection text for the first argument that cannot be read:
// "invalid args `{key}` for command `{name}`: {cause}".
std::expected<Args, std::string> read_args(const CommandDef& command,
                                           const std::optional<nlohmann::json>& payload);

// The JSON reader's type message: "invalid type: <found>, expected <wanted>".
std::string invalid_type_message(const nlohmann::json& found, std::string_view wanted);

}  // namespace veldoran::launcher
