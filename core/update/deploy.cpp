#include "core/update/deploy.h"

#include <unistd.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <thread>

#include "core/common/fs_util.h"
#include "core/common/maker_site.h"
#include "core/common/utilities.h"
#include "core/update/install_record.h"
#include "core/update/install_root.h"
#include "core/update/made_folders.h"
#include "core/update/package_names.h"
#include "core/update/remote_check.h"
#include "core/update/root_check.h"
#include "core/update/root_leftovers.h"
#include "core/update/root_lock.h"
#include "core/update/shortcuts.h"
#include "core/update/updater_options.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/running_program.h"

namespace veldoran::core::update {

namespace fs = std::filesystem;

namespace {

// The programs that live beside the builds, copied from the build that brings them.
constexpr std::string_view kBesideBuilds[] = {kUpdaterExeName, kUninstallerExeName};

// Copies one program file beside the builds: to a temporary name first, then renamed, because
// a program that is running cannot be written over but can be replaced.
Result<void> copy_program(const fs::path& from, const fs::path& to) {
  const fs::path temp = temporary_sibling(to);
  auto copied = copy_file_contents(from, temp);
  std::error_code ec;
  if (copied) fs::permissions(temp, fs::perms::owner_all, fs::perm_options::add, ec);
  if (copied && !ec) fs::rename(temp, to, ec);
  if (!copied || ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(copied ? CoreError::io(ec) : copied.error());
  }
  return {};
}

void write_uninstall_entry(const fs::path& root, const fs::path& exe, std::string_view version,
                           const DeployOptions& options, const ReportSink& log) {
  auto store = options.registry_store ? options.registry_store : platform::Registry::user_store();
  if (!store) return;
  // The store's folder is one we may make outside the root: noted first, as the root's.
  (void)make_noted_folders(store->has_parent_path() ? store->parent_path() : fs::path("."), store,
                           root);
  // Appended in steps: GCC 12 warns falsely (-Wrestrict) about "\"" + text.
  std::string uninstall = "\"";
  uninstall += (root / kUninstallerExeName).string();
  uninstall += '"';
  platform::RegistryValues values{
      {"DisplayName", std::string("Veldoran")},
      {"DisplayVersion", std::string(version)},
      {"Publisher", std::string("Veldoran")},
      {"DisplayIcon", exe.string()},
      {"InstallLocation", root.string()},
      {"UninstallString", uninstall},
      {"QuietUninstallString", uninstall + " --quiet"},
      {"URLInfoAbout", std::string(kDefaultSiteUrl)},
      {"NoModify", std::uint32_t{1}},
      {"NoRepair", std::uint32_t{1}},
  };
  std::uint64_t total = 0;
  std::uint64_t budget = 50'000;
  folder_size(root, total, budget);
  if (total != 0) {
    values.emplace_back("EstimatedSize", static_cast<std::uint32_t>(
                                             std::min<std::uint64_t>(total >> 10, 0xFFFFFFFFull)));
  }
  // Anything but a file at the store's name is left as it stands, and the deployment goes on.
  if (auto written = platform::Registry(*store).set_values(kUninstallKey, values); !written) {
    log("registry store left alone: " + store->string() + ": " + written.error().message());
  }
}

void write_shortcuts(const fs::path& root) {
  auto places = user_shortcut_places();
  if (!places) return;
  const fs::path updater = root / kUpdaterExeName;
  ShortcutTarget target;
  target.program = is_regular_entry(updater) ? updater : app_current_path(root) / kLauncherExeName;
  target.working_dir = root;
  // A failed shortcut leaves the installed build as good as it is.
  (void)write_launcher_shortcuts(*places, target);
}

// Points "app-current" at the build; where no link can be made, a plain copy of the build stands
// there instead.
Result<void> point_app_current(const fs::path& root, const fs::path& version_dir) {
  const fs::path current = app_current_path(root);
  // A real folder there is the plain copy of an earlier deployment whose link failed; only a
  // link can be replaced in one step.
  if (is_real_dir(current)) (void)remove_dir_retry(current);
  if (auto linked = switch_app_current(current, version_dir); !linked) {
    if (auto copied = copy_tree(version_dir, current); !copied) {
      return fail(CoreError::message(linked.error().display() +
                                     "; fallback copy also failed: " + copied.error().display()));
    }
  }
  return {};
}

// Removes the builds the record names, but those in `keep`. Only recorded ones: a folder merely
// named like a build ("app-2", holding the player's notes in a file named like our program) is
// the player's.
void prune_recorded_builds(const fs::path& root, const std::set<std::string>& keep,
                           const ReportSink& log) {
  const EntryNames recorded = read_install_record(root).names;
  for (const auto& name : recorded) {
    if (!is_version_folder_name(name) || keep.contains(name)) continue;
    if (!entry_still_ours(root, name)) {
      // Something of the player's took the old build's place: it stays, and is not ours.
      (void)remove_entries(root, {name});
      continue;
    }
    const bool there = entry_present(root / name);
    if (auto removed = remove_dir_retry(root / name); removed) {
      (void)remove_entries(root, {name});
      if (there) log("prune: " + name);
    } else {
      log("prune fail " + name + ": " + removed.error().display());
    }
  }
}

enum class Replace { Always, OnlyMissing };

// `Update` and `Uninstall` beside the builds: the build's own, and the running updater as an
// `Update` the build does not bring (`running_updater`, when it is to be copied). `OnlyMissing`
// leaves a program that is there as it is.
void place_programs(const fs::path& root, const fs::path& version_dir,
                    const std::optional<fs::path>& running_updater, Replace replace,
                    const ReportSink& log) {
  for (std::string_view name : kBesideBuilds) {
    if (!is_regular_entry(version_dir / name)) continue;
    if (replace == Replace::OnlyMissing && is_regular_entry(root / name)) continue;
    if (copy_program(version_dir / name, root / name)) {
      log("deployed " + std::string(name) + " (from package)");
    }
  }

  if (running_updater && !is_regular_entry(root / kUpdaterExeName)) {
    std::error_code eq;
    if (!fs::equivalent(*running_updater, root / kUpdaterExeName, eq) &&
        copy_program(*running_updater, root / kUpdaterExeName)) {
      log("deployed running updater as " + std::string(kUpdaterExeName));
    }
  }
}

// The program this deployment runs in: the one the options name, else this process's own.
std::optional<fs::path> running_program(const DeployOptions& options) {
  return options.running_exe ? options.running_exe : platform::running_program_path();
}

// The running program when it is an updater that is to take the place of a missing `Update`.
std::optional<fs::path> updater_to_place(const fs::path& root,
                                         const std::optional<fs::path>& running) {
  if (!running || running->filename() != kUpdaterExeName ||
      is_regular_entry(root / kUpdaterExeName)) {
    return std::nullopt;
  }
  return running;
}

// The names of `Update` and `Uninstall` that placing the programs of `version_dir` may write.
std::vector<std::string> program_names(const fs::path& version_dir, bool running_updater) {
  std::vector<std::string> names;
  if (is_regular_entry(version_dir / kUpdaterExeName) || running_updater) {
    names.emplace_back(kUpdaterExeName);
  }
  if (is_regular_entry(version_dir / kUninstallerExeName)) names.emplace_back(kUninstallerExeName);
  return names;
}

}  // namespace

void kill_launcher_processes(const fs::path& root) {
  static const std::set<std::string> kNames{std::string(kLauncherExeName), "Veldoran Updater",
                                            "Veldoran-Updater"};
  std::vector<platform::OwnProcess> ours;
  for (auto& p : platform::processes_under(root)) {
    if (kNames.contains(p.exe.filename().string())) ours.push_back(std::move(p));
  }
  platform::stop_processes(ours, std::chrono::milliseconds(800));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
}

Result<void> remove_dir_retry(const fs::path& folder) {
  std::error_code ec;
  const auto status = fs::symlink_status(folder, ec);
  if (!fs::exists(status)) return {};
  if (!fs::is_directory(status)) {
    return fail(CoreError::io(std::make_error_code(std::errc::not_a_directory)));
  }
  for (int attempt = 1;; ++attempt) {
    fs::remove_all(folder, ec);
    if (!ec) return {};
    if (attempt == 8) return fail(CoreError::io(ec));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

Result<void> copy_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return fail(CoreError::io(ec));
  fs::directory_iterator it(from, ec);
  if (ec) return fail(CoreError::io(ec));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(CoreError::io(ec));
    const auto status = it->symlink_status(ec);
    if (ec) return fail(CoreError::io(ec));
    const fs::path dest = to / it->path().filename();
    if (fs::is_directory(status)) {
      if (auto copied = copy_tree(it->path(), dest); !copied) return copied;
    } else if (fs::is_regular_file(status)) {
      // A full disk must read as one: the copy keeps the write's own error.
      if (auto copied = copy_file_contents(it->path(), dest); !copied) return copied;
    }
  }
  return {};
}

bool is_version_folder_name(std::string_view name) {
  return name.size() > 4 && name.starts_with("app-") && name[4] >= '0' && name[4] <= '9';
}

std::vector<std::string> list_version_folders(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (is_version_folder_name(name)) out.push_back(name.substr(4));
  }
  return out;
}

