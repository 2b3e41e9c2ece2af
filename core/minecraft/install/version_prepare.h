// Preparing a server's game version ahead of play (the version and loader with their Java,
// the profile's mods, media tools and client set-up, without starting the game), and the
// question whether a version, its loader and its client mods are already on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "core/common/sinks.h"
#include "core/minecraft/install/loader_install.h"
#include "core/minecraft/media_tools_step.h"
#include "core/settings/settings.h"

namespace veldoran::core::mc {

// The arguments of a preparation, all optional: a version text, a modpack value and the
// page's payload {"version", "modpack", "profileId"}.
struct PrepareRequest {
  std::optional<std::string> version;
  std::optional<nlohmann::json> modpack;
  std::optional<nlohmann::json> payload;
};

// Installs and prepares; the installed version id. The profile folder is held by this caller
// alone while its files are synced.
Result<std::string> prepare_version(const PrepareRequest& request, const Settings& settings,
                                    const std::filesystem::path& mc_root, ProgressSink& progress,
                                    const LoaderInstallSteps& steps = default_loader_steps(),
                                    const MediaToolsStep& media_tools = {});

// {"clientReady", "hasJar", "hasJson", "installed", "modsReady", "ready", "version"}; reads
// files only (besides the modpack definition sync) and never fails.
nlohmann::json check_version_status(const std::optional<nlohmann::json>& payload,
                                    const Settings& settings, const std::filesystem::path& mc_root);

}  // namespace veldoran::core::mc
