#include "core/update/self_install.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "core/common/fs_util.h"
#include "core/common/json_util.h"
#include "core/common/utilities.h"
#include "core/common/version.h"
#include "core/update/install_root.h"
#include "platform/child_process.h"

namespace veldoran::core {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEngineName = "rust-tauri";

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool make_folder(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return !ec;
}

void copy_program(const std::optional<fs::path>& program, const fs::path& folder) {
  if (program) (void)copy_program_to(*program, folder);
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

Result<std::string> bootstrap_config_text(const fs::path& root) {
  nlohmann::ordered_json doc;
  doc["engine"] = kEngineName;
  doc["installRoot"] = utf8_lossy(root.string());
  doc["version"] = kLauncherVersion;
  return to_pretty_json(doc);
}

void self_install(const fs::path& root, const std::optional<fs::path>& program) {
  if (!ensure_updates_dir(root)) return;
  const std::optional<std::string> installed = read_current_version(root);

  if (installed && is_newer_than_current(*installed)) {
    // A newer build was installed (by the updater) while this older copy was started: leave
    // the record alone and make sure the link names the newer build.
    const fs::path newer = app_version_dir(root, *installed);
    if (is_safe_version_text(*installed) && is_file(program_in(newer))) {
      (void)switch_app_current(app_current_path(root), newer);
    }
    return;
  }

  const fs::path own = app_version_dir(root, kLauncherVersion);
  if (installed == kLauncherVersion) {
    if (!make_folder(own)) return;
    copy_program(program, own);
    (void)switch_app_current(app_current_path(root), own);
    (void)write_current_json(root, kLauncherVersion);
    return;
  }

  // First install, an older build recorded, or the same version written differently.
  if (!ensure_updates_dir(root)) return;
  if (!make_folder(own)) return;
  copy_program(program, own);
  if (!switch_app_current(app_current_path(root), own)) return;
  if (!write_current_json(root, kLauncherVersion)) return;
  const fs::path bootstrap = root / kBootstrapConfigName;
  if (!is_file(bootstrap)) {
    if (auto text = bootstrap_config_text(root)) {
      (void)write_file_atomic(bootstrap, *text, {.create_parents = false});
    }
  }
}

Relaunch relaunch_newer_installed(const fs::path& root, const std::optional<fs::path>& program) {
  const std::optional<std::string> installed = read_current_version(root);
  if (!installed || !is_newer_than_current(*installed)) return Relaunch::Continue;
  if (!is_safe_version_text(*installed)) return Relaunch::Continue;

  const fs::path folder = app_version_dir(root, *installed);
  const fs::path newer = program_in(folder);
  if (!is_file(newer)) return Relaunch::Continue;
  // A build that calls itself newer than it is must not start itself over and over.
  if (program && same_file(*program, newer)) return Relaunch::Continue;

  (void)switch_app_current(app_current_path(root), folder);

  platform::SpawnSpec spec;
  spec.program = newer;
  spec.working_dir = folder;
  spec.capture_output = false;
  spec.new_session = true;
  auto started = platform::spawn_child(spec);
  return started ? Relaunch::Started : Relaunch::Continue;
}

}  // namespace veldoran::core
