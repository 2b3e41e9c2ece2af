// How a server launch reaches its server: either a connect target handed to the game's command
// line, or, when automatic connection is off for that server, a "servers.dat" in the game
// folder holding that one server, so that the player finds it in the multiplayer menu.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/common/sinks.h"

namespace veldoran::core::mc {

// The port of a server entry: the low 16 bits of a non-negative integer `port`, or of a text
// of decimal digits with an optional leading "+"; 25565 for anything else.
std::uint16_t server_port(const std::optional<nlohmann::json>& server);

// Appends an NBT string tag: type 8, the name's and the value's 16-bit big-endian lengths,
// each followed by its bytes in Java's modified UTF-8 (what the game reads strings with):
// U+0000 as C0 80 and each character above U+FFFF as its two surrogates of three bytes each;
// all other characters as in UTF-8. Bytes that are not UTF-8 become U+FFFD. The format cannot
// hold more than 65,535 bytes: longer texts end before the first character that does not fit
// whole, so a surrogate pair is never split.
void nbt_write_string(std::string& out, std::string_view name, std::string_view value);

// The whole uncompressed "servers.dat" with one server.
std::string servers_dat_bytes(std::string_view display_name, std::string_view address);

struct ServerTargetInput {
  std::string mode;
  std::optional<std::string> server_id;
  bool skip_auto_connect = false;
  std::optional<std::string> connect_host;
  std::optional<nlohmann::json> server;
  std::filesystem::path game_dir;
};

// Whether the game should join the server by itself.
bool auto_connect_enabled(bool skip_auto_connect, const std::optional<std::string>& server_id);

// The connect target "host:port" of a server launch with automatic connection, or nothing
// (writing "servers.dat" instead when automatic connection is off). Never fails the launch.
std::optional<std::string> resolve_server_target(const ServerTargetInput& input,
                                                 ProgressSink& progress);

}  // namespace veldoran::core::mc
