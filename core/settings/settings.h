// "settings.json": the record of every user choice and the session, its file format,
// loading with defaults and repairs, and saving.
//
// Every caller loads the record, changes its own copy and writes it back; only a loop that
// needs it every few seconds keeps a copy, through `SettingsReader` (settings_reader.h).
// Use `update_settings` for a load-modify-save so that overlapping sequences from several
// threads never lose each other's changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/error.h"

namespace veldoran::core {

struct CustomLaunch {
  std::string version = "1.20.4";
  std::string username;
  bool operator==(const CustomLaunch&) const = default;
};

// The session cookie of the record: its plain text, a string to every reader. A protected
// cookie in the file that cannot be opened now (a keyring that is locked or slow to answer)
// reads as empty, yet its stored text rides along so that a save writes it back as it was.
// Setting the cookie or clearing it is a command's change and drops that text.
class SessionCookie : public std::string {
 public:
  SessionCookie() = default;
  explicit SessionCookie(std::string plain) : std::string(std::move(plain)) {}
  // An empty cookie that stands for `stored`, a protected text that could not be opened.
  static SessionCookie unopened(std::string stored) {
    SessionCookie cookie;
    cookie.unopened_ = std::move(stored);
    return cookie;
  }

  SessionCookie& operator=(std::string plain) {
    std::string::operator=(std::move(plain));
    unopened_.clear();
    return *this;
  }
  void clear() noexcept {
    std::string::clear();
    unopened_.clear();
  }
  // What the file gets while the cookie is empty: the protected text it held, else nothing.
  const std::string& unopened_text() const { return unopened_; }

  bool operator==(const SessionCookie&) const = default;

