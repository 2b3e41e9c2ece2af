#include "core/common/safe_path.h"

#include <fmt/format.h>
#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

namespace veldoran::core::mc {

namespace {

bool has_control_character(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

// The components of a relative path, or nothing when the path is not safe.
std::optional<std::vector<std::string_view>> safe_components(std::string_view relative) {
  if (relative.empty() || has_control_character(relative)) return std::nullopt;
  if (relative.front() == '/' || relative.front() == '\\') return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view part = relative.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  // A drive ("C:") or a stream name would make the path absolute elsewhere; a first component
  // ending in ":" is never one of ours.
  if (parts.front().size() >= 2 && parts.front()[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(parts.front()[0]))) {
    return std::nullopt;
  }
  return parts;
}

}  // namespace

Result<std::filesystem::path> join_inside(const std::filesystem::path& root,
                                          std::string_view relative) {
  auto parts = safe_components(relative);
  if (!parts) return fail(CoreError::message(fmt::format("небезопасный путь: {}", relative)));
  std::filesystem::path out = root;
  for (std::string_view part : *parts) out /= std::filesystem::path(std::string(part));
  return out;
}

bool is_safe_relative_path(std::string_view relative) {
  return safe_components(relative).has_value();
}

std::string normalize_relative(std::string_view relative) {
  auto parts = safe_components(relative);
  if (!parts) return {};
  std::string out;
  for (std::string_view part : *parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

bool is_safe_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  if (has_control_character(name)) return false;
  return name.find_first_of("/\\") == std::string_view::npos;
}

bool is_plain_file_name(std::string_view name) {
  return is_safe_name(name) && name.front() != '.' && name.find(':') == std::string_view::npos;
}

Result<std::filesystem::path> join_plain_inside(const std::filesystem::path& root,
                                                std::string_view relative) {
  auto parts = safe_components(relative);
  if (!parts || !std::ranges::all_of(*parts, is_plain_file_name)) {
    return fail(CoreError::message(fmt::format("небезопасный путь: {}", relative)));
  }
  std::filesystem::path out = root;
  for (std::string_view part : *parts) out /= std::filesystem::path(std::string(part));
  return out;
}

bool is_sha1_hex(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace veldoran::core::mc
