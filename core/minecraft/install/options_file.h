// The game's "options.txt" (one "key:value" line per setting) edited key by key, the option
// sets the launcher applies, the Oculus shader switch, and the light performance profile with
// its marker file.
//
// Editing keeps every line it does not set, in its place and byte for byte (a file from
// another system in another encoding included), and the file's own line ends; empty lines
// are dropped on every write. Every edit is best effort for its callers: a file that exists
// but cannot be read is left as it is.
//
// The game's keys and value types changed between versions, so a setting is written the way
// the version about to read it does (`OptionsFormat`): graphics is "fancyGraphics" true/false
// before 1.16 and "graphicsMode" 0 (fast), 1 (fancy) or 2 (fabulous) from 1.16 on; smooth
// lighting "ao" is a level 0–2 up to 1.18 and true/false from 1.19 on, when "renderClouds"
// also became a JSON text ("true", "fast" or "false" in quotes). The language code "lang" is
// lower case from 1.11 on ("ru_ru") and mixed case before ("ru_RU"), looked up exactly.
// "particles" is 0 (all), 1 (decreased) or 2 (minimal) and "mipmapLevels" the mipmap key in
// every version.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/error.h"

namespace veldoran::core::mc {

using OptionPair = std::pair<std::string_view, std::string_view>;

// The option sets, each setting written as 1.16 to 1.18 write it; `set_options` turns
// "graphicsMode", "ao", "renderClouds" and "lang" into the form of the version it writes for.
// The light profile: the listed distances, fast graphics, no clouds, no entity shadows, the
// fewest particles, no mipmaps, no smooth lighting.
inline constexpr OptionPair kLightProfileOptions[] = {
    {"renderDistance", "6"},
    {"simulationDistance", "5"},
    {"graphicsMode", "0"},
    {"renderClouds", "false"},
    {"entityShadows", "false"},
    {"particles", "2"},
    {"entityDistanceScaling", "0.6"},
    {"mipmapLevels", "0"},
    {"biomeBlendRadius", "1"},
    {"ao", "0"},
};
inline constexpr OptionPair kShaderOptions[] = {
    {"renderDistance", "8"},    {"simulationDistance", "6"}, {"maxFps", "120"},
    {"entityShadows", "false"}, {"particles", "2"},          {"graphicsMode", "0"},
    {"renderClouds", "false"},
};
inline constexpr OptionPair kTessarkOptions[] = {
    {"renderDistance", "8"},
    {"simulationDistance", "8"},
    {"maxFps", "120"},
    {"entityShadows", "false"},
    {"particles", "1"},
    {"biomeBlendRadius", "2"},
    {"renderClouds", "false"},
    {"entityDistanceScaling", "0.8"},
    {"mipmapLevels", "2"},
    {"graphicsMode", "1"},
    {"darkMojangStudiosBackground", "true"},
};
inline constexpr OptionPair kOffhandKeyOption[] = {{"key_key.swapOffhand", "key.keyboard.y"}};
inline constexpr OptionPair kJadeKeyOptions[] = {
    {"key_key.jade.config", "key.keyboard.unknown"},
    {"key_key.jade.show_overlay", "key.keyboard.unknown"},
    {"key_key.jade.toggle_liquid", "key.keyboard.unknown"},
    {"key_key.jade.show_details", "key.keyboard.unknown"},
    {"key_key.jade.show_details_alternative", "key.keyboard.unknown"},
    {"key_key.jade.show_recipes", "key.keyboard.unknown"},
    {"key_key.jade.show_uses", "key.keyboard.unknown"},
    {"key_key.jade.narrate", "key.keyboard.unknown"},
};
inline constexpr OptionPair kLanguageOptions[] = {{"lang", "ru_ru"}, {"guiScale", "2"}};

inline constexpr std::string_view kLightPerfMarkerName = ".veldoran-light-perf";
inline constexpr std::string_view kLightPerfMarkerText = "veldoran light performance profile\n";

// The lines of a settings file as bytes, and whether it broke them with "\r\n" (kept on
// writing).
struct OptionLines {
  std::vector<std::string> lines;
  bool crlf = false;
};

// Split at "\n" or "\r\n", whatever the bytes; a missing file gives no lines.
// Errors: Io when the file exists but cannot be read.
Result<OptionLines> read_option_lines(const std::filesystem::path& path);
// Creates the parent folders, drops empty lines, ends every line with the file's line end,
// and writes the file whole.
Result<void> write_option_lines(const std::filesystem::path& path, const OptionLines& lines);

// How one game version writes the settings whose form changed between versions.
struct OptionsFormat {
  // "graphicsMode" 0–2 (1.16 on) rather than "fancyGraphics" true/false.
  bool graphics_mode = true;
  // "ao" true/false and "renderClouds" a JSON text (1.19 on) rather than a level and a word.
  bool typed_values = true;
  // Language codes in lower case, "ru_ru" (1.11 on), rather than the mixed case "ru_RU" that
  // older games look up exactly.
  bool lower_case_language = true;
  bool operator==(const OptionsFormat&) const = default;
};

// The format of a release version id ("1.12.2", "1.20.1", "1.21"); nothing for other ids.
std::optional<OptionsFormat> options_format_for_version(std::string_view game_version);
// The format of the game that last wrote the lines, from their "version:" line (the game's
// data version: 1343 for 1.12.2, 2566 for 1.16, 3105 for 1.19); nothing without one.
std::optional<OptionsFormat> options_format_of_lines(const OptionLines& lines);

// For each pair in order, in the form the game reads (the format of `game_version` when that
// is a release id, else that of the game that last wrote the file, else the newest): the first
// line starting with "key:" becomes "key:value", or the line is appended. Works on
// game_dir/options.txt; a missing file is created.
void set_options(const std::filesystem::path& game_dir, std::span<const OptionPair> pairs,
                 std::optional<std::string_view> game_version = std::nullopt);

bool light_perf_marker_exists(const std::filesystem::path& game_dir);
// "shaderPack=OFF" in config/oculus.properties and "shaderPack:OFF" in options.txt.
void disable_oculus_shaders(const std::filesystem::path& game_dir);
// The light options (for `game_version` as `set_options` does), shaders off, and the marker
// file (which nothing ever deletes). A launch applies it again to a marked folder with the
// version it starts.
void apply_light_performance_profile(const std::filesystem::path& game_dir,
                                     std::optional<std::string_view> game_version = std::nullopt);

}  // namespace veldoran::core::mc