 private:
  std::string unopened_;
};

// Field order is the file's key order.
struct Settings {
  std::string username;
  std::uint32_t ram = 4;
  std::string selection_id = "custom";     // "selectionId"
  std::optional<std::string> server_id;    // "serverId", null when none
  std::string api_url;                     // "apiUrl": scheme "://" host; defaults filled in
  SessionCookie session_cookie;            // "sessionCookie": plain text here, protected on disk
  CustomLaunch custom_launch;              // "customLaunch"
  std::string mc_root;                     // "mcRoot"
  bool mc_root_setup_done = false;         // "mcRootSetupDone"
  bool notifications_enabled = true;       // "notificationsEnabled"
  bool notifications_prompt_done = false;  // "notificationsPromptDone"
  std::string notifications_schema;        // "notificationsSchema"
  std::string skipped_update_version;      // "skippedUpdateVersion"
  std::vector<std::string> perf_optimize_declined;  // "perfOptimizeDeclined"
  std::vector<std::string> perf_optimize_applied;   // "perfOptimizeApplied"
  bool media_mode_enabled = false;                  // "mediaModeEnabled"
  std::string media_profile;                        // "mediaProfile"
  std::string obs_path;                             // "obsPath"
  bool operator==(const Settings&) const = default;
};

// Bounds on what the record holds, generous for every real value (a name, an id, a session
// cookie, a folder path). A save whose record breaks one writes nothing and fails with a
// message naming the key ("Настройки не сохранены: …"); a load drops a value beyond its bound (an
// older version wrote any length) and keeps the rest. Every record a save can write is shorter than
// what a load reads.
inline constexpr std::size_t kMaxSettingsTextBytes = 1024;        // names, ids, versions, URL
inline constexpr std::size_t kMaxSettingsPathBytes = 4096;        // "mcRoot", "obsPath"
inline constexpr std::size_t kMaxSessionCookieBytes = 16 * 1024;  // plain "sessionCookie"
inline constexpr std::size_t kMaxSettingsListItems = 256;         // each "perfOptimize…" list
// The largest "settings.json" a load reads: a real record is a few KiB, and a longer file than
// any save writes is not one of ours.
inline constexpr std::uint64_t kMaxSettingsFileBytes = 4 * 1024 * 1024;

// The fresh record (no readable file).
Settings settings_defaults();
std::string default_api_url();
std::string default_custom_launch_version();
// Reduces a URL to scheme "://" host of an allowed site, else the default site URL.
std::string normalize_api_url(std::string_view text);

// Never fails: defaults on a missing, unreadable or unparsable file (the last is rewritten).
// Only a regular file of at most 4 MiB is read: anything else there (a FIFO, a device, a
// link to one) counts as unreadable.
// The defaults returned for a missing or unreadable file carry the notifications schema mark,
// so that saving them does not trigger the schema step at the next load. For what stays on this
// computer (a game folder to show, a flag): a request to the site reads through
// `load_settings_for_site`, which never takes the defaults for the player's record.
Settings load_settings(const std::filesystem::path& settings_path);

// What `load_settings` returns, and whether it was read from the file: false when a settings
// file is there that could not be opened or read (no descriptors left, an I/O error, no access),
// and the defaults merely stand in for a record nobody knows. A missing file is read as no
// settings at all (its defaults are true); so is a file that is no settings file (not a regular
// file, too large, not UTF-8, unparsable).
//
// A file of this account whose mode keeps its owner out gets mode 0600 back (what every save
// writes) and is read; the log says so.
struct LoadedSettings {
  Settings settings;
  bool from_file = true;
  // Why the file could not be read, when `from_file` is false: the system's description.
  std::string read_error;
  // When `from_file` is false: the open was refused (EACCES, EPERM), the file is another
  // account's, and its owner and mode deny this account too (`faccessat` with the effective ids),
  // so the refusal lasts until that account changes the file's rights. A refusal they do not
  // explain (an on-access scanner, a FUSE or network home answering so for a moment) may pass,
  // as an I/O error may.
  bool access_denied = false;
};
LoadedSettings load_settings_checked(const std::filesystem::path& settings_path);
// As `load_settings_checked`, but a read that failed for a cause that may pass is tried again a
// few times within a third of a second before it is answered: for a reader that would otherwise
// take the defaults for the player's record (the session check, the settings screen).
LoadedSettings load_settings_settled(const std::filesystem::path& settings_path);

// What `load_settings_for_site` makes of a file of another account that this one may never read
// (`LoadedSettings::access_denied`).
enum class LastingRefusal {
  Fails,       // as any file that could not be read
  StartsAnew,  // the defaults: for a sign-in, whose save sets that file aside and starts anew
};

// The record for a request to the site: every call that sends the session, or sends anything to
// the stored site, reads the settings through this. Read as the session check reads them
// (`load_settings_settled`), so that a fault that passes within the wait is read through. A file
// there that still cannot be read fails with a local error, "Настройки не прочитаны: не удалось
// прочитать <path> (<cause>)" (`kSettingsNotReadText` first): never the defaults, which would send
// the request without the player's session and to the default site. The log says once that the
// file cannot be read (again when the cause changes) and once that it reads again, however many
// calls meanwhile.
Result<Settings> load_settings_for_site(const std::filesystem::path& settings_path,
                                        LastingRefusal lasting = LastingRefusal::Fails);
// How the error of a record that could not be read begins, for whoever tells it from others.
inline constexpr std::string_view kSettingsNotReadText = "Настройки не прочитаны";
// Writes the whole record through a temporary file and a rename, mode 0600; a record beyond
// the bounds above writes nothing.
Result<void> write_settings(const Settings& settings, const std::filesystem::path& settings_path);

// How many times this process has written a settings file (any path), counted once each file
// is in place: a reader that kept a record from before a change of the count may hold an old one.
std::uint64_t settings_writes();

// Load, apply `change`, write back, all under one process-wide lock, so that overlapping
// sequences lose nothing. `change` returns false to skip the write. Returns the record as
// written (or as loaded when nothing was written). A settings file that is there but could not
// be read (`LoadedSettings::from_file` false) changes nothing: the player's record is not known,
// so no write may replace it; the error says so in the player's words ("Настройки не сохранены:
// не удалось прочитать …"). `change` runs under the lock: it must be quick and must not wait on
// the network (do that first, then apply only what it yielded).
//
// This is the save that runs by itself (a site address, a poller's mark, an update check): it
// never moves the player's file. A save the player made goes through `update_settings_by_player`.
//
// On disk a non-empty session cookie is protected for the current user (platform/protect.h);
// a plain cookie from an older file is read as it stands and protected at the next save, and a
// protected one that cannot be opened counts as signed out but is written back unchanged until
// a command sets or clears the cookie (`SessionCookie`). Loads and saves take the same
// lock, and saves replace the file through a temporary file and a rename (mode 0600).
Result<Settings> update_settings(const std::filesystem::path& settings_path,
                                 const std::function<bool(Settings&)>& change);

// What a save the player made did.
struct SavedSettings {
  Settings settings;  // as written, or as loaded when nothing was written
  // Where a file that this account can never read went (see `update_settings_by_player`).
  std::optional<std::filesystem::path> set_aside;
};
// `update_settings` for a save the player made (a sign-in, the settings screen). It differs in
// one case: a file whose refusal lasts (`LoadedSettings::access_denied`, and refused again a
// moment later) would block every save for good, so it is set aside whole under a name of its
// own beside it ("settings.json.unreadable-" and the local time, "-2", "-3"… when that name is
// taken; an earlier file is never replaced), the log says so once, and the changed defaults are
// written in its place, a file of ours that is read from then on. The player is told where it
// went (`set_aside_notice`).
Result<SavedSettings> update_settings_by_player(const std::filesystem::path& settings_path,
                                                const std::function<bool(Settings&)>& change);
// The player's words for where a file set aside went.
std::string set_aside_notice(const std::filesystem::path& set_aside);

}  // namespace veldoran::core
