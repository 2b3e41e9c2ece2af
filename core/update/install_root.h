// The install root as the launcher and the updater both know it: the per-user folder that holds
// the installed builds side by side ("app-<version>"), the "app-current" link naming the active
// one, "current.json" naming the active version, the updater and the uninstaller.
//
// These are the operations on single entries; they neither decide whether a folder is an install
// root of ours nor record what they make: callers check the root (root_check.h) and record each
// entry in the root's record (install_record.h) before they make it. Nothing is held in memory:
// every operation looks at the disk again. Only the record's changes take a lock; otherwise
// callers are separated by the hand-off between the launcher and the updater.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/common/utilities.h"  // updater_exe_path: the updater inside the install root

namespace veldoran::core {

inline constexpr std::string_view kCurrentJsonName = "current.json";
inline constexpr std::string_view kAppCurrentName = "app-current";
inline constexpr std::string_view kAppFolderPrefix = "app-";
inline constexpr std::string_view kUpdatesDirName = "updates";
// In "updates": the launcher's mark that it repaired the shortcuts of this root (content "1").
inline constexpr std::string_view kShortcutMarkerName = ".shortcut-fix-v2";
// The launcher's program file inside a version folder.
inline constexpr std::string_view kProgramFileName = "Veldoran";

// The content of "current.json": the version the install root holds as active.
struct CurrentJson {
  std::string version;
  // RFC 3339 in UTC; empty when the file did not have it.
  std::string updated_at;
};

// A version text read as three numbers; ordered major first, then minor, then patch.
struct VersionTriple {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const VersionTriple&) const = default;
};

// --- Versions -------------------------------------------------------------------------------

// Reads the longest leading run of ASCII digits and "."; its pieces between dots that fit an
// unsigned 32-bit number are kept (empty or too large pieces are skipped), the first three are
// the triple and missing ones are 0. "1.5.84-beta" is 1.5.84, "1..7" is 1.7.0, "v1.6" is 0.0.0.
VersionTriple parse_version_triple(std::string_view text);

// True when a's triple is greater than b's; equal triples are not newer.
bool version_is_newer(std::string_view a, std::string_view b);

// `version_is_newer(v, kLauncherVersion)`.
bool is_newer_than_current(std::string_view v);

// --- Paths ----------------------------------------------------------------------------------

// root / ("app-" + version). The version goes in unchanged: callers that got it from outside
// check it first (see `is_safe_version_text`).
std::filesystem::path app_version_dir(const std::filesystem::path& root, std::string_view version);

// root / "app-current".
std::filesystem::path app_current_path(const std::filesystem::path& root);

// folder / the program file name.
std::filesystem::path program_in(const std::filesystem::path& folder);

// True for a version text that may become part of a file or folder name: 1 to 64 bytes of
// ASCII letters, digits, ".", "-", "_" and "+", starting with a letter or a digit.
bool is_safe_version_text(std::string_view text);

// True when the path's metadata can be read, links followed.
bool path_exists(const std::filesystem::path& path);

// --- "current.json" -------------------------------------------------------------------------

// Parses the record: `version` must be present and a string; `updatedAt` may be missing and is
// otherwise a string; other keys are ignored; a key given twice, a member of the wrong type or a
// text that is not one JSON object gives nothing.
std::optional<CurrentJson> parse_current_json(std::string_view text);

// The record's text: `version` then `updatedAt`, pretty-printed, no final line feed.
Result<std::string> current_json_text(const CurrentJson& record);

// `time` in UTC as RFC 3339: date, "T", time, a fraction only when it is not zero (the shortest
// of three, six or nine digits that holds it exactly), then "+00:00".
std::string rfc3339_utc(std::chrono::system_clock::time_point time);

// The active version of the install root, trimmed of white space; nothing when "current.json"
// is missing, unreadable, not a valid record, or its version is blank.
std::optional<std::string> read_current_version(const std::filesystem::path& root);

// Records `version` as active, stamped with the current time. The root must exist: it is not
// created (io error). The file is replaced whole.
Result<void> write_current_json(const std::filesystem::path& root, std::string_view version);

// --- Operations -----------------------------------------------------------------------------

// Creates the root and its "updates" folder with all missing ancestors; the first io error.
Result<void> ensure_updates_dir(const std::filesystem::path& root);

// Points the link at `target` (made absolute against the current folder). A new link is made
// under a temporary name beside `link` and renamed over it, so the old link stays until the new
// one replaces it: `link` is never missing, even when the process is killed halfway. An empty
// real folder at `link` is replaced too; anything else there (a file, a folder with content) is
// left alone and reported.
// Errors: message "целевая папка версии не найдена: <absolute target>" when the target is not
// an existing folder (the link is left untouched); io errors of the link or the rename.
Result<void> switch_app_current(const std::filesystem::path& link,
                                const std::filesystem::path& target);

// Copies `program` into `folder` as the launcher's program file, mode 0755: to a temporary
// name first, then renamed over the target, so a running copy of the target is never written
// into (and a reader never sees half a program). Nothing is copied when the target already is
// the same file (equal canonical paths). Creates `folder` with missing ancestors.
Result<void> copy_program_to(const std::filesystem::path& program,
                             const std::filesystem::path& folder);

// `copy_program_to(platform::running_program_path(), folder)` with every failure ignored: a failed
// copy leaves the target as it was.
void copy_running_exe(const std::filesystem::path& folder);

}  // namespace veldoran::core