void folder_size(const fs::path& folder, std::uint64_t& total, std::uint64_t& budget) {
  if (budget == 0) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec || budget == 0) return;
    --budget;
    const auto status = it->symlink_status(ec);
    if (ec) continue;
    if (fs::is_directory(status)) {
      folder_size(it->path(), total, budget);
    } else if (fs::is_regular_file(status)) {
      const auto size = it->file_size(ec);
      if (!ec) total += size;
    }
  }
}

std::optional<fs::path> find_launcher_exe(const fs::path& root) {
  // Through the link: the program of the current build.
  if (const fs::path p = root / "app-current" / kLauncherExeName; [&] {
        std::error_code ec;
        return fs::is_regular_file(p, ec);
      }()) {
    return p;
  }
  if (auto version = read_current_version(root)) {
    const fs::path p = root / ("app-" + *version) / kLauncherExeName;
    if (is_regular_entry(p)) return p;
  }
  auto versions = list_version_folders(root);
  std::sort(versions.begin(), versions.end(), [](const std::string& a, const std::string& b) {
    return compare_versions(a, b) == std::strong_ordering::greater;
  });
  for (const auto& v : versions) {
    const fs::path p = root / ("app-" + v) / kLauncherExeName;
    if (is_regular_entry(p)) return p;
  }
  return std::nullopt;
}

