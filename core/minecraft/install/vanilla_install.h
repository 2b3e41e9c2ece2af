// Installs one plain game version into the Minecraft root: version JSON, client jar,
// libraries, native files, asset index and objects, then a fitting Java runtime, reporting
// progress on the way. Files already present are kept when they pass their checks, so a
// second install downloads nothing it has (the manifest and the version JSON excepted, which
// are always fetched again).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "core/common/sinks.h"
#include "core/minecraft/version_json.h"
#include "core/net/download.h"
#include "core/net/http.h"

namespace veldoran::core::mc {

// The address of the version manifest: the game maker's first metadata host +
// "mc/game/version_manifest_v2.json".
std::string version_manifest_url();
// The address of one asset object on the resource host: host + "/" + hash[0..2] + "/" + hash.
std::string asset_object_url(std::string_view hash);

// The version manifest, fetched with the mirror fallback and read.
Result<Manifest> fetch_version_manifest(http::Client& client, const Sleeper& sleep = {});
// The version JSON a manifest entry names, fetched with the mirror fallback and parsed.
Result<nlohmann::json> fetch_manifest_version_json(http::Client& client,
                                                   const ManifestVersion& entry,
                                                   const Sleeper& sleep = {});

// Returns mcRoot/versions/<id>. The Java runtime installed is the one
// `java_major_for_version` names for the version just written. First the leftovers of killed
// downloads are swept from the root's download folders (`install_download_folders`).
Result<std::filesystem::path> install_vanilla_version(const std::filesystem::path& mc_root,
                                                      std::string_view version_id,
                                                      ProgressSink& progress,
                                                      const Sleeper& sleep = {});

// The asset step alone (with the client given): downloads the index when missing and every
// missing object. Used by `install_vanilla_version`; exposed for the benchmark.
Result<void> install_assets(http::Client& client, const std::filesystem::path& mc_root,
                            const nlohmann::json& version, ProgressSink& progress,
                            const Sleeper& sleep = {});

}  // namespace veldoran::core::mc
