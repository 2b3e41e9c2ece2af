#include "core/minecraft/server_family.h"

#include <array>

#include "core/common/utilities.h"

namespace veldoran::core::mc {

bool is_vanilla_family_server(std::optional<std::string_view> server_id) {
  if (!server_id) return false;
  static constexpr std::array<std::string_view, 5> kFamily = {"Ванилла", "Tessark", "GRIEF",
                                                              "tessark", "vanilla"};
  const std::string_view id = trim_space(*server_id);
  for (std::string_view member : kFamily)
    if (id == member) return true;
  return false;
}

}  // namespace veldoran::core::mc
