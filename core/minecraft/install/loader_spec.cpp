#include "core/minecraft/install/loader_spec.h"

#include <cctype>
#include <charconv>

#include "core/common/text_util.h"

namespace veldoran::core::mc {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::optional<std::string> text_at(const nlohmann::json& spec, const char* key) {
  auto it = spec.find(key);
  if (it == spec.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> first_text_of_array(const nlohmann::json& spec, const char* key) {
  auto it = spec.find(key);
  if (it == spec.end() || !it->is_array() || it->empty() || !(*it)[0].is_string()) {
    return std::nullopt;
  }
  return (*it)[0].get<std::string>();
}

std::optional<unsigned long> parse_unsigned(std::string_view text) {
  text = trim_space(text);
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "1.X.Y" from a NeoForge version "X.Y.Z…" (three or more parts).
std::optional<std::string> mc_version_from_neoforge(std::string_view version) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = version.find('.', start);
    parts.push_back(version.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() < 3) return std::nullopt;
  auto x = parse_unsigned(parts[0]);
  auto y = parse_unsigned(parts[1]);
  if (!x || !y) return std::nullopt;
  return "1." + std::to_string(*x) + "." + std::to_string(*y);
}

}  // namespace

std::string default_neoforge_version(std::string_view spec_id) {
  if (spec_id == "anarchy-emotecraft") return "21.8.54";
  return std::string(kDefaultNeoForge);
}

std::string normalize_mc_version(std::string_view text) {
  text = trim_space(text);
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] != '1' || text[i + 1] != '.') continue;
    if (i > 0 && is_digit(text[i - 1])) continue;
    std::string out = "1.";
    std::size_t pos = i + 2;
    while (pos < text.size() && is_digit(text[pos])) out += text[pos++];
    if (pos + 1 < text.size() && text[pos] == '.' && is_digit(text[pos + 1])) {
      out += '.';
      ++pos;
      while (pos < text.size() && is_digit(text[pos])) out += text[pos++];
    }
    return out;
  }
  return std::string(text);
}

LoaderSpec loader_spec_from(const std::optional<nlohmann::json>& spec_value,
                            std::string_view requested_version) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  const nlohmann::json& spec = spec_value && spec_value->is_object() ? *spec_value : kEmpty;

  LoaderSpec out;
  std::optional<std::string> loader;
  if (spec.contains("loader")) {
    loader = text_at(spec, "loader");
  } else {
    loader = text_at(spec, "modLoader");
  }
  out.loader = loader ? ascii_lower(*loader) : "vanilla";

  for (const char* key : {"loaderVersion", "neoforgeVersion", "forgeVersion"}) {
    if (!spec.contains(key)) continue;
    out.loader_version = text_at(spec, key);
    break;
  }
  if (!out.loader_version && out.loader == "neoforge") {
    out.loader_version = default_neoforge_version(text_at(spec, "id").value_or(""));
  }

  std::optional<std::string> mc;
  if (auto first = first_text_of_array(spec, "gameVersions")) {
    mc = first;
  } else if (auto first_mc = first_text_of_array(spec, "mcVersions")) {
    mc = first_mc;
  } else if (spec.contains("mcVersion")) {
    mc = text_at(spec, "mcVersion");
  } else {
    mc = text_at(spec, "minecraft");
  }
  if (!mc && out.loader == "neoforge" && out.loader_version) {
    mc = mc_version_from_neoforge(*out.loader_version);
  }
  out.mc_version = normalize_mc_version(mc ? *mc : std::string(requested_version));
  return out;
}

std::string installed_version_id(const LoaderSpec& spec) {
  std::string loader_version = spec.loader_version.value_or("latest");
  if (spec.loader == "fabric") return "fabric-loader-" + loader_version + "-" + spec.mc_version;
  if (spec.loader == "forge") return spec.mc_version + "-forge-" + loader_version;
  if (spec.loader == "neoforge") return "neoforge-" + loader_version;
  return spec.mc_version;
}

bool is_safe_loader_version(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  if (!std::isalnum(static_cast<unsigned char>(text[0]))) return false;
  if (text.find("..") != std::string_view::npos) return false;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '.' || c == '-' || c == '_' || c == '+')) return false;
  }
  return true;
}

}  // namespace veldoran::core::mc
