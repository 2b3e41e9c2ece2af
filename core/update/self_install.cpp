#include "core/update/self_install.h"

#include <chrono>
#include <system_error>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "core/common/fs_util.h"
#include "core/common/json_util.h"
#include "core/common/utilities.h"
#include "core/common/version.h"
#include "core/update/install_root.h"
#include "core/update/root_check.h"
#include "platform/child_process.h"
#include "platform/registry.h"

namespace veldoran::core {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEngineName = "rust-tauri";
// The start never waits for another program of ours that holds the install root (an update
// downloading, a removal): it tries the root once, and without it this start goes on without
// these steps; the next start makes them.
constexpr std::chrono::milliseconds kSelfInstallWait{0};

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

void self_install(const fs::path& usual_root, const std::optional<fs::path>& program) {
  // The launcher's own folder takes a build whatever else the player keeps there, but only
  // under names that are free or ours: each is recorded before its entry is made.
  const update::RootRules rules{update::user_protected_folders(), usual_root, program,
                                platform::Registry::user_store()};
  // Held to the end, when it is free at once.
  auto held = update::hold_install_root(usual_root, update::RootUse::Deploy, rules,
                                        kSelfInstallWait, update::launcher_entry_names());
  if (!held) {
    spdlog::warn("self-install skipped this start: {}", held.error().display());
    return;
  }
  if (auto note = held->lock.unlocked_note()) spdlog::warn("self-install: {}", *note);
  const fs::path& root = held->root;
  auto claim = [&](std::initializer_list<fs::path> entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.filename().string());
    return update::claim_entries(root, names, program).has_value();
  };
  const fs::path link = app_current_path(root);
  const fs::path updates = root / kUpdatesDirName;
  const fs::path record = root / kCurrentJsonName;
  if (!claim({updates}) || !ensure_updates_dir(root)) return;
  const std::optional<std::string> installed = read_current_version(root);

  if (installed && is_newer_than_current(*installed)) {
    // A newer build was installed (by the updater) while this older copy was started: leave
    // the record alone and make sure the link names the newer build.
    const fs::path newer = app_version_dir(root, *installed);
    if (is_safe_version_text(*installed) && is_file(program_in(newer)) && claim({link})) {
      (void)switch_app_current(link, newer);
    }
    return;
  }

  const fs::path own = app_version_dir(root, kLauncherVersion);
  if (installed == kLauncherVersion) {
    if (!claim({own}) || !make_folder(own)) return;
    copy_program(program, own);
    if (claim({link})) (void)switch_app_current(link, own);
    if (claim({record})) (void)write_current_json(root, kLauncherVersion);
    return;
  }

  // First install, an older build recorded, or the same version written differently.
  if (!ensure_updates_dir(root)) return;
  if (!claim({own}) || !make_folder(own)) return;
  copy_program(program, own);
  if (!claim({link}) || !switch_app_current(link, own)) return;
  if (!claim({record}) || !write_current_json(root, kLauncherVersion)) return;
  const fs::path bootstrap = root / kBootstrapConfigName;
  if (!is_file(bootstrap) && claim({bootstrap})) {
    if (auto text = bootstrap_config_text(root)) {
      (void)write_file_atomic(bootstrap, *text, {.create_parents = false});
    }
  }
}

Relaunch relaunch_newer_installed(const fs::path& root, const std::optional<fs::path>& program) {
  // Only a record of ours names a build to start: a root that `self_install` could not take
  // (the player's own "current.json" there) starts nothing.
  if (update::read_install_record(root).state != update::RecordFile::State::Valid &&
      !update::holds_launcher_install(root)) {
    return Relaunch::Continue;
  }
  const std::optional<std::string> installed = read_current_version(root);
  if (!installed || !is_newer_than_current(*installed)) return Relaunch::Continue;
  if (!is_safe_version_text(*installed)) return Relaunch::Continue;

  const fs::path folder = app_version_dir(root, *installed);
  const fs::path newer = program_in(folder);
  if (!is_file(newer)) return Relaunch::Continue;
  // A build that calls itself newer than it is must not start itself over and over.
  if (program && same_file(*program, newer)) return Relaunch::Continue;

  // The link is pointed only where it is ours to write, and not while another program of ours
  // changes the root.
  if (auto lock = update::RootLock::acquire(root, kSelfInstallWait);
      lock && update::claim_entries(root, {std::string(kAppCurrentName)}, program)) {
    (void)switch_app_current(app_current_path(root), folder);
  }

  platform::SpawnSpec spec;
  spec.program = newer;
  spec.working_dir = folder;
  spec.capture_output = false;
  spec.new_session = true;
  auto started = platform::spawn_child(spec);
  return started ? Relaunch::Started : Relaunch::Continue;
}

}  // namespace veldoran::core
