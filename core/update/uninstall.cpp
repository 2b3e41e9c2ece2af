#include "core/update/uninstall.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "core/settings/layout.h"
#include "core/update/deploy.h"
#include "core/update/install_root.h"
#include "core/update/package_names.h"
#include "core/update/self_delete.h"
#include "core/update/shortcuts.h"
#include "platform/folders.h"
#include "platform/registry.h"

namespace veldoran::core::update {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kLauncherFolders{"app", "app-current", "app.next",
                                                           "packages", "updates"};
constexpr std::array<std::string_view, 8> kLauncherFiles{
    "Veldoran-Updater", "Veldoran Updater", "current.json",     "bootstrap-config.json",
    "icon.ico",         "version.json",     "app-install.json", "update-stub.meta.json"};

constexpr std::string_view kStartMenuNames[] = {"Удалить Veldoran.desktop",
                                                "Uninstall Veldoran.desktop"};

bool is_version_folder_name(std::string_view name) {
  return name.size() > kAppFolderPrefix.size() && name.starts_with(kAppFolderPrefix) &&
         name[kAppFolderPrefix.size()] >= '0' && name[kAppFolderPrefix.size()] <= '9';
}

fs::path canonical_or_absolute(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec);
  if (ec) out = fs::absolute(p, ec).lexically_normal();
  return out;
}

// True when `a` is `b` or one of its ancestors, whole components compared.
bool is_same_or_above(const fs::path& a, const fs::path& b) {
  auto ai = a.begin();
  auto bi = b.begin();
  for (; ai != a.end(); ++ai, ++bi) {
    if (ai->empty()) continue;  // a trailing separator
    if (bi == b.end() || *ai != *bi) return false;
  }
  return true;
}

bool has_marker(const fs::path& root) {
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(root / kCurrentJsonName, ec))) return true;
  const auto current = fs::symlink_status(app_current_path(root), ec);
  if (fs::is_symlink(current) || fs::is_directory(current)) return true;
  fs::directory_iterator it(root, ec);
  if (ec) return false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    const std::string name = it->path().filename().string();
    if (!is_version_folder_name(name)) continue;
    if (fs::is_directory(it->symlink_status(ec)) &&
        fs::is_regular_file(fs::symlink_status(program_in(it->path()), ec))) {
      return true;
    }
  }
  return false;
}

void remove_file_quietly(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(p, ec))) fs::remove(p, ec);
}

// A real folder as a tree; anything else (a link included) as one entry.
Result<void> remove_entry(const fs::path& p) {
  std::error_code ec;
  const auto status = fs::symlink_status(p, ec);
  if (!ec && fs::is_directory(status)) return remove_dir_retry(p);
  fs::remove(p, ec);
  if (ec) return fail(CoreError::io(ec));
  return {};
}

std::vector<fs::path> remove_launcher_entries(const fs::path& root, const ReportSink& log) {
  std::vector<fs::path> deferred;
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) {
    log("readdir: " + ec.message());
    return deferred;
  }
  for (const auto& p : entries) {
    switch (launcher_only_action(p.filename().string())) {
      case EntryAction::Keep:
        break;
      case EntryAction::Defer:
        deferred.push_back(p);
        break;
      case EntryAction::Remove:
        if (auto removed = remove_entry(p); removed) {
          log("removed " + p.string());
        } else {
          log("fail " + p.string() + ": " + removed.error().display());
        }
        break;
    }
  }
  return deferred;
}

}  // namespace

UninstallPlaces user_uninstall_places(const fs::path& root) {
  UninstallPlaces places;
  places.root = root;
  if (platform::roaming_app_data()) places.data_dir = compute_layout().data_dir;
  places.registry_store = platform::Registry::user_store();
  if (auto menu = applications_dir()) {
    for (std::string_view name : kStartMenuNames) places.shortcuts.push_back(*menu / name);
  }
  if (auto shortcuts = user_shortcut_places()) {
    for (auto& file : launcher_shortcut_files(*shortcuts)) places.shortcuts.push_back(file);
  }
  places.temp_dir = platform::temp_dir();
  places.wait_pid = ::getpid();
  return places;
}

Result<fs::path> check_install_root(const fs::path& root,
                                    const std::vector<fs::path>& protected_dirs) {
  const fs::path real = canonical_or_absolute(root);
  auto refuse = [&] {
    return fail(CoreError::message("папка установки не распознана: " + root.string()));
  };
  std::error_code ec;
  if (real.empty() || real == real.root_path() || !fs::is_directory(real, ec)) return refuse();
  for (const auto& dir : protected_dirs) {
    if (dir.empty()) continue;
    if (is_same_or_above(real, canonical_or_absolute(dir))) return refuse();
  }
  if (!has_marker(real)) return refuse();
  return real;
}

EntryAction launcher_only_action(std::string_view name) {
  if (name == kUpdaterExeName || name == kUninstallerExeName) return EntryAction::Defer;
  if (is_version_folder_name(name)) return EntryAction::Remove;
  const auto listed = [name](const auto& list) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  if (listed(kLauncherFolders) || listed(kLauncherFiles)) return EntryAction::Remove;
  return EntryAction::Keep;
}

UninstallOutcome run_uninstall(const UninstallPlaces& places, UninstallMode mode,
                               const ReportSink& log) {
  UninstallOutcome outcome;
  kill_launcher_processes(places.root);
  for (const auto& shortcut : places.shortcuts) remove_file_quietly(shortcut);
  if (places.registry_store) {
    (void)platform::Registry(*places.registry_store).remove_key(kUninstallKey);
  }

  if (mode == UninstallMode::Everything) {
    if (places.data_dir) {
      (void)remove_dir_retry(*places.data_dir);
      log("settings removed: " + places.data_dir->string());
    }
    if (!remove_dir_retry(places.root)) outcome.deferred.push_back(places.root);
  } else {
    outcome.deferred = remove_launcher_entries(places.root, log);
  }

  if (!outcome.deferred.empty()) {
    if (auto script = schedule_self_delete(outcome.deferred, places.temp_dir, places.wait_pid)) {
      outcome.script = *script;
      log("scheduled delete via " + script->string());
    }
  }
  return outcome;
}

}  // namespace veldoran::core::update
