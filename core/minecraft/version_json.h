// The game's version files: the version manifest, a version JSON and its ancestry, the asset
// index, and where each of them lives under the Minecraft root.
//
// A version JSON is kept as the JSON value it was read as (object keys in ascending order):
// the install, the library resolution and the command line read the keys they need through
// the accessors below, so that keys this launcher does not know survive a rewrite.
//
// Everything that comes from a remote file and becomes part of a path (version ids, asset
// index ids, asset hashes) is checked here before it is used: a file of the game maker can
// never make the launcher write outside the Minecraft root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/error.h"

namespace veldoran::core::mc {

// ---- Version manifest ("mc/game/version_manifest_v2.json") ----

struct ManifestVersion {
  std::string id;
  std::string url;  // where that version's JSON lives
  bool operator==(const ManifestVersion&) const = default;
};

struct Manifest {
  std::vector<ManifestVersion> versions;
};

// Reads the manifest: `versions` is required; each entry needs text `id` and `url` (an
// entry may also be a two-element array [id, url]). Other keys are ignored. A body that is
// not such a document is a Json error.
Result<Manifest> parse_manifest(std::string_view body);

// The first entry whose id equals `id` exactly, or nothing.
std::optional<ManifestVersion> find_manifest_version(const Manifest& manifest, std::string_view id);

// ---- Names that become paths ----

// A version id usable as one folder and file name (the rule of `is_safe_name`, safe_path.h):
// 1 to 255 bytes, no "/" or "\", not "." or "..", no control characters.
bool is_safe_version_id(std::string_view id);
// The same rule, for asset index ids.
bool is_safe_asset_index_id(std::string_view id);
// Exactly 40 hexadecimal digits (an asset object's SHA-1).
bool is_safe_asset_hash(std::string_view hash);

// The error for a version id that fails `is_safe_version_id`.
CoreError unsafe_version_id_error(std::string_view id);

// ---- Folders under the Minecraft root ----

std::filesystem::path versions_dir(const std::filesystem::path& mc_root);
// mcRoot/versions/<id>
std::filesystem::path version_dir(const std::filesystem::path& mc_root, std::string_view id);
// mcRoot/versions/<id>/<id>.json
std::filesystem::path version_json_path(const std::filesystem::path& mc_root, std::string_view id);
// mcRoot/versions/<id>/<id>.jar
std::filesystem::path version_jar_path(const std::filesystem::path& mc_root, std::string_view id);
// mcRoot/versions/<id>/natives
std::filesystem::path natives_dir(const std::filesystem::path& mc_root, std::string_view id);
// mcRoot/libraries
std::filesystem::path libraries_dir(const std::filesystem::path& mc_root);
// mcRoot/assets, mcRoot/assets/indexes, mcRoot/assets/objects
std::filesystem::path assets_dir(const std::filesystem::path& mc_root);
std::filesystem::path asset_indexes_dir(const std::filesystem::path& mc_root);
std::filesystem::path asset_objects_dir(const std::filesystem::path& mc_root);
// mcRoot/assets/objects/<first two digits>/<hash>; the hash must be safe.
std::filesystem::path asset_object_path(const std::filesystem::path& mc_root,
                                        std::string_view hash);

// ---- Version JSON ----

// Parses a version JSON (any JSON text; a parse failure is a Json error).
Result<nlohmann::json> parse_version_json(std::string_view text);

// Reads versions/<id>/<id>.json. A file that cannot be read gives the Message "Версия {}
// не установлена ({}). Дождитесь загрузки." (id, the system's text); a file that does not
// parse gives the Json error. An id that is not safe gives `unsafe_version_id_error`.
Result<nlohmann::json> read_version_json(const std::filesystem::path& mc_root, std::string_view id);

// Writes a version JSON whole (temporary file and rename), pretty-printed with two-space
// indentation and keys in ascending order.
Result<void> write_version_json(const std::filesystem::path& path, const nlohmann::json& doc);

// The top JSON followed by its ancestors, nearest first, following the string
// `inheritsFrom`. Stops at a JSON without one or at an id seen before (the top's own `id`
// counts as seen); a parent that cannot be read ends the chain with that error.
Result<std::vector<nlohmann::json>> version_chain(const std::filesystem::path& mc_root,
                                                  const nlohmann::json& top);

// Small readers of a version JSON. Each gives nothing when the key is missing or of another
// type.
std::optional<std::string> json_text(const nlohmann::json& doc, std::string_view key);
std::optional<std::string> json_text_at(const nlohmann::json& doc, const char* pointer);
// `id`, `inheritsFrom`, `mainClass`, `type`
std::optional<std::string> version_id_of(const nlohmann::json& doc);
std::optional<std::string> inherits_from_of(const nlohmann::json& doc);
// `javaVersion`.`majorVersion` as the version JSON declares it (`java_major_for_version`
// follows it along the chain).
std::optional<std::uint32_t> declared_java_major(const nlohmann::json& doc);

// ---- Client jar and asset index references of a version JSON ----

struct ClientDownload {
  std::string url;
  std::optional<std::string> sha1;
  // `size` when it is a whole number of bytes.
  std::optional<std::uint64_t> size;
};

// `downloads`.`client`: Message "нет downloads.client" when absent, "нет client url" when it
// has no text `url`.
Result<ClientDownload> client_download_of(const nlohmann::json& doc);

struct AssetIndexRef {
  std::string url;
  std::string id;  // "legacy" when the JSON names none
  // `size` when it is a whole number of bytes.
  std::optional<std::uint64_t> size;
};

// Nothing when the JSON has no `assetIndex`; Message "нет assetIndex.url" when it has no text
// `url`; Message "Недопустимый идентификатор индекса ассетов: {}" for an id that is not safe.
Result<std::optional<AssetIndexRef>> asset_index_of(const nlohmann::json& doc);

// ---- Asset index ----

struct AssetObject {
  std::string name;  // the key in `objects`
  std::string hash;  // as written, empty when not a text; may be unsafe (`is_safe_asset_hash`)
  // `size` when it is a whole number of bytes.
  std::optional<std::uint64_t> size;
  bool operator==(const AssetObject&) const = default;
};

// Every entry of `objects`, in ascending order of name. Nothing when the index has no
// `objects` object.
std::optional<std::vector<AssetObject>> asset_objects_of(const nlohmann::json& index);

}  // namespace veldoran::core::mc
