#include "core/minecraft/install/options_file.h"

#include <charconv>
#include <system_error>

#include <spdlog/spdlog.h>

#include "core/common/fs_util.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;

// The data versions of the 1.11, 1.16 and 1.19 releases, as their "version:" line says.
constexpr unsigned kDataVersion111 = 819;
constexpr unsigned kDataVersion116 = 2566;
constexpr unsigned kDataVersion119 = 3105;

// Replaces the first line starting with `prefix` by `line`, or appends it.
void replace_or_append(std::vector<std::string>& lines, std::string_view prefix, std::string line) {
  for (auto& existing : lines) {
    if (existing.starts_with(prefix)) {
      existing = std::move(line);
      return;
    }
  }
  lines.push_back(std::move(line));
}

void log_unwritten(const fs::path& path, const Result<void>& written) {
  if (!written) {
    spdlog::debug("options file not written: path={} error={}", path.string(),
                  written.error().text());
  }
}

std::optional<unsigned> whole_number(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A setting of the option sets (written as 1.16 to 1.18 write it) in the given format.
OptionPair game_option(OptionPair pair, const OptionsFormat& format) {
  const auto [key, value] = pair;
  if (key == "graphicsMode" && !format.graphics_mode) {
    return {"fancyGraphics", value == "0" ? "false" : "true"};
  }
  if (key == "ao" && format.typed_values) return {"ao", value == "0" ? "false" : "true"};
  if (key == "renderClouds" && format.typed_values) {
    if (value == "true") return {key, "\"true\""};
    if (value == "fast") return {key, "\"fast\""};
    return {key, "\"false\""};
  }
  if (key == "lang" && !format.lower_case_language) {
    // Before 1.11 the game opens "lang/<code>.lang" by the exact code, and its assets spell the
    // country in capitals ("ru_RU"); "ru_ru" there is no language and falls back to English.
    if (value == "ru_ru") return {key, "ru_RU"};
  }
  return pair;
}

}  // namespace

Result<OptionLines> read_option_lines(const fs::path& path) {
  OptionLines out;
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return out;
  auto text = read_file(path);
  if (!text) return fail(text.error());
  std::string_view rest = *text;
  if (const auto first = rest.find('\n'); first != std::string_view::npos) {
    out.crlf = first > 0 && rest[first - 1] == '\r';
  }
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

Result<void> write_option_lines(const fs::path& path, const OptionLines& lines) {
  const std::string_view eol = lines.crlf ? "\r\n" : "\n";
  std::string text;
  for (const auto& line : lines.lines) {
    if (line.empty()) continue;
    text += line;
    text += eol;
  }
  return write_file_atomic(path, text);
}

std::optional<OptionsFormat> options_format_for_version(std::string_view game_version) {
  if (!game_version.starts_with("1.")) return std::nullopt;
  std::string_view rest = game_version.substr(2);
  const auto dot = rest.find('.');
  const auto minor = whole_number(rest.substr(0, dot));
  if (!minor) return std::nullopt;
  if (dot != std::string_view::npos && !whole_number(rest.substr(dot + 1))) return std::nullopt;
  return OptionsFormat{.graphics_mode = *minor >= 16,
                       .typed_values = *minor >= 19,
                       .lower_case_language = *minor >= 11};
}

std::optional<OptionsFormat> options_format_of_lines(const OptionLines& lines) {
  for (const auto& line : lines.lines) {
    if (!line.starts_with("version:")) continue;
    const auto data_version = whole_number(std::string_view(line).substr(8));
    if (!data_version) return std::nullopt;
    return OptionsFormat{.graphics_mode = *data_version >= kDataVersion116,
                         .typed_values = *data_version >= kDataVersion119,
                         .lower_case_language = *data_version >= kDataVersion111};
  }
  return std::nullopt;
}

void set_options(const fs::path& game_dir, std::span<const OptionPair> pairs,
                 std::optional<std::string_view> game_version) {
  const fs::path path = game_dir / "options.txt";
  auto lines = read_option_lines(path);
  if (!lines) {
    spdlog::debug("options file not read: path={} error={}", path.string(), lines.error().text());
    return;
  }
  std::optional<OptionsFormat> format;
  if (game_version) format = options_format_for_version(*game_version);
  if (!format) format = options_format_of_lines(*lines);
  if (!format) format = OptionsFormat{};
  for (const auto& pair : pairs) {
    const auto [key, value] = game_option(pair, *format);
    // The ":" is part of the match: a key never takes the line of a longer key.
    const std::string prefix = std::string(key) + ":";
    replace_or_append(lines->lines, prefix, prefix + std::string(value));
  }
  log_unwritten(path, write_option_lines(path, *lines));
}

bool light_perf_marker_exists(const fs::path& game_dir) {
  std::error_code ec;
  return fs::exists(game_dir / kLightPerfMarkerName, ec);
}

void disable_oculus_shaders(const fs::path& game_dir) {
  const fs::path path = game_dir / "config" / "oculus.properties";
  if (auto lines = read_option_lines(path)) {
    replace_or_append(lines->lines, "shaderPack=", "shaderPack=OFF");
    log_unwritten(path, write_option_lines(path, *lines));
  }
  static constexpr OptionPair kShadersOff[] = {{"shaderPack", "OFF"}};
  set_options(game_dir, kShadersOff);
}

void apply_light_performance_profile(const fs::path& game_dir,
                                     std::optional<std::string_view> game_version) {
  set_options(game_dir, kLightProfileOptions, game_version);
  disable_oculus_shaders(game_dir);
  std::error_code ec;
  fs::create_directories(game_dir, ec);
  const fs::path marker = game_dir / kLightPerfMarkerName;
  log_unwritten(marker, write_file_atomic(marker, kLightPerfMarkerText));
}

}  // namespace veldoran::core::mc
