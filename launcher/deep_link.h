// "veldoran:" links handed over by a second launch: a game invite (select a server and play)
// or a direct-message conversation with a friend. The running launcher comes to the front and
// passes every link to the page as data, in three events.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shell.h"

namespace veldoran::launcher {

// Reads one argument as a link. "veldoran://" or "veldoran:" in any case starts one; so does
// "--deep-link=" (exactly) followed by one. The object is
//   a play link   {"serverId": S, "play": true, "invite": {"serverId": S, "play": true}}
//                 when the lower-cased path contains "play" or the query has "serverId"/"server";
//   a friend link {"friend": N, "username": N}
//                 when the path contains "friend" or the query has "user"/"username";
//   otherwise     the query itself, every value a decoded string.
// Nothing when the argument is not a link. Pure.
std::optional<nlohmann::json> parse_deep_link(std::string_view argument);

// A query value: "+" as a space, "%XX" as that byte (a "%" without two hex digits stays), and
// the bytes read as UTF-8 with U+FFFD for each bad sequence.
std::string decode_query_value(std::string_view value);

// The single-instance guard's callback: brings "main" to the front, then emits for every
// argument after the program path that is a link "deep-link" with its object,
// "accept-game-invite" with its "invite" value when it has one, and "open-friend-dm"
// {"username": …} when its "friend" is a string.
void on_second_instance(platform::Shell& shell, const std::vector<std::string>& argv);

}  // namespace veldoran::launcher
