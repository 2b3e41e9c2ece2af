#include "core/minecraft/version_json.h"

#include <fstream>
#include <set>
#include <sstream>

#include "core/common/fs_util.h"
#include "core/common/json_util.h"
#include "core/common/safe_path.h"

namespace veldoran::core::mc {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A member that is a whole number of 0 or more; nothing for anything else.
std::optional<std::uint64_t> whole_number_at(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return json_whole_number(*it);
}

Result<json> parse_json_text(std::string_view text) {
  return parse_json(text);
}

Result<ManifestVersion> manifest_version_from(const json& entry) {
  if (entry.is_array()) {
    if (entry.size() != 2 || !entry[0].is_string() || !entry[1].is_string()) {
      return fail(CoreError::json("invalid manifest version entry: expected [id, url]"));
    }
    return ManifestVersion{entry[0].get<std::string>(), entry[1].get<std::string>()};
  }
  if (!entry.is_object()) {
    return fail(CoreError::json("invalid manifest version entry: expected an object"));
  }
  for (const char* key : {"id", "url"}) {
    if (!entry.contains(key)) {
      return fail(CoreError::json(std::string("missing field `") + key + "`"));
    }
    if (!entry[key].is_string()) {
      return fail(
          CoreError::json(std::string("invalid type for `") + key + "`: expected a string"));
    }
  }
  return ManifestVersion{entry["id"].get<std::string>(), entry["url"].get<std::string>()};
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view body) {
  auto doc = parse_json_text(body);
  if (!doc) return fail(doc.error());
  if (!doc->is_object()) return fail(CoreError::json("invalid manifest: expected an object"));
  if (!doc->contains("versions")) return fail(CoreError::json("missing field `versions`"));
  const json& list = (*doc)["versions"];
  if (!list.is_array()) {
    return fail(CoreError::json("invalid type for `versions`: expected a list"));
  }
  Manifest manifest;
  manifest.versions.reserve(list.size());
  for (const auto& entry : list) {
    auto version = manifest_version_from(entry);
    if (!version) return fail(version.error());
    manifest.versions.push_back(std::move(*version));
  }
  return manifest;
}

std::optional<ManifestVersion> find_manifest_version(const Manifest& manifest,
                                                     std::string_view id) {
  for (const auto& version : manifest.versions) {
    if (version.id == id) return version;
  }
  return std::nullopt;
}

bool is_safe_version_id(std::string_view id) {
  return is_safe_name(id);
}
bool is_safe_asset_index_id(std::string_view id) {
  return is_safe_name(id);
}
bool is_safe_asset_hash(std::string_view hash) {
  return is_sha1_hex(hash);
}

CoreError unsafe_version_id_error(std::string_view id) {
  return CoreError::message("Недопустимое имя версии: " + std::string(id));
}

fs::path versions_dir(const fs::path& mc_root) {
  return mc_root / "versions";
}

fs::path version_dir(const fs::path& mc_root, std::string_view id) {
  return versions_dir(mc_root) / std::string(id);
}

fs::path version_json_path(const fs::path& mc_root, std::string_view id) {
  return version_dir(mc_root, id) / (std::string(id) + ".json");
}

fs::path version_jar_path(const fs::path& mc_root, std::string_view id) {
  return version_dir(mc_root, id) / (std::string(id) + ".jar");
}

fs::path natives_dir(const fs::path& mc_root, std::string_view id) {
  return version_dir(mc_root, id) / "natives";
}

fs::path libraries_dir(const fs::path& mc_root) {
  return mc_root / "libraries";
}
fs::path assets_dir(const fs::path& mc_root) {
  return mc_root / "assets";
}
fs::path asset_indexes_dir(const fs::path& mc_root) {
  return assets_dir(mc_root) / "indexes";
}
fs::path asset_objects_dir(const fs::path& mc_root) {
  return assets_dir(mc_root) / "objects";
}

fs::path asset_object_path(const fs::path& mc_root, std::string_view hash) {
  return asset_objects_dir(mc_root) / std::string(hash.substr(0, 2)) / std::string(hash);
}

Result<json> parse_version_json(std::string_view text) {
  return parse_json_text(text);
}

Result<json> read_version_json(const fs::path& mc_root, std::string_view id) {
  if (!is_safe_version_id(id)) return fail(unsafe_version_id_error(id));
  auto text = read_file(version_json_path(mc_root, id));
  if (!text) {
    return fail(CoreError::message("Версия " + std::string(id) + " не установлена (" +
                                   text.error().text() + "). Дождитесь загрузки."));
  }
  return parse_json_text(*text);
}

Result<void> write_version_json(const fs::path& path, const json& doc) {
  std::string text;
  try {
    text = doc.dump(2);
  } catch (const json::exception& e) {
    return fail(CoreError::json(e.what()));
  }
  return write_file_atomic(path, text);
}

Result<std::vector<json>> version_chain(const fs::path& mc_root, const json& top) {
  std::vector<json> chain{top};
  std::set<std::string, std::less<>> seen;
  if (auto id = version_id_of(top)) seen.insert(*id);
  const json* current = &chain.back();
  while (auto parent = inherits_from_of(*current)) {
    if (seen.contains(*parent)) break;
    seen.insert(*parent);
    auto doc = read_version_json(mc_root, *parent);
    if (!doc) return fail(doc.error());
    chain.push_back(std::move(*doc));
    current = &chain.back();
  }
  return chain;
}

std::optional<std::string> json_text(const json& doc, std::string_view key) {
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> json_text_at(const json& doc, const char* pointer) {
  try {
    const json::json_pointer ptr(pointer);
    if (!doc.contains(ptr)) return std::nullopt;
    const json& value = doc.at(ptr);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> version_id_of(const json& doc) {
  return json_text(doc, "id");
}

std::optional<std::string> inherits_from_of(const json& doc) {
  return json_text(doc, "inheritsFrom");
}

std::optional<std::uint32_t> declared_java_major(const json& doc) {
  const auto ptr = "/javaVersion/majorVersion"_json_pointer;
  if (!doc.is_object() || !doc.contains(ptr)) return std::nullopt;
  const json& value = doc.at(ptr);
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > UINT32_MAX) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

Result<ClientDownload> client_download_of(const json& doc) {
  const auto ptr = "/downloads/client"_json_pointer;
  if (!doc.is_object() || !doc.contains(ptr) || doc.at(ptr).is_null()) {
    return fail(CoreError::message("нет downloads.client"));
  }
  const json& client = doc.at(ptr);
  auto url = json_text(client, "url");
  if (!url) return fail(CoreError::message("нет client url"));
  return ClientDownload{*url, json_text(client, "sha1"), whole_number_at(client, "size")};
}

Result<std::optional<AssetIndexRef>> asset_index_of(const json& doc) {
  if (!doc.is_object() || !doc.contains("assetIndex") || doc["assetIndex"].is_null()) {
    return std::optional<AssetIndexRef>{};
  }
  const json& index = doc["assetIndex"];
  auto url = json_text(index, "url");
  if (!url) return fail(CoreError::message("нет assetIndex.url"));
  std::string id = json_text(index, "id").value_or("legacy");
  if (!is_safe_asset_index_id(id)) {
    return fail(CoreError::message("Недопустимый идентификатор индекса ассетов: " + id));
  }
  return std::optional<AssetIndexRef>{
      AssetIndexRef{*url, std::move(id), whole_number_at(index, "size")}};
}

std::optional<std::vector<AssetObject>> asset_objects_of(const json& index) {
  if (!index.is_object() || !index.contains("objects") || !index["objects"].is_object()) {
    return std::nullopt;
  }
  std::vector<AssetObject> objects;
  objects.reserve(index["objects"].size());
  // nlohmann::json keeps object keys in ascending order already.
  for (const auto& [name, entry] : index["objects"].items()) {
    objects.push_back(
        {name, json_text(entry, "hash").value_or(""), whole_number_at(entry, "size")});
  }
  return objects;
}

}  // namespace veldoran::core::mc
