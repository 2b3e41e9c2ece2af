// Which of the network's servers share the vanilla family's rules (account session, join
// ticket, client extras, media tools). The match is exact after trimming, letter case
// included, because the site sends these ids verbatim.
#pragma once
#include <optional>
#include <string_view>

namespace veldoran::core::mc {

// True when the trimmed id is one of "Ванилла", "Tessark", "GRIEF", "tessark", "vanilla".
// An absent id is not of the family.
bool is_vanilla_family_server(std::optional<std::string_view> server_id);

}  // namespace veldoran::core::mc
