/*
 * Turns profile names into folders under the Minecraft root and trims Unicode whitespace. A small
 * UTF-8 decoder steps through text one code point at a time and treats malformed bytes as single
 * characters. `profile_folder_name` uses it to replace each character outside a small ASCII set
 * with one "_", and `trim_unicode` uses it to find the span between leading and trailing spaces.
 * `game_dir_for` and `resolve_media_profile_folders` choose which name applies, then
 * `profile_dir_for` places it under "profiles".
 */
#include "core/minecraft/game_dirs.h"

#include "core/minecraft/server_family.h"
#include "core/settings/mc_root.h"
#include "core/settings/settings.h"

namespace veldoran::core::mc {

namespace fs = std::filesystem;

namespace {

bool is_kept_ascii(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// Length of the UTF-8 sequence a lead byte announces; 1 for a byte that cannot lead one.
std::size_t utf8_sequence_length(unsigned char lead) {
  // 0xC0 and 0xC1 would only start overlong forms, and 0xF5 and above go past U+10FFFF, so they
  // fall through to 1.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Decodes the code point at `i` (advancing `i`); invalid bytes count as one character each.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t length = utf8_sequence_length(lead);
  // A truncated sequence at the end consumes only its lead byte.
  if (length == 1 || i + length > text.size()) {
    ++i;
    return lead < 0x80 ? lead : 0xFFFD;
  }
  // The mask keeps the lead's payload bits: 0x1F for length 2, 0x0F for 3, 0x07 for 4. Example: C3
  // A9 gives (0x03 << 6) | 0x29 = U+00E9.
  char32_t cp = lead & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if (!is_continuation(c)) {
      // Only the lead is consumed, so the following byte is examined again on its own.
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += length;
  return cp;
}

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string profile_folder_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (is_kept_ascii(c)) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Any other character, whatever its byte length, becomes one "_". "My Pack" gives "My_Pack",
    // and a seven-letter Cyrillic name gives seven underscores.
    next_code_point(name, i);
    out.push_back('_');
  }
  // "." and ".." would name the profiles folder itself or the Minecraft root.
  if (out == ".") return "_";
  if (out == "..") return "__";
  return out;
}

fs::path profile_dir_for(const fs::path& mc_root, std::string_view name) {
  fs::path dir = mc_root / "profiles";
  const std::string folder = profile_folder_name(name);
  // Only an empty name gives an empty folder, which leaves the profiles folder itself.
  if (!folder.empty()) dir /= folder;
  return dir;
}

std::string trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_unicode_space(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  std::size_t last_kept_end = begin;
  while (end < text.size()) {
    const char32_t cp = next_code_point(text, end);
    if (!is_unicode_space(cp)) last_kept_end = end;
  }
  return std::string(text.substr(begin, last_kept_end - begin));
}

std::string choose_profile_name(const std::optional<std::string>& profile_id,
                                const std::optional<std::string>& spec_id,
                                std::string_view fallback) {
  if (profile_id) {
    std::string trimmed = trim_unicode(*profile_id);
    if (!trimmed.empty()) return trimmed;
  }
  // A profile id that trims to nothing falls through to the spec id, which is used untrimmed.
  if (spec_id) return *spec_id;
  return std::string(fallback);
}

fs::path game_dir_for(const fs::path& mc_root, const std::optional<std::string>& server_id,
                      const std::optional<std::string>& spec_id, std::string_view version_id) {
  // Precedence: server id, then spec id, then version id.
  if (server_id) return profile_dir_for(mc_root, *server_id);
  if (spec_id) return profile_dir_for(mc_root, *spec_id);
  return profile_dir_for(mc_root, version_id);
}

MediaProfileFolders resolve_media_profile_folders(const LauncherLayout& layout,
                                                  const std::optional<std::string>& profile_id) {
  const Settings settings = load_settings(layout.settings_path);
  std::string name;
  if (profile_id) name = trim_unicode(*profile_id);
  if (name.empty() && settings.server_id) name = trim_unicode(*settings.server_id);
  if (name.empty()) {
    name = trim_unicode(settings.selection_id);
    // The custom selections have no folder of their own and share "default".
    if (name.empty() || name == "custom" || name == "__custom__") name = "default";
  }
  const fs::path root = effective_mc_root(settings.mc_root, layout);
  // The media screen names a server by its media profile ("grief" for Tessark, whose id is
  // "Ванилла"); its game runs in the folder of the server's id.
  const std::optional<std::string> server = media_mode_server_id(name);
  // The game folder comes from the mapped server id when one exists, and the profile folder from
  // the media name; both are the same folder when there is no mapping.
  return {game_dir_for(root, server.value_or(name), std::nullopt, ""), profile_dir_for(root, name)};
}

fs::path resolve_media_profile_dir(const LauncherLayout& layout,
                                   const std::optional<std::string>& profile_id) {
  return resolve_media_profile_folders(layout, profile_id).game_dir;
}

}  // namespace veldoran::core::mc
