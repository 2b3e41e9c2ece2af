/*
 * Recognizes, by exact name and kind, what runs of the updater leave in an install root and its
 * "updates" folder, and removes what interrupted runs left there. Temporaries are matched against
 * fixed lists of whole-written names through `temporary_sibling_writer`, which yields the writer's
 * pid; work folders ".extract-<pid>" carry the pid in their name. `holds_only_our_updates` applies
 * `is_updates_entry` to every entry and also checks the log's first line. `sweep_leftovers` hands
 * temporaries and work folders, with their pid, to `remove_writer_leftover_entry`, and removes
 * unfinished downloads and ".deploy.lock" directly.
 */
#include "core/update/root_leftovers.h"

#include <charconv>
#include <string>
#include <system_error>

#include "core/common/fs_util.h"
#include "core/update/install_record.h"
#include "core/update/install_root.h"
#include "core/update/launcher_update.h"
#include "core/update/package_names.h"
#include "core/update/self_install.h"
#include "core/update/update_log.h"

namespace veldoran::core::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPackagePrefix = "Veldoran-";
constexpr std::string_view kExtractPrefix = ".extract-";
constexpr std::string_view kFailedManifestPrefix = "pending.failed.";

// Names in the root that are written whole or switched through a temporary beside them.
constexpr std::string_view kRootWrittenWhole[] = {
    kInstallRecordName,   kCurrentJsonName, kAppCurrentName,
    kBootstrapConfigName, kUpdaterExeName,  kUninstallerExeName,
};

// Names in "updates" that are written whole through a temporary beside them.
constexpr std::string_view kUpdatesWrittenWhole[] = {kUpdateJobName, kUpdaterExeName,
                                                     kShortcutMarkerName};

// Empty text is rejected, so "pending.failed." with nothing after the prefix does not match.
bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<pid_t> pid_of(std::string_view digits) {
  if (!all_digits(digits)) return std::nullopt;
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // Overflow such as "99999999999" gives an error code and no pid; "0" is rejected by the `pid <=
  // 0` test.
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

// "Veldoran-<safe version><extension>".
bool is_package_name(std::string_view name, std::string_view extension) {
  // For example, "Veldoran-1.2.0.zip" with ".zip" leaves "1.2.0" for `is_safe_version_text`.
  if (!name.starts_with(kPackagePrefix) || !name.ends_with(extension)) return false;
  name.remove_prefix(kPackagePrefix.size());
  name.remove_suffix(extension.size());
  return is_safe_version_text(name);
}

std::optional<pid_t> updates_temporary_writer(std::string_view name) {
  // The first target whose temporary pattern matches the name supplies the writer.
  for (std::string_view target : kUpdatesWrittenWhole) {
    if (auto writer = temporary_sibling_writer(name, fs::path(target))) return writer;
  }
  return std::nullopt;
}

std::optional<pid_t> work_folder_writer(std::string_view name) {
  // ".extract-" followed by non-digits or by "0" yields no writer, so such a folder is not taken
  // as ours.
  if (!name.starts_with(kExtractPrefix)) return std::nullopt;
  return pid_of(name.substr(kExtractPrefix.size()));
}

// A download that never completed: only a holder of the root lock downloads into the root.
bool is_unfinished_download(std::string_view name) {
  // "Update.part" is the download of the updater that the launcher fetches into "updates".
  return is_package_name(name, ".part") || name == "Update.part";
}

// The log begins with the start line of `Update` or `Uninstall`: the program, its version,
// "start", then (from most builds) the run's options.
bool first_line_is_ours(const fs::path& log) {
  // Only the first 4096 bytes are read; without a newline, `substr(0, npos)` takes the whole head
  // as the first line.
  auto head = read_regular_file(log, 4096, OverLimit::KeepHead);
  if (!head) return false;
  std::string_view first = std::string_view(*head).substr(0, head->find('\n'));
  std::string_view words[3];
  // Each pass takes the text up to the next space, and words past the end stay empty: "Update 1.4
  // start --x" gives Update, 1.4, start, while "Update start" gives an empty third word and fails.
  for (auto& word : words) {
    const std::size_t space = first.find(' ');
    word = first.substr(0, space);
    first = space == std::string_view::npos ? std::string_view() : first.substr(space + 1);
  }
  return (words[0] == "Update" || words[0] == "Uninstall") && !words[1].empty() &&
         words[2] == "start";
}

}  // namespace

std::optional<pid_t> root_temporary_writer(std::string_view name) {
  for (std::string_view target : kRootWrittenWhole) {
    if (auto writer = temporary_sibling_writer(name, fs::path(target))) return writer;
  }
  return std::nullopt;
}

bool is_updates_entry(std::string_view name, fs::file_type type) {
  // A folder counts only as a work folder; any other folder makes "updates" look like the
  // player's.
  if (type == fs::file_type::directory) return work_folder_writer(name).has_value();
  if (type != fs::file_type::regular) return false;
  return name == kUpdateLogName || name == kUpdateJobName || name == "pending.json" ||
         name == kUpdaterExeName || name == ".deploy.lock" || name == kShortcutMarkerName ||
         is_unfinished_download(name) || is_package_name(name, ".zip") ||
         (name.starts_with(kFailedManifestPrefix) &&
          all_digits(name.substr(kFailedManifestPrefix.size()))) ||
         updates_temporary_writer(name).has_value();
}

bool holds_only_our_updates(const fs::path& folder) {
  if (!is_real_dir(folder)) return false;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    // `symlink_status` judges a link by its own kind, so a link named like the log fails at the
    // regular-file test.
    const fs::file_type type = it->symlink_status(type_ec).type();
    if (type_ec || !is_updates_entry(name, type)) return false;
    if (name == kUpdateLogName && !first_line_is_ours(it->path())) return false;
  }
  // An iteration error ends the loop and returns false, so a folder that cannot be listed whole
  // never counts.
  return !ec;
}

void sweep_leftovers(const fs::path& root) {
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto writer = root_temporary_writer(it->path().filename().string());
        writer && !is_real_dir(it->path())) {
      remove_writer_leftover_entry(it->path(), *writer);
    }
  }
  const fs::path updates = root / kUpdatesDirName;
  // A link named "updates" is not followed, so the sweep never reaches outside the root.
  if (!is_real_dir(updates)) return;
  for (fs::directory_iterator it(updates, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (auto writer = work_folder_writer(name)) {
      remove_writer_leftover_entry(it->path(), *writer);
    } else if (auto temporary = updates_temporary_writer(name)) {
      remove_writer_leftover_entry(it->path(), *temporary);
    } else if (is_unfinished_download(name) || name == ".deploy.lock") {
      std::error_code ignored;
      // Only a regular file is removed; a folder or link with that name stays.
      if (is_regular_entry(it->path())) fs::remove(it->path(), ignored);
    }
  }
}

}  // namespace veldoran::core::update
