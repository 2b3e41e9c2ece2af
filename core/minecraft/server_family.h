// Which of the network's servers share the vanilla family's rules (account session, join
// ticket, client extras, media tools). The match is exact after trimming, letter case
// included, because the site sends these ids verbatim.
#pragma once
#include <optional>
#include <string_view>

#include "core/minecraft/install/loader_spec.h"

namespace veldoran::core::mc {

// True when the trimmed id is one of "Ванилла", "Tessark", "GRIEF", "tessark", "vanilla".
// An absent id is not of the family.
bool is_vanilla_family_server(std::optional<std::string_view> server_id);

// The loader and game version media mode runs a server kind on, or nothing when media mode is
// not offered for it.
std::optional<LoaderSpec> media_mode_target_for_server(std::string_view kind);

}  // namespace veldoran::core::mc
