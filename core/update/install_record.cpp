/*
 * Keeps the root's record file: reads and strictly parses it, renders it, and changes it by
 * read-modify-write under the root lock. `add_entries` checks every requested name against the
 * record and against what stands in the root before it writes, so nothing is written when any name
 * is taken. `remove_entries` and `forget_missing_entries` share `drop_names` and differ only in
 * the filter that picks the names to take out. Every write replaces the whole file, and a record
 * left empty is deleted. A record file that cannot be read or parsed counts as Foreign, never as
 * Missing.
 */
#include "core/update/install_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/common/fs_util.h"
#include "core/common/json_util.h"
#include "core/update/root_lock.h"

namespace veldoran::core::update {

namespace fs = std::filesystem;

namespace {

// A record names a handful of entries; far more is not one of ours.
constexpr std::size_t kRecordMaxBytes = 1024 * 1024;
// A change holds the lock for a few milliseconds; a holder this slow is stuck.
constexpr std::chrono::milliseconds kLockWait{30'000};
constexpr std::size_t kNameMaxBytes = 255;

// The text of the record file when it is a regular file (a link is not followed, a FIFO is
// never waited on); `missing` set when nothing is there.
std::optional<std::string> read_record_text(const fs::path& file, bool& missing) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(file, ec);
  // Only `not_found` sets `missing`; any other lookup failure leaves it false and returns nothing,
  // so the caller reports Foreign rather than Missing.
  missing = status.type() == fs::file_type::not_found;
  if (!fs::is_regular_file(status)) return std::nullopt;
  auto text = read_regular_file(file, kRecordMaxBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

Result<RootLock> lock_root(const fs::path& root) {
  // Waits up to `kLockWait` (30 s); a failure is the error every caller passes on unchanged.
  return RootLock::acquire(root, kLockWait);
}

Result<void> write_record(const fs::path& root, const EntryNames& names) {
  // `create_parents` is off: the root must exist, and `add_entries` creates it before locking.
  return write_file_atomic(root / kInstallRecordName, install_record_text(names),
                           {.create_parents = false});
}

}  // namespace

CoreError name_taken(const fs::path& root, std::string_view name) {
  return CoreError::message("в папке установки уже есть чужой «" + std::string(name) +
                            "»: " + (root / name).string());
}

bool is_recordable_name(std::string_view name) {
  if (name.empty() || name.size() > kNameMaxBytes || name == "." || name == "..") return false;
  if (name == kInstallRecordName) return false;
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return false;
  }
  return is_valid_utf8(name);
}

std::optional<EntryNames> parse_install_record(std::string_view text) {
  if (unfit_json_text(text)) return std::nullopt;
  std::set<std::string> top_keys;
  bool duplicate = false;
  // nlohmann keeps only one value for a repeated key, so keys are counted here as they arrive.
  // Only top-level keys are checked; returning true keeps every value.
  auto callback = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    // Keys of the top object arrive at depth 1.
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      if (!top_keys.insert(parsed.get<std::string>()).second) duplicate = true;
    }
    return true;
  };
  const nlohmann::json doc =
      nlohmann::json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error shows up as a discarded value.
  if (doc.is_discarded() || duplicate || !doc.is_object()) return std::nullopt;
  const auto entries = doc.find("entries");
  if (entries == doc.end() || !entries->is_array()) return std::nullopt;
  EntryNames names;
  for (const auto& entry : *entries) {
    if (!entry.is_string()) return std::nullopt;
    const std::string& name = entry.get_ref<const std::string&>();
    // One bad or repeated name rejects the whole record: ["app-1", "app-1"] gives nothing.
    if (!is_recordable_name(name) || !names.insert(name).second) return std::nullopt;
  }
  return names;
}

std::string install_record_text(const EntryNames& names) {
  nlohmann::json doc = nlohmann::json::object();
  doc["entries"] = nlohmann::json::array();
  for (const auto& name : names) doc["entries"].push_back(name);
  // Names are valid UTF-8 (`is_recordable_name`), so the writer cannot fail.
  return to_pretty_json(doc).value_or("{}");
}