Result<fs::path> deploy_version(const fs::path& source, const fs::path& root,
                                std::string_view version, const ReportSink& log,
                                const DeployOptions& options) {
  if (auto safe = check_version_text(version); !safe) return fail(safe.error());
  const auto running = running_program(options);
  const std::string version_name = "app-" + std::string(version);
  // The running updater takes the place of a missing `Update` (below).
  const std::optional<fs::path> running_updater = updater_to_place(root, running);
  std::vector<std::string> names = deploy_entry_names();
  names.push_back(version_name);
  for (auto& name : program_names(source, running_updater.has_value())) {
    names.push_back(std::move(name));
  }

  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail(CoreError::io(ec));
  // The whole deployment under the root lock (the flows that call this hold it already): no
  // removal and no other deployment changes the root meanwhile.
  auto lock = RootLock::acquire(root, options.lock_wait);
  if (!lock) return fail(lock.error());
  sweep_leftovers(root);
  // Every name before anything is written: a name the player uses, or a recorded one that is no
  // longer what we made there, stops the deployment here.
  if (auto claimed = claim_entries(root, names, running); !claimed) return fail(claimed.error());
  // Whatever happens below, the record ends naming only what is there: the staging folder once it
  // has become the build, a name claimed for an entry that was never made.
  struct ForgetUnmade {
    const fs::path& root;
    const std::vector<std::string>& names;
    ~ForgetUnmade() {
      // A staging folder that did not become the build is half a copy: of no use to anyone.
      (void)remove_dir_retry(root / "app.next");
      (void)forget_missing_entries(root, names);
    }
  } forget_unmade{root, names};

  fs::create_directories(root / "updates", ec);
  kill_launcher_processes(root);

  const fs::path next = root / "app.next";
  (void)remove_dir_retry(next);
  log("stage app.next ← " + source.string());
  if (auto copied = copy_tree(source, next); !copied) return fail(copied.error());
  if (!is_regular_entry(next / kLauncherExeName)) {
    return fail(CoreError::message("Неполная установка (нужен Veldoran)"));
  }
  // Programs the package shipped without their execute bit still have to start.
  for (std::string_view program : {kLauncherExeName, kUpdaterExeName, kUninstallerExeName}) {
    if (is_regular_entry(next / program)) {
      fs::permissions(next / program, fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }

  const fs::path version_dir = root / version_name;
  (void)remove_dir_retry(version_dir);
  fs::rename(next, version_dir, ec);
  if (ec) return fail(CoreError::io(ec));

  if (auto pointed = point_app_current(root, version_dir); !pointed) return fail(pointed.error());

  if (auto written = write_current_json(root, version); !written) return fail(written.error());

  prune_recorded_builds(root, {version_name}, log);
  place_programs(root, version_dir, running_updater, Replace::Always, log);

  const fs::path exe = version_dir / kLauncherExeName;
  write_uninstall_entry(root, exe, version, options, log);
  write_shortcuts(root);
  return exe;
}

std::optional<std::string> unfinished_install(const fs::path& root) {
  const RecordFile record = read_install_record(root);
  if (record.state != RecordFile::State::Valid) return std::nullopt;
  const auto version = read_current_version(root);
  if (!version || !is_safe_version_text(*version)) return std::nullopt;
  const std::string version_name = "app-" + *version;
  const fs::path version_dir = root / version_name;
  if (!record.names.contains(version_name) || !is_build_folder(version_dir)) return std::nullopt;
  // A deployment takes the staging folder out of the record only at its very end, and every name
  // it claimed and did not make: either left there means it did not get that far. Programs the
  // build brings and the root lacks tell nothing: the launcher's own install and its update in
  // place never put them beside the builds, and a deployment claims them before it starts.
  const bool cut_short =
      record.names.contains("app.next") ||
      std::any_of(record.names.begin(), record.names.end(),
                  [&](const std::string& name) { return !entry_present(root / name); }) ||
      !entry_present(app_current_path(root));
  if (!cut_short) return std::nullopt;
  return *version;
}

Result<std::optional<fs::path>> complete_install(const fs::path& root, const ReportSink& log,
                                                 const DeployOptions& options) {
  auto lock = RootLock::acquire(root, options.lock_wait);
  if (!lock) return fail(lock.error());
  sweep_leftovers(root);
  // Looked at again under the lock: the run that held it may have finished the job.
  const auto version = unfinished_install(root);
  if (!version) return std::optional<fs::path>();
  const std::string version_name = "app-" + *version;
  const fs::path version_dir = root / version_name;
  log("complete " + version_name + ": an earlier install did not finish");

  const fs::path current = app_current_path(root);
  const bool link_missing = !entry_present(current);
  const auto running = running_program(options);
  const std::optional<fs::path> running_updater = updater_to_place(root, running);
  std::vector<std::string> names = program_names(version_dir, running_updater.has_value());
  if (link_missing) names.emplace_back(kAppCurrentName);
  if (auto claimed = claim_entries(root, names, running); !claimed) return fail(claimed.error());
  // The record ends naming only what is there, whatever happens below.
  struct ForgetMissing {
    const fs::path& root;
    ~ForgetMissing() {
      const EntryNames recorded = read_install_record(root).names;
      (void)forget_missing_entries(root, {recorded.begin(), recorded.end()});
    }
  } forget_missing{root};

  // The staging folder of the deployment that was cut short: half a copy, or a copy of a build
  // that is in place already. Something of the player's that took its place since stays, and is
  // no longer recorded.
  if (read_install_record(root).names.contains("app.next")) {
    if (entry_still_ours(root, "app.next")) (void)remove_dir_retry(root / "app.next");
    if (entry_present(root / "app.next")) (void)remove_entries(root, {"app.next"});
  }

  if (link_missing) {
    if (auto pointed = point_app_current(root, version_dir); !pointed) return fail(pointed.error());
  }
  // The build "app-current" names stays too, should it not be the one "current.json" names.
  std::set<std::string> keep{version_name};
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(current, ec))) {
    const fs::path target = fs::read_symlink(current, ec);
    if (!ec) keep.insert(target.filename().string());
  }
  prune_recorded_builds(root, keep, log);
  place_programs(root, version_dir, running_updater, Replace::OnlyMissing, log);

  const fs::path exe = version_dir / kLauncherExeName;
  write_uninstall_entry(root, exe, *version, options, log);
  write_shortcuts(root);
  return std::optional<fs::path>(exe);
}

}  // namespace veldoran::core::update
