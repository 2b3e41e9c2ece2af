#include "core/minecraft/install/install_estimate.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <system_error>

#include "core/common/fs_util.h"
#include "core/common/json_util.h"
#include "core/common/safe_path.h"
#include "core/common/text_util.h"
#include "core/minecraft/game_dirs.h"
#include "core/minecraft/install/loader_spec.h"
#include "core/minecraft/install/vanilla_install.h"
#include "core/net/http.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A version JSON or an asset index is a few MiB at most.
constexpr std::uint64_t kMaxJsonBytes = 64 * kMiB;
constexpr std::uint64_t kSmallTotalBytes = 8 * kMiB;
constexpr std::uint64_t kFullClientJarBytes = 80 * kMiB;
constexpr std::uint64_t kMinPartialModBytes = 1024;

std::optional<std::string> text_at(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::uint64_t> file_length(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

std::optional<json> read_json_file(const fs::path& path) {
  auto text = read_regular_file(path, kMaxJsonBytes);
  if (!text) return std::nullopt;
  auto parsed = parse_json(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::uint64_t full_install_bytes(const json& modpack, const std::string& installed_id) {
  auto loader = text_at(modpack, "loader");
  if (!loader) loader = text_at(modpack, "modLoader");
  const std::string named = ascii_lower(loader.value_or(""));
  if (named == "forge" || installed_id.find("forge") != std::string::npos) {
    return kForgeInstallBytes;
  }
  if (named == "fabric" || installed_id.find("fabric") != std::string::npos) {
    return kFabricInstallBytes;
  }
  if (named == "neoforge") return kForgeInstallBytes;
  return kVanillaInstallBytes;
}

std::uint64_t mod_missing_bytes(const json& entry, const fs::path& profile_dir,
                                const fs::path& mods_dir) {
  std::optional<std::string> name;
  for (const char* key : {"filename", "fileName", "path", "name"}) {
    name = text_at(entry, key);
    if (name && !name->empty()) break;
    name.reset();
  }
  if (!name) return kModGuessBytes;
  const std::string lower = ascii_lower(*name);
  if (lower.starts_with("lockonmod-") || lower.starts_with("simplecustomearlyloading-")) return 0;

  std::optional<std::uint64_t> size;
  const bool has_size = entry.is_object() && entry.contains("size");
  if (has_size) size = json_whole_number(entry.at("size"));
  const std::uint64_t expected = size.value_or(kModGuessBytes);

  const bool nested = name->find_first_of("/\\") != std::string::npos;
  auto file = join_inside(nested ? profile_dir : mods_dir, *name);
  const auto length = file ? file_length(*file) : std::nullopt;
  if (!length) return expected;
  if (*length >= kMinPartialModBytes && (!has_size || size == *length)) return 0;
  return std::max(expected > *length ? expected - *length : 0, kMinPartialModBytes);
}

std::uint64_t mods_missing_bytes(const json& modpack, const fs::path& mc_root,
                                 const std::optional<std::string>& profile_id) {
  if (!modpack.is_object()) return 0;
  const json* list = nullptr;
  for (const char* key : {"clientMods", "mods", "files", "downloads", "bundledMods"}) {
    auto it = modpack.find(key);
    if (it != modpack.end()) {
      list = &*it;
      break;
    }
  }
  if (!list || !list->is_array() || list->empty()) return 0;
  const fs::path profile_dir =
      profile_dir_for(mc_root, choose_profile_name(profile_id, text_at(modpack, "id"), "default"));
  const fs::path mods_dir = profile_dir / "mods";
  std::uint64_t total = 0;
  for (const auto& entry : *list) total += mod_missing_bytes(entry, profile_dir, mods_dir);
  return total;
}

std::optional<json> version_json(const fs::path& mc_root, const std::string& id) {
  if (!is_safe_name(id)) return std::nullopt;
  return read_json_file(mc_root / "versions" / id / (id + ".json"));
}

std::uint64_t client_missing_bytes(const fs::path& mc_root, const std::string& installed_id,
                                   const std::string& version) {
  std::optional<std::uint64_t> jar;
  for (const auto& id : {installed_id, version}) {
    if (!is_safe_name(id)) continue;
    jar = file_length(mc_root / "versions" / id / (id + ".jar"));
    if (jar) break;
  }
  const std::uint64_t length = jar.value_or(0);
  return length < kFullClientJarBytes ? kClientGuessBytes - length : 0;
}

std::uint64_t libraries_missing_bytes(const json& version, const fs::path& mc_root) {
  auto libraries = version.find("libraries");
  if (libraries == version.end() || !libraries->is_array()) return 0;
  static const json::json_pointer kArtifactPath("/downloads/artifact/path");
  std::uint64_t missing = 0;
  for (const auto& library : *libraries) {
    if (!library.is_object() || !library.contains(kArtifactPath)) continue;
    const auto& path = library.at(kArtifactPath);
    if (!path.is_string()) continue;
    auto file = join_inside(mc_root / "libraries", path.get<std::string>());
    if (!file || !file_length(*file)) ++missing;
  }
  return missing * kLibraryGuessBytes;
}

std::uint64_t expected_asset_objects(const json& version, const fs::path& mc_root) {
  std::optional<std::string> id;
  static const json::json_pointer kIndexId("/assetIndex/id");
  if (version.contains(kIndexId) && version.at(kIndexId).is_string()) {
    id = version.at(kIndexId).get<std::string>();
  } else {
    id = text_at(version, "assets");
  }
  if (!id || !is_safe_name(*id)) return kAssetsWhenIndexUnknown;
  auto index = read_json_file(mc_root / "assets" / "indexes" / (*id + ".json"));
  if (!index || !index->is_object()) return kAssetsWhenIndexUnknown;
  auto objects = index->find("objects");
  if (objects == index->end() || !objects->is_object()) return kAssetsWhenIndexUnknown;
  return objects->size();
}

std::uint64_t stored_asset_objects(const fs::path& mc_root) {
  const fs::path objects = mc_root / "assets" / "objects";
  std::error_code ec;
  if (!fs::is_directory(objects, ec)) return 0;
  std::uint64_t count = 0;
  for (fs::recursive_directory_iterator
           it(objects, fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) ++count;
  }
  return count;
}

std::uint64_t assets_missing_bytes(const json& version, const fs::path& mc_root) {
  const std::uint64_t expected = expected_asset_objects(version, mc_root);
  const std::uint64_t stored = stored_asset_objects(mc_root);
  return (expected > stored ? expected - stored : 0) * kAssetGuessBytes;
}

std::string minutes_text(std::uint64_t minutes) {
  if (minutes < 60) return fmt::format("{} мин", minutes);
  const std::uint64_t hours = minutes / 60;
  const std::uint64_t rest = minutes % 60;
  return rest == 0 ? fmt::format("{} ч", hours) : fmt::format("{} ч {} мин", hours, rest);
}

}  // namespace

std::uint64_t estimate_missing_bytes(const json& opts, const fs::path& mc_root) {
  const json empty = json::object();
  const json& o = opts.is_object() ? opts : empty;
  const std::string version = text_at(o, "version").value_or("1.20.4");
  const json modpack = o.contains("modpack") ? o.at("modpack") : json();
  const auto profile_id = text_at(o, "profileId");

  const std::optional<json> spec =
      modpack.is_object() ? std::optional<json>(modpack) : std::nullopt;
  const std::string installed_id =
      ascii_lower(installed_version_id(loader_spec_from(spec, version)));
  const std::uint64_t full = full_install_bytes(modpack, installed_id);
  const std::uint64_t mods = mods_missing_bytes(modpack, mc_root, profile_id);

  auto version_doc = version_json(mc_root, installed_id);
  if (!version_doc || !version_doc->is_object()) version_doc = version_json(mc_root, version);
  if (!version_doc || !version_doc->is_object()) return mods + full;

  const std::uint64_t total = client_missing_bytes(mc_root, installed_id, version) + mods +
                              libraries_missing_bytes(*version_doc, mc_root) +
                              assets_missing_bytes(*version_doc, mc_root);
  if (total == 0) return 0;
  // Little left means a short check of many small files, not the few megabytes counted.
  if (total < kSmallTotalBytes) return full / 64;
  return total;
}

std::optional<std::uint64_t> measure_download_speed(const std::string& url,
                                                    std::chrono::milliseconds timeout) {
  http::ClientOptions options;
  options.total_timeout = timeout;
  options.connect_timeout = timeout;
  http::Client client(options);
  const auto started = std::chrono::steady_clock::now();
  auto response = client.send({.url = url});
  if (!response || (response->status >= 400 && response->status <= 599)) return std::nullopt;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  const double seconds = std::max(elapsed.count(), 0.15);
  return static_cast<std::uint64_t>(
      std::llround(static_cast<double>(response->body.size()) / seconds));
}

json install_estimate_answer(std::uint64_t missing, std::optional<std::uint64_t> bytes_per_sec) {
  json answer = {
      {"missingBytes", missing},
      {"bytes", missing},
      {"missingMb", missing / kMiB},
      {"approxGb", std::round(static_cast<double>(missing) / (1024.0 * kMiB) * 10.0) / 10.0},
      {"bytesPerSec", bytes_per_sec ? json(*bytes_per_sec) : json()},
      {"speedMbps", nullptr},
      {"minutes", nullptr},
  };
  if (missing == 0) {
    answer["minutes"] = "меньше минуты";
    answer["message"] = "Клиент уже почти готов — будет короткая проверка файлов";
  } else if (bytes_per_sec && *bytes_per_sec > 0) {
    const double seconds = static_cast<double>(missing) / static_cast<double>(*bytes_per_sec);
    const auto minutes =
        std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(seconds / 60.0)));
    const std::string text = minutes_text(minutes);
    answer["minutes"] = text;
    answer["speedMbps"] = fmt::format(
        "{:.1f}", 8.0 * static_cast<double>(*bytes_per_sec) / static_cast<double>(kMiB));
    answer["message"] =
        "Скорость установки зависит от скорости вашего интернета (примерно " + text + ")";
  } else {
    answer["message"] = "Скорость установки зависит от скорости вашего интернета";
  }
  return answer;
}

json estimate_install(const json& opts, const fs::path& mc_root) {
  const std::uint64_t missing = estimate_missing_bytes(opts, mc_root);
  return install_estimate_answer(missing, measure_download_speed(version_manifest_url()));
}

}  // namespace veldoran::core::mc