RecordFile read_install_record(const fs::path& root) {
  bool missing = false;
  const auto text = read_record_text(root / kInstallRecordName, missing);
  if (missing) return {};
  if (!text) return {.state = RecordFile::State::Foreign};
  auto names = parse_install_record(*text);
  if (!names) return {.state = RecordFile::State::Foreign};
  return {.state = RecordFile::State::Valid, .names = std::move(*names)};
}

bool entry_present(const fs::path& path) {
  struct stat st {};
  // Any failure other than ENOENT (EACCES, ENOTDIR…) counts as present, so a name that cannot be
  // checked is treated as taken.
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

Result<EntryNames> add_entries(const fs::path& root, const std::vector<std::string>& names,
                               const Adoption& adopt, const StillOurs& still_ours) {
  for (const auto& name : names) {
    if (!is_recordable_name(name)) {
      return fail(CoreError::message("недопустимое имя в папке установки: " + name));
    }
  }
  std::error_code ec;
  // Created before locking, since the lock is taken on the root folder itself.
  fs::create_directories(root, ec);
  if (ec) return fail(CoreError::io(ec));
  auto lock = lock_root(root);
  if (!lock) return fail(lock.error());

  RecordFile record = read_install_record(root);
  if (record.state == RecordFile::State::Foreign) return fail(name_taken(root, kInstallRecordName));
  std::optional<EntryNames> adoptable;
  // Calls `adopt` at most once, and only when an unrecorded name is actually occupied.
  auto provably_ours = [&](const std::string& name) {
    if (!adopt) return false;
    if (!adoptable) adoptable = adopt();
    return adoptable->contains(name);
  };
  // A root without a record gets one written even when no name is added, which marks it as ours.
  bool changed = record.state == RecordFile::State::Missing;
  if (changed && adopt) {
    adoptable = adopt();
    record.names = *adoptable;
  }
  for (const auto& name : names) {
    if (record.names.contains(name)) {
      // A recorded name whose entry is gone (a crash after claiming) passes; an existing entry is
      // rechecked only when `still_ours` is given.
      if (still_ours && entry_present(root / name) && !still_ours(root, name)) {
        return fail(name_taken(root, name));
      }
      continue;
    }
    // Returning here writes nothing, so names already accepted in this call are not recorded
    // either.
    if (entry_present(root / name) && !provably_ours(name)) return fail(name_taken(root, name));
    record.names.insert(name);
    changed = true;
  }
  // An unchanged record is not rewritten.
  if (changed) {
    if (auto written = write_record(root, record.names); !written) return fail(written.error());
  }
  return std::move(record.names);
}

namespace {

// Takes out of the record those of `names` that `drop` accepts, under the lock.
Result<void> drop_names(const fs::path& root, const std::vector<std::string>& names,
                        const std::function<bool(const std::string&)>& drop) {
  auto lock = lock_root(root);
  if (!lock) return fail(lock.error());
  RecordFile record = read_install_record(root);
  if (record.state != RecordFile::State::Valid) return {};
  std::size_t removed = 0;
  for (const auto& name : names) {
    if (drop(name)) removed += record.names.erase(name);
  }
  // A record that names nothing goes even when nothing was taken out now (one written for a root
  // that held nothing to adopt).
  if (removed == 0 && !record.names.empty()) return {};
  if (record.names.empty()) {
    std::error_code ec;
    // A record already gone is no error: `remove` then returns false without setting `ec`.
    fs::remove(root / kInstallRecordName, ec);
    if (ec) return fail(CoreError::io(ec));
    return {};
  }
  return write_record(root, record.names);
}

}  // namespace

Result<void> remove_entries(const fs::path& root, const std::vector<std::string>& names) {
  return drop_names(root, names, [](const std::string&) { return true; });
}

Result<void> forget_missing_entries(const fs::path& root, const std::vector<std::string>& names) {
  // Because `entry_present` counts an unreadable path as present, such a name stays recorded.
  return drop_names(root, names,
                    [&](const std::string& name) { return !entry_present(root / name); });
}

}  // namespace veldoran::core::update
