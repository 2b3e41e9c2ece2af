#include "core/minecraft/server_family.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "core/common/text_util.h"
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

namespace {

constexpr std::array<std::string_view, 4> kAdventureKinds = {"adventure", "veldoran-adventure",
                                                             "veldoran-journey", "journey"};
constexpr std::array<std::string_view, 5> kRpgKinds = {"rpg", "mmorpg", "rpg-mmorpg", "rpg-bdo",
                                                       "rpg-fabric"};
constexpr std::array<std::string_view, 5> kTessarkKinds = {"grief", "tessark", "vanilla", "ванилла",
                                                           "gr"};

// The servers media mode serves: the id the network gives each, the kinds that name it (ASCII
// lower case), and the loader and game version media mode runs it on.
struct MediaModeServer {
  std::string_view server_id;
  std::span<const std::string_view> kinds;
  std::string_view loader;
  std::string_view mc_version;
};

constexpr std::array<MediaModeServer, 3> kMediaModeServers = {{
    {"Adventure", kAdventureKinds, "neoforge", "1.21.1"},
    {"RPG", kRpgKinds, "forge", "1.20.1"},
    {"Ванилла", kTessarkKinds, "neoforge", "1.21.8"},
}};

const MediaModeServer* media_mode_server(std::string_view kind) {
  const std::string key = ascii_lower(trim_ascii(kind));
  for (const MediaModeServer& server : kMediaModeServers)
    if (std::ranges::find(server.kinds, key) != server.kinds.end()) return &server;
  return nullptr;
}

}  // namespace

std::optional<LoaderSpec> media_mode_target_for_server(std::string_view kind) {
  const MediaModeServer* server = media_mode_server(kind);
  if (!server) return std::nullopt;
  return LoaderSpec{std::string(server->loader), std::string(server->mc_version), std::nullopt};
}

std::optional<std::string> media_mode_server_id(std::string_view kind) {
  const MediaModeServer* server = media_mode_server(kind);
  if (!server) return std::nullopt;
  return std::string(server->server_id);
}

}  // namespace veldoran::core::mc
