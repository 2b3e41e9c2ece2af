#include "core/minecraft/install/vanilla_install.h"

#include <spdlog/spdlog.h>

#include "core/common/fs_util.h"
#include "core/common/json_util.h"
#include "core/minecraft/install/download_leftovers.h"
#include "core/minecraft/install/java_runtime.h"
#include "core/minecraft/install/libraries.h"
#include "core/minecraft/install/natives.h"
#include "core/minecraft/progress_report.h"
#include "core/minecraft/version_json.h"

namespace veldoran::core::mc {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

Result<void> create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(CoreError::io(ec));
  return {};
}

bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

Result<void> install_client_jar(http::Client& client, const fs::path& mc_root, std::string_view id,
                                const json& version, ProgressSink& progress, const Sleeper& sleep) {
  auto download = client_download_of(version);
  if (!download) return fail(download.error());
  const fs::path target = version_jar_path(mc_root, id);
  if (is_existing_file(target) && (!download->sha1 || verify_sha1(target, *download->sha1))) {
    return {};
  }
  report_progress(progress, "version", "Скачивание client.jar…");
  return download_to_part_file(
      client, download->url, target,
      ExpectedFile{download->sha1, download->size, size_ceiling::kClientJar}, sleep);
}

}  // namespace

std::string version_manifest_url() {
  return std::string(kVersionManifestUrl);
}

std::string asset_object_url(std::string_view hash) {
  return std::string(kResourcePrefix) + std::string(hash.substr(0, 2)) + "/" + std::string(hash);
}

Result<Manifest> fetch_version_manifest(http::Client& client, const Sleeper& sleep) {
  auto body = fetch_with_mirrors(client, version_manifest_url(), sleep);
  if (!body) return fail(body.error());
  return parse_manifest(*body);
}

Result<json> fetch_manifest_version_json(http::Client& client, const ManifestVersion& entry,
                                         const Sleeper& sleep) {
  auto body = fetch_with_mirrors(client, entry.url, sleep);
  if (!body) return fail(body.error());
  return parse_version_json(*body);
}

Result<void> install_assets(http::Client& client, const fs::path& mc_root, const json& version,
                            ProgressSink& progress, const Sleeper& sleep) {
  auto index_ref = asset_index_of(version);
  if (!index_ref) return fail(index_ref.error());
  if (!*index_ref) return {};
  const AssetIndexRef& ref = **index_ref;

  if (auto made = create_folder(asset_indexes_dir(mc_root)); !made) return made;
  const fs::path index_path = asset_indexes_dir(mc_root) / (ref.id + ".json");
  if (!is_existing_file(index_path)) {
    report_progress(progress, "assets", "Индекс ассетов…");
    // The index's published SHA-1, when the version names one, is checked before the file is
    // kept: every object path below is read from it.
    ExpectedFile expected{json_text_at(version, "/assetIndex/sha1"), ref.size,
                          size_ceiling::kMetadata};
    if (auto got = download_to_part_file(client, ref.url, index_path, expected, sleep); !got) {
      return got;
    }
  }
  auto text = read_file(index_path);
  if (!text) return fail(text.error());
  auto parsed = parse_json(*text);
  if (!parsed) return fail(parsed.error());
  json index = std::move(*parsed);
  auto objects = asset_objects_of(index);
  if (!objects) return {};
  if (auto made = create_folder(asset_objects_dir(mc_root)); !made) return made;

  const std::size_t entries = std::max<std::size_t>(objects->size(), 1);
  std::size_t counted = 0;
  std::size_t failed = 0;
  for (const auto& object : *objects) {
    if (!is_safe_asset_hash(object.hash)) continue;
    const fs::path target = asset_object_path(mc_root, object.hash);
    if (is_existing_file(target)) continue;
    if (auto made = create_folder(target.parent_path()); !made) return made;
    ++counted;
    if (counted % 25 == 0) {
      report_progress_percent(progress, "assets",
                              "Ассеты " + std::to_string(counted) + "/" + std::to_string(entries),
                              static_cast<std::uint32_t>(counted * 100 / entries));
    }
    // An object is named by its SHA-1: a body that does not hash to its name is not kept.
    auto got = download_to_part_file(
        client, asset_object_url(object.hash), target,
        ExpectedFile{object.hash, object.size, size_ceiling::kAssetObject}, sleep);
    if (!got) {
      ++failed;
      spdlog::debug("asset object skipped, name={}, error={}", object.name, got.error().display());
    }
  }
  if (failed > 0) spdlog::warn("assets: objects left missing, count={}", failed);
  return {};
}

Result<fs::path> install_vanilla_version(const fs::path& mc_root, std::string_view version_id,
                                         ProgressSink& progress, const Sleeper& sleep) {
  if (!is_safe_version_id(version_id)) return fail(unsafe_version_id_error(version_id));
  const std::string id(version_id);
  for (const fs::path& folder :
       {version_dir(mc_root, id), libraries_dir(mc_root), assets_dir(mc_root)}) {
    if (auto made = create_folder(folder); !made) return fail(made.error());
  }
  sweep_download_leftovers(install_download_folders(mc_root));
  report_progress(progress, "version", "Версия " + id + "…");
  http::Client client(game_client_options());

  auto manifest = fetch_version_manifest(client, sleep);
  if (!manifest) return fail(manifest.error());
  auto entry = find_manifest_version(*manifest, id);
  if (!entry) return fail(CoreError::message("Версия " + id + " не найдена в манифесте"));

  report_progress(progress, "version", "Скачивание version JSON…");
  auto version = fetch_manifest_version_json(client, *entry, sleep);
  if (!version) return fail(version.error());
  if (auto written = write_version_json(version_json_path(mc_root, id), *version); !written) {
    return fail(written.error());
  }

  if (auto jar = install_client_jar(client, mc_root, id, *version, progress, sleep); !jar) {
    return fail(jar.error());
  }

  if (version->contains("libraries") && (*version)["libraries"].is_array()) {
    const std::vector<json> libraries((*version)["libraries"].begin(),
                                      (*version)["libraries"].end());
    if (auto done = install_libraries(client, mc_root, libraries, progress, sleep); !done) {
      return fail(done.error());
    }
  }
  if (auto done = ensure_natives(mc_root, *version, progress); !done) return fail(done.error());
  if (auto done = install_assets(client, mc_root, *version, progress, sleep); !done) {
    return fail(done.error());
  }

  // Read back from the file just written, so that this install, the loader installers and
  // the launch all name the same Java for this version.
  auto major = java_major_for_version(mc_root, id, sleep);
  if (!major) return fail(major.error());
  auto java = ensure_java(mc_root, *major, progress);
  if (!java) return fail(java.error());

  report_progress_percent(progress, "done", "Готово", 100);
  return version_dir(mc_root, id);
}

}  // namespace veldoran::core::mc
