// "launch_game"'s argument object, how it is read from the page's JSON, what replaces it when
// it cannot be read, and the failure answer of the launch commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "core/settings/settings.h"
#include "platform/shell.h"

namespace veldoran::core::mc {

struct LaunchOpts {
  std::string username;
  std::uint32_t ram = 4;
  std::string version;
  std::string mode;
  std::optional<std::string> server_id;     // "serverId"
  std::optional<std::string> modpack_id;    // "modpackId"
  std::optional<nlohmann::json> modpack;    // "modpack"
  std::optional<nlohmann::json> server;     // "server"
  bool skip_auto_connect = false;           // "skipAutoConnect"
  std::optional<std::string> connect_host;  // "connectHost"
  bool operator==(const LaunchOpts&) const = default;
};

// Reads the options from an object by key or from an array holding the fields in declared
// order. Fails (Json error) on a value of the wrong type, a null for a field that cannot be
// absent, a `ram` that is not a whole number 0..4294967295, a key given twice (the page's raw
// text is checked for that by `parse_launch_opts_text`), or any other JSON type.
Result<LaunchOpts> launch_opts_from_json(const nlohmann::json& value);

// The same from the page's raw JSON text; a key given twice in the top object fails.
Result<LaunchOpts> parse_launch_opts_text(std::string_view text);

// The options used when the argument cannot be read: the settings' username, ram,
// customLaunch.version and serverId, mode "custom", nothing else.
LaunchOpts fallback_launch_opts(const Settings& settings);

// The options from the argument, else the fallback.
LaunchOpts launch_opts_or_fallback(const nlohmann::json& value, const Settings& settings);

// {"error": text, "message": text, "ok": false}.
nlohmann::json error_json(std::string_view text);
nlohmann::json error_json(const CoreError& error);

// Emits one event to every page through the shell; a failure to emit is ignored.
void emit_to_ui(platform::Shell& shell, std::string_view event, const nlohmann::json& payload);

}  // namespace veldoran::core::mc
