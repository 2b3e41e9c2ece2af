// The game's "options.txt" (one "key:value" line per setting) edited key by key, the option
// sets the launcher applies, the Oculus shader switch, and the light performance profile with
// its marker file.
//
// Editing keeps every line it does not set, in its place and byte for byte (a file from
// another system in another encoding included), and the file's own line ends; empty lines
// are dropped on every write. Every edit is best effort for its callers: a file that exists
// but cannot be read is left as it is.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/error.h"

namespace veldoran::core::mc {

using OptionPair = std::pair<std::string_view, std::string_view>;

inline constexpr OptionPair kLightProfileOptions[] = {
    {"renderDistance", "6"},
    {"simulationDistance", "5"},
    {"graphicsMode", "0"},
    {"clouds", "false"},
    {"entityShadows", "false"},
    {"particles", "0"},
    {"entityDistanceScaling", "0.6"},
    {"mipmapLevels", "1"},
    {"mipmaps", "1"},
    {"biomeBlendRadius", "1"},
    {"ao", "false"},
    {"fancyGraphics", "false"},
};
inline constexpr OptionPair kShaderOptions[] = {
    {"renderDistance", "8"},    {"simulationDistance", "6"}, {"maxFps", "120"},
    {"entityShadows", "false"}, {"particles", "2"},          {"graphicsMode", "0"},
    {"clouds", "false"},
};
inline constexpr OptionPair kTessarkOptions[] = {
    {"renderDistance", "8"},
    {"simulationDistance", "8"},
    {"maxFps", "120"},
    {"entityShadows", "false"},
    {"particles", "1"},
    {"biomeBlendRadius", "2"},
    {"clouds", "false"},
    {"entityDistanceScaling", "0.8"},
    {"mipmaps", "2"},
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

// For each pair in order: the first line starting with "key:" becomes "key:value", or the
// line is appended. Works on game_dir/options.txt; a missing file is created.
void set_options(const std::filesystem::path& game_dir, std::span<const OptionPair> pairs);

bool light_perf_marker_exists(const std::filesystem::path& game_dir);
// "shaderPack=OFF" in config/oculus.properties and "shaderPack:OFF" in options.txt.
void disable_oculus_shaders(const std::filesystem::path& game_dir);
// The light options, shaders off, and the marker file (which nothing ever deletes).
void apply_light_performance_profile(const std::filesystem::path& game_dir);

}  // namespace veldoran::core::mc
