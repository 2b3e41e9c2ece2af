#include "core/minecraft/install/options_file.h"

#include <system_error>

#include <spdlog/spdlog.h>

#include "core/common/fs_util.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;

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

void set_options(const fs::path& game_dir, std::span<const OptionPair> pairs) {
  const fs::path path = game_dir / "options.txt";
  auto lines = read_option_lines(path);
  if (!lines) {
    spdlog::debug("options file not read: path={} error={}", path.string(), lines.error().text());
    return;
  }
  for (const auto& [key, value] : pairs) {
    // The ":" is part of the match: "mipmaps" never takes the "mipmapLevels" line.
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

void apply_light_performance_profile(const fs::path& game_dir) {
  set_options(game_dir, kLightProfileOptions);
  disable_oculus_shaders(game_dir);
  std::error_code ec;
  fs::create_directories(game_dir, ec);
  const fs::path marker = game_dir / kLightPerfMarkerName;
  log_unwritten(marker, write_file_atomic(marker, kLightPerfMarkerText));
}

}  // namespace veldoran::core::mc
