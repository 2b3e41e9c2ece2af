#include "core/site/local_extras.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "core/common/fs_util.h"
#include "core/common/json_util.h"
#include "platform/running_program.h"

namespace veldoran::core {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kModpackFolder = "bundled-modpacks";
constexpr std::string_view kServersManifest = "servers-manifest.json";
constexpr std::size_t kDisplayNameChars = 64;

nlohmann::json builtin_version_overrides() {
  return {
      {"Ванилла", "NeoForge 1.21.8"}, {"Tessark", "NeoForge 1.21.8"}, {"GRIEF", "NeoForge 1.21.8"}};
}

std::optional<nlohmann::json> read_json_file(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto parsed = parse_json(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The "*.json" files of the first place that has any, in the order the folder lists them.
std::vector<fs::path> modpack_files(const std::vector<fs::path>& places) {
  for (const auto& place : places) {
    std::error_code ec;
    fs::directory_iterator it(place / kModpackFolder, ec);
    if (ec) continue;
    std::vector<fs::path> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->path().extension() == ".json") found.push_back(it->path());
    }
    // Listings come in no fixed order; a later file of the same id wins, so the order must
    // not change from one run to the next.
    std::sort(found.begin(), found.end());
    if (!found.empty()) return found;
  }
  return {};
}

nlohmann::json version_overrides(const std::vector<fs::path>& places) {
  for (const auto& place : places) {
    auto manifest = read_json_file(place / kServersManifest);
    if (!manifest || !manifest->is_object()) continue;
    auto it = manifest->find("versionOverrides");
    if (it != manifest->end()) return *it;
  }
  return builtin_version_overrides();
}

// The first `count` characters of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;
    if (chars == count) return std::string(text.substr(0, i));
    ++chars;
  }
  return std::string(text);
}

}  // namespace

std::vector<fs::path> local_extras_places() {
  auto program = platform::running_program_path();
  if (!program) return {};
  const fs::path folder = program->parent_path();
  return {folder, folder / "resources"};
}

nlohmann::json load_local_extras(const std::vector<fs::path>& places) {
  nlohmann::json modpacks = nlohmann::json::object();
  for (const auto& file : modpack_files(places)) {
    auto spec = read_json_file(file);
    if (!spec) continue;
    std::string id = file.stem().string();
    if (spec->is_object()) {
      auto it = spec->find("id");
      if (it != spec->end() && it->is_string()) id = it->get<std::string>();
    }
    modpacks[id] = std::move(*spec);
  }
  return {{"modpacks", std::move(modpacks)}, {"versionOverrides", version_overrides(places)}};
}

nlohmann::json load_local_extras() {
  return load_local_extras(local_extras_places());
}

nlohmann::json fallback_mc_versions() {
  nlohmann::json list = nlohmann::json::array();
  for (const char* id :
       {"1.21.8", "1.21.4", "1.21.1", "1.20.4", "1.20.1", "1.19.4", "1.18.2", "1.16.5"}) {
    list.push_back({{"id", id}, {"type", "release"}});
  }
  return list;
}

std::string server_display_name(const nlohmann::json& entry, std::string_view fallback) {
  std::string key;
  if (entry.is_object()) {
    auto name = entry.find("name");
    auto id = entry.find("id");
    if (name != entry.end() && name->is_string() && !name->get_ref<const std::string&>().empty()) {
      key = name->get<std::string>();
    } else if (id != entry.end() && id->is_string()) {
      key = id->get<std::string>();
    }
  }
  struct Family {
    std::array<std::string_view, 4> keys;
    std::string_view shown;
  };
  static constexpr std::array<Family, 4> kFamilies = {{
      {{"GRIEF", "Ванилла", "Tessark", "tessark"}, "Tessark"},
      {{"RPG", "MMORPG"}, "MMORPG"},
      {{"Adventure", "Journey", "veldoran-journey", "veldoran-adventure"}, "Adventure"},
      {{"Techno-Magic"}, "Techno-Magic"},
  }};
  std::string shown = key.empty() ? std::string(fallback) : key;
  for (const auto& family : kFamilies) {
    const auto& keys = family.keys;
    if (!key.empty() && std::find(keys.begin(), keys.end(), key) != keys.end()) {
      shown = std::string(family.shown);
      break;
    }
  }
  return first_chars(shown, kDisplayNameChars);
}

}  // namespace veldoran::core
