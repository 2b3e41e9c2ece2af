// Which of the network's servers share the vanilla family's rules (account session, join
// ticket, client extras, media tools). The match is exact after trimming, letter case
// included, because the site sends these ids verbatim.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/minecraft/install/loader_spec.h"

namespace veldoran::core::mc {

// True when the trimmed id is one of "Ванилла", "Tessark", "GRIEF", "tessark", "vanilla".
// An absent id is not of the family.
bool is_vanilla_family_server(std::optional<std::string_view> server_id);

// The loader and game version media mode runs a server kind on, or nothing when media mode is
// not offered for it. Kinds are compared trimmed and with ASCII letters lower-cased:
// "adventure", "veldoran-adventure", "veldoran-journey", "journey" (Adventure); "rpg",
// "mmorpg", "rpg-mmorpg", "rpg-bdo", "rpg-fabric" (MMORPG); "grief", "tessark", "vanilla",
// "ванилла", "gr" (Tessark).
std::optional<LoaderSpec> media_mode_target_for_server(std::string_view kind);

// The id the network gives the server a media-mode kind names: "Adventure", "RPG", or
// "Ванилла" for Tessark; nothing for a kind media mode does not serve. The media screen names
// its profiles by such kinds ("adventure", "rpg-mmorpg", "grief"), and every other name of
// these servers is one of them in some letter case ("GRIEF", "Tessark", "MMORPG", "Journey").
std::optional<std::string> media_mode_server_id(std::string_view kind);

}  // namespace veldoran::core::mc
