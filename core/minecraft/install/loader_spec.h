// Which game version and mod loader a launch asks for: a modpack definition turned into a
// `LoaderSpec`, and the version id the loader installs under.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace veldoran::core::mc {

struct LoaderSpec {
  // Lower-cased: "vanilla", "fabric", "forge", "neoforge"; any other text counts as plain.
  std::string loader;
  std::string mc_version;
  std::optional<std::string> loader_version;
  bool operator==(const LoaderSpec&) const = default;
};

inline constexpr std::string_view kDefaultFabricLoader = "0.16.9";
inline constexpr std::string_view kDefaultNeoForge = "21.1.192";

// The NeoForge version of a modpack id when its modpack definition names none.
std::string default_neoforge_version(std::string_view spec_id);

// A modpack definition (absent = an empty object) and the requested version turned into a
// LoaderSpec.
LoaderSpec loader_spec_from(const std::optional<nlohmann::json>& spec,
                            std::string_view requested_version);

// The game version inside a text: the first "1." not preceded by a digit, with its digits and
// one more ".digits" group ("Forge 1.20.1 pack" → "1.20.1"); the trimmed text otherwise.
std::string normalize_mc_version(std::string_view text);

// "fabric-loader-{loader}-{mc}", "{mc}-forge-{loader}", "neoforge-{loader}" ("latest" for a
// missing loader version); the game version itself for any other loader.
std::string installed_version_id(const LoaderSpec& spec);

// A version text from a modpack definition or a loader's service that may become part of a URL and
// a folder name: 1 to 64 bytes of ASCII letters, digits, ".", "-", "_" and "+", starting with a
// letter or digit, without "..".
bool is_safe_loader_version(std::string_view text);

}  // namespace veldoran::core::mc
