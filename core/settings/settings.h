// "settings.json": the record of every user choice and the session, its file format,
// loading with defaults and repairs, and saving.
//
// Nothing caches the record: every caller loads it, changes its own copy and writes it back.
// Use `update_settings` for a load-modify-save so that overlapping sequences from several
// threads never lose each other's changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/common/error.h"

namespace veldoran::core {

struct CustomLaunch {
  std::string version = "1.20.4";
  std::string username;
  bool operator==(const CustomLaunch&) const = default;
};

// Field order is the file's key order.
struct Settings {
  std::string username;
  std::uint32_t ram = 4;
  std::string selection_id = "custom";     // "selectionId"
  std::optional<std::string> server_id;    // "serverId", null when none
  std::string api_url;                     // "apiUrl": scheme "://" host; defaults filled in
  std::string session_cookie;              // "sessionCookie": plain text here, protected on disk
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

// The fresh record (no readable file).
Settings settings_defaults();
std::string default_api_url();
std::string default_custom_launch_version();
// Reduces a URL to scheme "://" host of an allowed site, else the default site URL.
std::string normalize_api_url(std::string_view text);

// Never fails: defaults on a missing, unreadable or unparsable file (the last is rewritten).
// Only a regular file of at most 1 MiB is read: anything else there (a FIFO, a device, a
// link to one) counts as unreadable.
// The defaults returned for a missing or unreadable file carry the notifications schema mark,
// so that saving them does not trigger the schema step at the next load.
Settings load_settings(const std::filesystem::path& settings_path);
// Writes the whole record through a temporary file and a rename, mode 0600.
Result<void> write_settings(const Settings& settings, const std::filesystem::path& settings_path);

// Load, apply `change`, write back, all under one process-wide lock, so that overlapping
// sequences lose nothing. `change` returns false to skip the write. Returns the record as
// written (or as loaded when nothing was written). `change` runs under the lock: it must be
// quick and must not wait on the network (do that first, then apply only what it yielded).
//
// On disk a non-empty session cookie is protected for the current user (platform/protect.h);
// a plain cookie from an older file is read as it stands and protected at the next save, and a
// protected one that cannot be opened counts as signed out. Loads and saves take the same
// lock, and saves replace the file through a temporary file and a rename (mode 0600).
Result<Settings> update_settings(const std::filesystem::path& settings_path,
                                 const std::function<bool(Settings&)>& change);

}  // namespace veldoran::core
