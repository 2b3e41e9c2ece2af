#include "core/minecraft/install/local_modpacks.h"

#include <algorithm>
#include <system_error>

#include "core/common/fs_util.h"
#include "core/common/json_util.h"
#include "platform/folders.h"

namespace veldoran::core::mc {
namespace {

std::vector<std::filesystem::path> json_files_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return files;
  for (const auto& entry : it) {
    std::error_code type_ec;
    if (entry.path().extension() == ".json" && entry.is_regular_file(type_ec)) {
      files.push_back(entry.path());
    }
  }
  // Listings come in no fixed order: name order decides which duplicate wins.
  std::ranges::sort(files);
  return files;
}

}  // namespace

std::vector<std::filesystem::path> local_data_places() {
  auto program = platform::current_program_path();
  if (!program) return {};
  const auto folder = program->parent_path();
  return {folder, folder / "resources"};
}

nlohmann::json bundled_servers_manifest(const std::vector<std::filesystem::path>& places) {
  nlohmann::json modpacks = nlohmann::json::object();
  for (const auto& place : places) {
    const auto files = json_files_in(place / "bundled-modpacks");
    if (files.empty()) continue;
    for (const auto& file : files) {
      auto text = read_file(file);
      if (!text) continue;
      auto parsed = parse_json(*text);
      if (!parsed) continue;
      std::string id = file.stem().string();
      if (parsed->is_object()) {
        if (auto it = parsed->find("id"); it != parsed->end() && it->is_string()) {
          id = it->get<std::string>();
        }
      }
      modpacks[id] = std::move(*parsed);
    }
    break;
  }
  return nlohmann::json{{"modpacks", std::move(modpacks)}};
}

nlohmann::json bundled_servers_manifest() {
  return bundled_servers_manifest(local_data_places());
}

}  // namespace veldoran::core::mc
