// Installs a game version under its mod loader: the plain game version first, then the
// Fabric profile and libraries from Fabric's metadata service, or the Forge / NeoForge
// installer (downloaded from the maker's site or the loader's Maven repository, checked
// against the SHA-1 that Maven repository publishes, and run up to three times).
//
// Loader and game versions from a modpack definition or a service are checked
// (`is_safe_loader_version`) before they become part of a URL or a path.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "core/common/maker_site.h"
#include "core/common/sinks.h"
#include "core/minecraft/install/loader_spec.h"
#include "core/net/download.h"
#include "platform/child_process.h"

namespace veldoran::core::mc {

// Fixed addresses of the loaders' services and of the maker's site (not the configured API
// base). No trailing "/".
inline constexpr std::string_view kFabricMetaBase = "https://meta.fabricmc.net";
inline constexpr std::string_view kFabricMavenRoot = "https://maven.fabricmc.net/";
inline constexpr std::string_view kForgeFilesBase = "https://files.minecraftforge.net";
inline constexpr std::string_view kForgeMavenBase = "https://maven.minecraftforge.net";
inline constexpr std::string_view kNeoForgeMavenBase = "https://maven.neoforged.net";
inline constexpr std::string_view kLoaderSiteBase = kDefaultSiteUrl;

// The addresses one installer is fetched from, in order, and the published SHA-1 that every
// copy must match (the loader's Maven address + ".sha1").
struct InstallerSource {
  std::vector<std::string> urls;
  std::string checksum_url;
};

std::vector<std::string> forge_promotions_urls();
InstallerSource forge_installer_source(std::string_view mc_version, std::string_view forge_version);
InstallerSource neoforge_installer_source(std::string_view neoforge_version);

// The steps `install_loader` takes from its neighbours; tests replace them.
struct LoaderInstallSteps {
  std::function<Result<void>(const std::filesystem::path& mc_root, std::string_view version_id,
                             ProgressSink& progress)>
      install_vanilla;
  std::function<Result<void>(const std::filesystem::path& mc_root, std::string_view version_id,
                             ProgressSink& progress)>
      install_version_libraries;
  std::function<Result<std::filesystem::path>(const std::filesystem::path& mc_root,
                                              std::uint32_t major, ProgressSink& progress)>
      ensure_java;
  // Waits between retries; empty really sleeps.
  Sleeper sleep;
  // One installer run: a run that outlives the time limit is stopped and ends the install
  // (running it again would only hang again); each output keeps its first bytes up to the cap.
  platform::CaptureLimits installer_limits{.timeout = std::chrono::minutes(20),
                                           .max_bytes = 4 * 1024 * 1024};
};

// The real steps: vanilla install, library install and Java runtime of this launcher.
LoaderInstallSteps default_loader_steps();

// Installs the version that `loader` names and returns its version id. The Forge / NeoForge
// installer runs on `java_major` when given, else on `java_major_for_version` of the loader's
// game version (NeoForge on at least 21).
Result<std::string> install_loader(const std::filesystem::path& mc_root, const LoaderSpec& loader,
                                   std::optional<std::uint32_t> java_major, ProgressSink& progress,
                                   const LoaderInstallSteps& steps = default_loader_steps());

// Downloads an installer to `target` from the first source URL that gives a body of more than
// 10,000 bytes whose SHA-1 matches the published one (3 tries per URL).
Result<void> download_loader_from_mirrors(const InstallerSource& source,
                                          const std::filesystem::path& target,
                                          const Sleeper& sleep = {});

// True when the file is a ZIP archive holding "META-INF/MANIFEST.MF" and a "version.json" or
// "install_profile.json" whose text contains "{".
bool read_installer_jar(const std::filesystem::path& path);

// The files under "libraries" that a Forge / NeoForge installer's client install leaves, as
// its install_profile.json declares them (paths relative to "libraries", without repeats):
// the installer's own artifact (`path`, or `install`.`path` in the older layout), then each
// client-side artifact of `data` that a processor run on the client names as an argument ("{KEY}").
// Artifacts are Maven coordinates in brackets ("[group:name:version:classifier@ext]"); other data
// (quoted values, paths inside the installer) are no files. Installers before 1.13 have no
// processors: nothing but their own jar, and the version file, comes of them.
std::vector<std::string> installer_client_outputs(const nlohmann::json& install_profile);

// The installer's install_profile.json, or nothing when the jar or that entry cannot be read
// as JSON.
std::optional<nlohmann::json> read_installer_profile(const std::filesystem::path& installer);

// Whether the client files of an install are in place. With the installer's profile: every
// file of `installer_client_outputs` is a non-empty file under libraries. Without one (no
// installer at hand): some folder under libraries/net/minecraft/client named from
// `mc_version` holds the "-srg.jar" and "-extra.jar" client files (each at least 1000
// bytes) that every installer with processors builds.
bool client_artifacts_present(const std::filesystem::path& mc_root, std::string_view mc_version,
                              const std::optional<nlohmann::json>& install_profile);

// Whether the Forge / NeoForge version `loader` names (its loader version resolved) is
// installed: its version file versions/<id>/<id>.json and the loader's own files are in place.
// A Forge of the launchwrapper era (game versions before 1.13) has an installer that runs no
// processors and builds no client files: its own files are the loader library the version
// file lists (the Forge jar under libraries, at the path its Maven coordinate names), whether
// or not the installer is still at hand. A later one brings the client files that
// `client_artifacts_present` looks for, judged by `install_profile` when the installer is at
// hand.
bool loader_install_complete(const std::filesystem::path& mc_root, const LoaderSpec& loader,
                             const std::optional<nlohmann::json>& install_profile);

// The parsed versions/<id>/<id>.json, or nothing when it cannot be read or parsed.
std::optional<nlohmann::json> read_installed_version_json(const std::filesystem::path& mc_root,
                                                          std::string_view version_id);

}  // namespace veldoran::core::mc
