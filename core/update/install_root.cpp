/*
 * Implements the install-root helpers that the launcher's update uses. Version texts become
 * numeric triples compared with the launcher's own version, and entry paths are built from the
 * root. "current.json" is parsed strictly and rewritten whole with a UTC stamp. The active-build
 * link and the program file are each replaced by making a temporary sibling and renaming it over
 * the target. No state is kept between calls: each function looks at the disk again.
 */
#include "core/update/install_root.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/common/fs_util.h"
#include "core/common/json_util.h"
#include "core/common/version.h"
#include "platform/running_program.h"

namespace veldoran::core {
namespace fs = std::filesystem;

namespace {

// "current.json" is a few dozen bytes; anything far larger is not ours.
constexpr std::uint64_t kCurrentJsonMaxBytes = 64 * 1024;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Accepts only a piece made wholly of decimal digits. from_chars stops at the first other
// character, so leftover text, an empty piece or a value above 4294967295 (result_out_of_range)
// gives nothing.
std::optional<std::uint32_t> read_u32(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// Resolves against the process's current folder without normalizing the path. If the current
// folder cannot be read, the result is an io error rather than a path.
Result<fs::path> make_absolute(const fs::path& path) {
  if (path.is_absolute()) return path;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return fail(CoreError::io(ec));
  return cwd / path;
}

bool is_empty_real_folder(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to an empty folder does not count. Only a
  // real, empty directory does, and any error along the way gives false.
  const auto status = fs::symlink_status(path, ec);
  return !ec && fs::is_directory(status) && fs::is_empty(path, ec) && !ec;
}

}  // namespace

VersionTriple parse_version_triple(std::string_view text) {
  std::size_t run = 0;
  while (run < text.size() && (is_digit(text[run]) || text[run] == '.')) ++run;
  text = text.substr(0, run);

  std::uint32_t parts[3] = {0, 0, 0};
  std::size_t kept = 0;
  // kept counts only the pieces that parsed. For "1..7" the pieces are "1", "" and "7"; the empty
  // one is skipped, giving 1.7.0. The loop ends after three kept pieces or when no dot remains.
  while (kept < 3) {
    const std::size_t dot = text.find('.');
    // When no dot is left, substr(0, npos) yields the whole remaining piece.
    if (auto value = read_u32(text.substr(0, dot))) parts[kept++] = *value;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return {parts[0], parts[1], parts[2]};
}

bool version_is_newer(std::string_view a, std::string_view b) {
  // Uses VersionTriple's defaulted three-way order, so "1.10" is newer than "1.9" because 10 > 9.
  return parse_version_triple(a) > parse_version_triple(b);
}

bool is_newer_than_current(std::string_view v) {
  return version_is_newer(v, kLauncherVersion);
}

fs::path app_version_dir(const fs::path& root, std::string_view version) {
  std::string name(kAppFolderPrefix);
  name += version;
  return root / name;
}

fs::path app_current_path(const fs::path& root) {
  return root / kAppCurrentName;
}

fs::path program_in(const fs::path& folder) {
  return folder / kProgramFileName;
}

bool is_safe_version_text(std::string_view text) {
  // The length cap and the rule that the text starts with a letter or digit keep texts such as
  // "..", "-x" or anything with a slash out of the folder name that app_version_dir builds.
  if (text.empty() || text.size() > 64) return false;
  auto alnum = [](char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  if (!alnum(text.front())) return false;
  for (char c : text) {
    if (!alnum(c) && c != '.' && c != '-' && c != '_' && c != '+') return false;
  }
  return true;
}

bool path_exists(const fs::path& path) {
  struct stat st {};
  // stat follows links, so a dangling link counts as missing. Any other stat failure also gives
  // false.
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<CurrentJson> parse_current_json(std::string_view text) {
  if (unfit_json_text(text)) return std::nullopt;
  std::set<std::string> seen_top_keys;
  bool duplicate = false;
  // The callback sees every key event. Only keys of the outermost object are collected, so a key
  // repeated inside a nested object is allowed, but "version" twice at the top fails the whole
  // record. Returning true keeps every value.
  auto callback = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    // Keys of the top object arrive at depth 1.
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      if (!seen_top_keys.insert(parsed.get<std::string>()).second) duplicate = true;
    }
    return true;
  };
  const nlohmann::json doc =
      nlohmann::json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  // With allow_exceptions false, a syntax error comes back as a discarded value instead of a
  // throw.
  if (doc.is_discarded() || duplicate || !doc.is_object()) return std::nullopt;

  const auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return std::nullopt;
  CurrentJson record{version->get<std::string>(), {}};
  if (const auto updated = doc.find("updatedAt"); updated != doc.end()) {
    if (!updated->is_string()) return std::nullopt;
    record.updated_at = updated->get<std::string>();
  }
  return record;
}

Result<std::string> current_json_text(const CurrentJson& record) {
  // ordered_json keeps insertion order, so "version" is written before "updatedAt".
  nlohmann::ordered_json doc;
  doc["version"] = record.version;
  doc["updatedAt"] = record.updated_at;
  return to_pretty_json(doc);
}

// Example: 2 ms and 3 µs past a second is 2003000 ns. That is not a multiple of 10^6 but is a
// multiple of 10^3, so it prints as ".002003".
std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since_epoch = duration_cast<nanoseconds>(time.time_since_epoch());
  // floor rounds toward the past, so before the epoch the fraction stays positive: -0.25 s becomes
  // second -1 plus 750000000 ns.
  auto secs = floor<seconds>(since_epoch);
  auto nanos = (since_epoch - secs).count();
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char head[64];
  std::snprintf(head, sizeof head, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = head;
  if (nanos != 0) {
    char frac[32];
    if (nanos % 1'000'000 == 0) {
      std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1'000'000));
    } else if (nanos % 1'000 == 0) {
      std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1'000));
    } else {
      std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    }
    out += frac;
  }
  out += "+00:00";
  return out;
}

std::optional<std::string> read_current_version(const fs::path& root) {
  // The size cap goes to the reader, and any failure to read gives nothing.
  auto text = read_regular_file(root / kCurrentJsonName, kCurrentJsonMaxBytes);
  if (!text) return std::nullopt;
  auto record = parse_current_json(*text);
  if (!record) return std::nullopt;
  // A version made only of white space counts as absent.
  const std::string_view trimmed = trim_space(record->version);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<void> write_current_json(const fs::path& root, std::string_view version) {
  auto text =
      current_json_text({std::string(version), rfc3339_utc(std::chrono::system_clock::now())});
  if (!text) return fail(text.error());
  return write_file_atomic(root / kCurrentJsonName, *text, {.create_parents = false});
}

Result<void> ensure_updates_dir(const fs::path& root) {
  std::error_code ec;
  // A folder that already exists is not an error. The root is made first so that its failure is
  // reported before the one of "updates".
  fs::create_directories(root, ec);
  if (ec) return fail(CoreError::io(ec));
  fs::create_directories(root / kUpdatesDirName, ec);
  if (ec) return fail(CoreError::io(ec));
  return {};
}

Result<void> switch_app_current(const fs::path& link_in, const fs::path& target_in) {
  // Both paths are made absolute, so the stored link target does not depend on the current folder
  // of whoever later follows the link.
  auto link = make_absolute(link_in);
  if (!link) return fail(link.error());
  auto target = make_absolute(target_in);
  if (!target) return fail(target.error());

  std::error_code ec;
  // Checked before any link is made, so a missing target leaves the old link untouched.
  if (!fs::is_directory(*target, ec)) {
    return fail(CoreError::message("целевая папка версии не найдена: " + target->string()));
  }

  const fs::path temporary = temporary_sibling(*link);
  fs::create_directory_symlink(*target, temporary, ec);
  if (ec) return fail(CoreError::io("symlink " + temporary.string() + ": " + ec.message()));

  // Renaming a link onto a real directory fails. The branch below clears only an empty one and
  // tries once more.
  fs::rename(temporary, *link, ec);
  if (ec && is_empty_real_folder(*link)) {
    // A plain empty folder where the link belongs (left by a copy tool): nothing to lose.
    std::error_code removed;
    // The removal's own error is dropped. If the removal failed, the second rename fails and that
    // error is the one reported.
    fs::remove(*link, removed);
    ec.clear();
    fs::rename(temporary, *link, ec);
  }
  if (ec) {
    std::error_code ignored;
    // Every failure after the temporary link was made removes it, so no stray link stays beside
    // the target.
    fs::remove(temporary, ignored);
    return fail(CoreError::io("rename onto " + link->string() + ": " + ec.message()));
  }
  return {};
}

Result<void> copy_program_to(const fs::path& program, const fs::path& folder) {
  const fs::path target = program_in(folder);
  std::error_code ec;
  if (path_exists(target)) {
    std::error_code source_ec;
    std::error_code target_ec;
    const fs::path source_real = fs::canonical(program, source_ec);
    const fs::path target_real = fs::canonical(target, target_ec);
    // Both paths unresolvable also skips the copy. The copy goes on only when exactly one
    // resolves, or when both resolve to different files.
    if (source_ec && target_ec) return {};
    if (!source_ec && !target_ec && source_real == target_real) return {};
  }

  fs::create_directories(folder, ec);  // a failure shows in the copy below
  const fs::path temporary = temporary_sibling(target);
  // The copy keeps the write's own error: a full disk reads as one.
  auto copied = copy_file_contents(program, temporary);
  if (copied) {
    // The mode is set before the rename, so the target never appears without its execute bits.
    fs::permissions(temporary, static_cast<fs::perms>(0755), fs::perm_options::replace, ec);
  }
  if (copied && !ec) fs::rename(temporary, target, ec);
  if (!copied || ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    // If the copy succeeded, ec holds the chmod or rename error; otherwise the copy's own error is
    // returned.
    return fail(copied ? CoreError::io(ec) : copied.error());
  }
  return {};
}

void copy_running_exe(const fs::path& folder) {
  // An unknown running-program path and any copy failure are both ignored.
  if (auto self = platform::running_program_path()) (void)copy_program_to(*self, folder);
}

}  // namespace veldoran::core
