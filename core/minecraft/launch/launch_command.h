// The game's command line: an installed version (and the versions it inherits from), the
// memory size, the identity and the game folder turned into the Java arguments — JVM
// arguments, main class, game arguments. Reads only files under the Minecraft root.
//
// The list holds the access token: it is handed to the process and never logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "core/minecraft/rules.h"

namespace veldoran::core::mc {

struct LaunchAuth {
  std::string username;
  // Lower-case hexadecimal, 8-4-4-4-12 with dashes.
  std::string uuid;
  std::string access_token;
  std::string user_type;
};

// Placeholder token ("${name}", braces included) to its value.
using PlaceholderMap = std::map<std::string, std::string, std::less<>>;

// Replaces every placeholder of the map in one pass over `text`: a value is never scanned
// again, so a value that itself looks like a placeholder stays as it is. Unknown
// placeholders stay.
std::string substitute_placeholders(std::string_view text, const PlaceholderMap& map);

// The texts one `arguments` array contributes: strings substituted; objects whose rules allow
// them (for this host and `features`) contribute their `value` (a string, or each string of
// an array), substituted; anything else nothing.
std::vector<std::string> evaluate_arg_rules(const nlohmann::json& array, const PlaceholderMap& map,
                                            const FeatureSet& features);

// "-Xmx…" or "-Xms…".
bool is_heap_arg(std::string_view arg);

// Merges one JVM argument into the list as a child version overrides its parent: a "-cp" or
// "-classpath" drops the earlier one and all after it; a heap size replaces the one of the
// same kind; a "-D"/"-XX:" setting replaces the same key; anything else is appended; an
// empty text is dropped.
void merge_jvm_arg(std::vector<std::string>& args, std::string arg);

// Adds "client-" and "<inheritsFrom>.jar" to every "-DignoreList=" argument that lacks them.
void extend_ignore_list(std::vector<std::string>& args,
                        const std::optional<std::string>& inherits_from);

// The game arguments that join a server: "--quickPlayMultiplayer" and the target when the
// version supports it, else "--server", host, "--port", port (25565 without one).
std::vector<std::string> connect_args(std::string_view target, bool quick_play);

// Whether a version chain joins servers by quick play: any game argument mentions
// "quickPlayMultiplayer", or the top id's first "N.M" is 1.20 or later.
bool supports_quick_play(const std::vector<nlohmann::json>& chain, std::string_view top_id);

struct LaunchCommandInput {
  std::filesystem::path mc_root;
  std::string version_id;
  std::uint32_t ram_gb = 2;
  LaunchAuth auth;
  std::filesystem::path game_dir;
  // "host:port" or "host"; nothing or empty for no server.
  std::optional<std::string> connect_target;
  std::vector<std::string> extra_jvm_args;
};

// The complete argument list for the Java executable (the executable itself not included).
Result<std::vector<std::string>> build_launch_command(const LaunchCommandInput& input);

}  // namespace veldoran::core::mc
