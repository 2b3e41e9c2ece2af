#include "core/minecraft/server_family.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

#include "core/common/text_util.h"
#include "core/common/utilities.h"

namespace veldoran::core::mc {
namespace {

bool one_of(std::string_view value, std::initializer_list<std::string_view> set) {
  return std::ranges::find(set, value) != set.end();
}

}  // namespace

bool is_vanilla_family_server(std::optional<std::string_view> server_id) {
  if (!server_id) return false;
  static constexpr std::array<std::string_view, 5> kFamily = {"Ванилла", "Tessark", "GRIEF",
                                                              "tessark", "vanilla"};
  const std::string_view id = trim_space(*server_id);
  for (std::string_view member : kFamily)
    if (id == member) return true;
  return false;
}

std::optional<LoaderSpec> media_mode_target_for_server(std::string_view kind) {
  const std::string key = ascii_lower(trim_ascii(kind));
  if (one_of(key, {"adventure", "veldoran-adventure", "veldoran-journey", "journey"})) {
    return LoaderSpec{"neoforge", "1.21.1", std::nullopt};
  }
  if (one_of(key, {"rpg", "mmorpg", "rpg-mmorpg", "rpg-bdo", "rpg-fabric"})) {
    return LoaderSpec{"forge", "1.20.1", std::nullopt};
  }
  if (one_of(key, {"grief", "tessark", "vanilla", "ванилла", "gr"})) {
    return LoaderSpec{"neoforge", "1.21.8", std::nullopt};
  }
  return std::nullopt;
}

}  // namespace veldoran::core::mc
