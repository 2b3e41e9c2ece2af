#include "core/minecraft/install/version_prepare.h"

#include <system_error>

#include "core/common/safe_path.h"
#include "core/common/text_util.h"
#include "core/minecraft/game_dirs.h"
#include "core/minecraft/install/client_setup.h"
#include "core/minecraft/install/libraries.h"
#include "core/minecraft/install/loader_spec.h"
#include "core/minecraft/install/modpack_definition.h"
#include "core/minecraft/install/mods_sync.h"
#include "core/minecraft/launch/launch_guard.h"
#include "core/minecraft/launch/launch_pipeline.h"
#include "core/minecraft/progress_report.h"
#include "core/net/download.h"

namespace veldoran::core::mc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::optional<std::string> text_member(const std::optional<json>& object, const char* key) {
  if (!object || !object->is_object()) return std::nullopt;
  auto it = object->find(key);
  if (it == object->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<json> member(const std::optional<json>& object, const char* key) {
  if (!object || !object->is_object()) return std::nullopt;
  auto it = object->find(key);
  if (it == object->end()) return std::nullopt;
  return *it;
}

std::optional<json> synced_spec(const Settings& settings, const std::optional<json>& modpack) {
  auto spec = sync_modpack_spec(settings, modpack);
  return spec ? spec : modpack;
}

// Whether one listed client mod is present and matches what the modpack lists for it.
bool client_mod_ready(const fs::path& mods, const json& entry) {
  auto name = text_member(entry, "filename");
  if (!name) name = text_member(entry, "fileName");
  if (!name) return true;
  if (is_excluded_mod(*name)) return true;
  if (!is_safe_name(*name)) return false;
  std::optional<std::uint64_t> size;
  if (auto it = entry.find("size");
      it != entry.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    size = it->get<std::uint64_t>();
  }
  auto sha512 = text_member(entry, "sha512");
  auto sha256 = text_member(entry, "sha256");
  if (!sha256) sha256 = text_member(member(entry, "hashes"), "sha256");
  std::error_code ec;
  const fs::path file = mods / *name;
  if (!fs::is_regular_file(file, ec)) return false;
  auto same = file_matches(file, sha512, sha256, size);
  return same && *same;
}

}  // namespace

Result<std::string> prepare_version(const PrepareRequest& request, const Settings& settings,
                                    const fs::path& mc_root, ProgressSink& progress,
                                    const LoaderInstallSteps& steps,
                                    const MediaToolsStep& media_tools) {
  std::string version = request.version
                            ? *request.version
                            : text_member(request.payload, "version").value_or("1.20.4");
  auto modpack = request.modpack ? request.modpack : member(request.payload, "modpack");
  auto profile_id = text_member(request.payload, "profileId");

  auto spec = synced_spec(settings, modpack);
  const LoaderSpec loader = loader_spec_from(spec, version);
  auto major = launch_java_major(mc_root, std::nullopt, loader, steps.sleep);
  if (!major) return fail(major.error());
  auto installed = install_loader(mc_root, loader, *major, progress, steps);
  if (!installed) return fail(installed.error());
  if (!spec) return *installed;

  const auto spec_id = text_member(spec, "id");
  const std::string profile = choose_profile_name(profile_id, spec_id, *installed);
  const fs::path profile_dir = profile_dir_for(mc_root, profile);
  GameFolderLock folder(profile_dir);
  std::error_code ec;
  fs::create_directories(profile_dir, ec);
  if (ec) return fail(CoreError::io(ec));

  report_progress(progress, "mods", "Синхронизация модов с сайтом…");
  if (auto mods = sync_mods(profile_dir, *spec, progress); !mods) return fail(mods.error());

  const std::string server_id = spec_id.value_or(profile);
  run_media_tools_step(media_tools, profile_dir, server_id, server_id, settings, loader, progress);
  setup_client_extras(std::nullopt, loader.mc_version, mc_root, profile_dir, spec, progress);
  return *installed;
}

json check_version_status(const std::optional<json>& payload, const Settings& settings,
                          const fs::path& mc_root) {
  const std::string version = text_member(payload, "version").value_or("1.20.4");
  const auto modpack = member(payload, "modpack");
  const auto profile_id = text_member(payload, "profileId");
  const std::optional<json> spec = modpack ? synced_spec(settings, modpack) : std::nullopt;

  const std::string installed_id = installed_version_id(loader_spec_from(spec, version));
  auto state = version_folder_state(mc_root, installed_id);
  if (!state.ready) state = version_folder_state(mc_root, version);

  bool mods_ready = true;
  const auto client_mods = member(spec, "clientMods");
  if (client_mods && client_mods->is_array() && !client_mods->empty()) {
    const std::string profile = choose_profile_name(profile_id, text_member(spec, "id"), "default");
    const fs::path mods = profile_dir_for(mc_root, profile) / "mods";
    std::error_code ec;
    if (!fs::is_directory(mods, ec)) {
      mods_ready = false;
    } else {
      for (const auto& entry : *client_mods) {
        if (!entry.is_object()) continue;
        if (!client_mod_ready(mods, entry)) {
          mods_ready = false;
          break;
        }
      }
    }
  }
  const bool installed = state.ready && mods_ready;
  return {{"version", installed_id},      {"clientReady", state.ready},
          {"modsReady", mods_ready},      {"installed", installed},
          {"ready", installed},           {"hasJar", state.jar_present},
          {"hasJson", state.json_present}};
}

}  // namespace veldoran::core::mc
