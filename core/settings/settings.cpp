#include "core/settings/settings.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/common/fs_util.h"
#include "core/common/json_util.h"
#include "core/common/maker_site.h"
#include "platform/protect.h"
#include "platform/unique_fd.h"

namespace veldoran::core {
namespace {

constexpr std::string_view kNotificationsSchema = "1.5.53-native-design";
constexpr std::uint32_t kMinRamGb = 1;
constexpr std::uint32_t kMaxRamGb = 32;
// The stored form of the session cookie: its protected text, longer than the plain one by the
// encoding and the cipher's nonce and tag, which this leaves ample room for.
constexpr std::size_t kMaxStoredCookieBytes = 2 * kMaxSessionCookieBytes;

// The bound of every text the record holds, by key ("customLaunch.version" for the nested
// ones), and for the two lists also of their length (a bound on each element's text): the one
// table that both a load and a save go by, so that what a load keeps a save can write.
struct FieldBound {
  std::string_view key;
  std::size_t max_bytes;
  std::size_t max_items = 0;  // lists only
};
constexpr FieldBound kFieldBounds[] = {
    {"username", kMaxSettingsTextBytes},
    {"selectionId", kMaxSettingsTextBytes},
    {"serverId", kMaxSettingsTextBytes},
    {"apiUrl", kMaxSettingsTextBytes},
    {"sessionCookie", kMaxSessionCookieBytes},
    {"customLaunch.version", kMaxSettingsTextBytes},
    {"customLaunch.username", kMaxSettingsTextBytes},
    {"mcRoot", kMaxSettingsPathBytes},
    {"notificationsSchema", kMaxSettingsTextBytes},
    {"skippedUpdateVersion", kMaxSettingsTextBytes},
    {"perfOptimizeDeclined", kMaxSettingsTextBytes, kMaxSettingsListItems},
    {"perfOptimizeApplied", kMaxSettingsTextBytes, kMaxSettingsListItems},
    {"mediaProfile", kMaxSettingsTextBytes},
    {"obsPath", kMaxSettingsPathBytes},
};

// A key the table does not name has no room at all: any text under it is refused by a save
// and dropped by a load, so a text field left out of the table shows at its first use.
constexpr FieldBound bound_of(std::string_view key) {
  for (const auto& bound : kFieldBounds) {
    if (bound.key == key) return bound;
  }
  return {key, 0};
}

// The longest file a save can write, counted generously: every text at its bound and made only
// of control characters, which JSON writes six bytes each ("\u0001"), the session cookie in its
// longer stored form, plus keys, numbers, indentation and punctuation.
constexpr std::uint64_t longest_record_bytes() {
  std::uint64_t bytes = 64 * 1024 + 6 * kMaxStoredCookieBytes;
  for (const auto& bound : kFieldBounds) {
    const std::uint64_t items = std::max<std::uint64_t>(bound.max_items, 1);
    bytes += items * (6 * bound.max_bytes + 16);
  }
  return bytes;
}

static_assert(longest_record_bytes() < kMaxSettingsFileBytes,
              "a record that a save writes must be one that a load reads");

constexpr std::string_view kKnownKeys[] = {"username",
                                           "ram",
                                           "selectionId",
                                           "serverId",
                                           "apiUrl",
                                           "sessionCookie",
                                           "customLaunch",
                                           "mcRoot",
                                           "mcRootSetupDone",
                                           "notificationsEnabled",
                                           "notificationsPromptDone",
                                           "notificationsSchema",
                                           "skippedUpdateVersion",
                                           "perfOptimizeDeclined",
                                           "perfOptimizeApplied",
                                           "mediaModeEnabled",
                                           "mediaProfile",
                                           "obsPath"};
constexpr std::string_view kCustomLaunchKeys[] = {"version", "username"};

// One lock for every load, save and load-modify-save of the process. Recursive so that a
// `change` callback that loads the record again cannot deadlock.
std::recursive_mutex& settings_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

std::atomic<std::uint64_t> g_settings_writes{0};

// What the log was last told about reading the settings for the site: a file that stays
// unreadable is said once, not at every session check and every poll of a background loop.
struct SiteReadLog {
  std::mutex mutex;
  std::filesystem::path path;
  std::optional<std::string> unread;  // the cause, while the file cannot be read
};

SiteReadLog& site_read_log() {
  static SiteReadLog log;
  return log;
}

void note_site_read(const std::filesystem::path& path, const LoadedSettings& loaded) {
  SiteReadLog& log = site_read_log();
  std::lock_guard lock(log.mutex);
  if (log.path != path) {
    log.path = path;
    log.unread.reset();
  }
  if (loaded.from_file) {
    if (log.unread) spdlog::info("settings: the file reads again path={}", path.string());
    log.unread.reset();
    return;
  }
  if (log.unread == loaded.read_error) return;
  spdlog::warn(
      "settings: the file cannot be read; the site is not asked with its defaults path={} "
      "error={}",
      path.string(), loaded.read_error);
  log.unread = loaded.read_error;
}

template <std::size_t N>
bool is_one_of(std::string_view key, const std::string_view (&keys)[N]) {
  return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

// Shown to the player as it stands, so it says in their words which value was refused.
CoreError beyond_bound(std::string_view what) {
  return CoreError::message(fmt::format("Настройки не сохранены: {}", what));
}

std::uint32_t clamp_ram(std::uint32_t ram) {
  return std::clamp(ram, kMinRamGb, kMaxRamGb);
}

// Parses the settings text as a JSON document, refusing what a strict reader refuses but
// nlohmann accepts: a byte-order mark, a text unfit for the library (a NUL byte, too deep a
// nesting) and a known key given twice (in the record or in its customLaunch object).
// Unknown keys may repeat: they are skipped anyway.
std::optional<nlohmann::json> parse_strict(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF") || unfit_json_text(text)) return std::nullopt;

  struct Frame {
    enum Kind { Array, Other, Record, CustomLaunch } kind;
    std::set<std::string> seen;
    std::string last_key;
  };
  std::vector<Frame> stack;
  bool duplicate = false;

  auto callback = [&](int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::object_start: {
        Frame::Kind kind = Frame::Other;
        if (stack.empty()) {
          kind = Frame::Record;
        } else if (stack.size() == 1 && stack.back().kind == Frame::Record &&
                   stack.back().last_key == "customLaunch") {
          kind = Frame::CustomLaunch;
        }
        stack.push_back({kind, {}, {}});
        break;
      }
      case E::array_start:
        stack.push_back({Frame::Array, {}, {}});
        break;
      case E::object_end:
      case E::array_end:
        if (!stack.empty()) stack.pop_back();
        break;
      case E::key: {
        if (stack.empty() || !parsed.is_string()) break;
        auto& frame = stack.back();
        frame.last_key = parsed.get<std::string>();
        const bool known =
            (frame.kind == Frame::Record && is_one_of(frame.last_key, kKnownKeys)) ||
            (frame.kind == Frame::CustomLaunch && is_one_of(frame.last_key, kCustomLaunchKeys));
        if (known && !frame.seen.insert(frame.last_key).second) duplicate = true;
        break;
      }
      case E::value:
        break;
    }
    return true;
  };

  nlohmann::json document =
      nlohmann::json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (document.is_discarded() || duplicate) return std::nullopt;
  return document;
}

// Readers of one member by the record's strict rules: nothing when absent (the caller takes
// the missing-key value); `refused` set when present with the wrong type.
// A value beyond its bound in `kFieldBounds` (an older version wrote any length) is dropped
// alone: the key takes its missing-key value and the rest of the record stays.
struct FieldReader {
  const nlohmann::json& object;
  // What the table names this object's keys under: "" for the record, "customLaunch." inside.
  std::string_view table_prefix = {};
  bool refused = false;

  const nlohmann::json* find(std::string_view key) const {
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
  }
  FieldBound bound(std::string_view key) const {
    return bound_of(std::string(table_prefix) + std::string(key));
  }

  // `max_bytes` defaults to the key's bound in the table.
  void text(std::string_view key, std::string& out, std::optional<std::size_t> max_bytes = {}) {
    if (auto* v = find(key)) {
      if (!v->is_string()) {
        refused = true;
      } else if (v->get_ref<const std::string&>().size() >
                 max_bytes.value_or(bound(key).max_bytes)) {
        dropped(key);
      } else {
        out = v->get<std::string>();
      }
    }
  }
  // A text or null.
  void optional_text(std::string_view key, std::optional<std::string>& out) {
    if (auto* v = find(key)) {
      if (v->is_null()) {
        out.reset();
      } else if (!v->is_string()) {
        refused = true;
      } else if (v->get_ref<const std::string&>().size() > bound(key).max_bytes) {
        dropped(key);
      } else {
        out = v->get<std::string>();
      }
    }
  }
  void boolean(std::string_view key, bool& out) {
    if (auto* v = find(key)) {
      if (v->is_boolean()) {
        out = v->get<bool>();
      } else {
        refused = true;
      }
    }
  }
  void text_list(std::string_view key, std::vector<std::string>& out) {
    if (auto* v = find(key)) {
      if (!v->is_array()) {
        refused = true;
        return;
      }
      const FieldBound limit = bound(key);
      std::vector<std::string> items;
      bool beyond = v->size() > limit.max_items;
      for (const auto& item : *v) {
        if (!item.is_string()) {
          refused = true;
          return;
        }
        beyond = beyond || item.get_ref<const std::string&>().size() > limit.max_bytes;
        items.push_back(item.get<std::string>());
      }
      if (beyond) {
        dropped(key);
      } else {
        out = std::move(items);
      }
    }
  }

  static void dropped(std::string_view key) {
    spdlog::warn("settings: value beyond its bound dropped key={}", key);
  }
};

// The record as the file holds it, before normalisation; nothing when the text is
// unparsable.
std::optional<Settings> parse_settings(std::string_view text) {
  auto document = parse_strict(text);
  if (!document || !document->is_object()) return std::nullopt;

  // Missing keys take these values, which differ from the fresh record's.
  Settings s;
  s.selection_id.clear();
  s.notifications_enabled = false;
  s.api_url = default_api_url();

  FieldReader r{*document};
  r.text("username", s.username);
  if (auto* ram = r.find("ram")) {
    // Only a plain non-negative integer: nlohmann reads fractions and exponents as floats and
    // a minus sign as a signed integer.
    if (ram->is_number_unsigned() && ram->get<std::uint64_t>() <= 0xFFFFFFFFull) {
      s.ram = static_cast<std::uint32_t>(ram->get<std::uint64_t>());
    } else {
      r.refused = true;
    }
  }
  r.text("selectionId", s.selection_id);
  r.optional_text("serverId", s.server_id);
  r.text("apiUrl", s.api_url);
  std::string stored_cookie;
  r.text("sessionCookie", stored_cookie, kMaxStoredCookieBytes);
  if (auto* custom = r.find("customLaunch")) {
    if (custom->is_object()) {
      FieldReader cr{*custom, "customLaunch."};
      cr.text("version", s.custom_launch.version);
      cr.text("username", s.custom_launch.username);
      r.refused = r.refused || cr.refused;
    } else {
      r.refused = true;
    }
  }
  r.text("mcRoot", s.mc_root);
  r.boolean("mcRootSetupDone", s.mc_root_setup_done);
  r.boolean("notificationsEnabled", s.notifications_enabled);
  r.boolean("notificationsPromptDone", s.notifications_prompt_done);
  r.text("notificationsSchema", s.notifications_schema);
  r.text("skippedUpdateVersion", s.skipped_update_version);
  r.text_list("perfOptimizeDeclined", s.perf_optimize_declined);
  r.text_list("perfOptimizeApplied", s.perf_optimize_applied);
  r.boolean("mediaModeEnabled", s.media_mode_enabled);
  r.text("mediaProfile", s.media_profile);
  r.text("obsPath", s.obs_path);
  if (r.refused) return std::nullopt;

  // A protected cookie that cannot be opened counts as signed out, but the keyring holding its
  // key may only be locked or slow: the text is kept for the next save. A plain one from an
  // older file is kept and gets protected at the next save.
  if (!platform::is_protected(stored_cookie) &&
      stored_cookie.size() > bound_of("sessionCookie").max_bytes) {
    FieldReader::dropped("sessionCookie");
    stored_cookie.clear();
  }
  if (platform::is_protected(stored_cookie)) {
    if (auto plain = platform::unprotect(stored_cookie)) {
      s.session_cookie = std::move(*plain);
    } else {
      // Every load says this again (the friends poller's every few seconds); why the key is
      // missing is logged once a run where the keyring is given up.
      spdlog::debug("settings: stored session could not be opened; kept as stored");
      s.session_cookie = SessionCookie::unopened(std::move(stored_cookie));
    }
  } else {
    s.session_cookie = std::move(stored_cookie);
  }
  return s;
}

// The whole file's text; a json error naming the first key whose value is beyond its bound.
Result<std::string> serialize_settings(const Settings& s) {
  using ojson = nlohmann::ordered_json;
  std::optional<CoreError> beyond;
  const auto text = [&beyond](std::string_view key, const std::string& value,
                              std::size_t bound) -> const std::string& {
    if (!beyond && value.size() > bound)
      beyond = beyond_bound(fmt::format("«{}» длиннее {} байт", key, bound));
    return value;
  };
  const auto list = [&](std::string_view key,
                        const std::vector<std::string>& values) -> const std::vector<std::string>& {
    const FieldBound limit = bound_of(key);
    if (!beyond && values.size() > limit.max_items) {
      beyond = beyond_bound(fmt::format("в «{}» больше {} элементов", key, limit.max_items));
    }
    for (const auto& value : values) text(key, value, limit.max_bytes);
    return values;
  };
  const auto bounded = [&](std::string_view key, const std::string& value) -> const std::string& {
    return text(key, value, bound_of(key).max_bytes);
  };

  ojson custom = ojson::object();
  custom["version"] = bounded("customLaunch.version", s.custom_launch.version);
  custom["username"] = bounded("customLaunch.username", s.custom_launch.username);

  ojson o = ojson::object();
  o["username"] = bounded("username", s.username);
  o["ram"] = s.ram;
  o["selectionId"] = bounded("selectionId", s.selection_id);
  o["serverId"] = s.server_id ? ojson(bounded("serverId", *s.server_id)) : ojson(nullptr);
  o["apiUrl"] = bounded("apiUrl", s.api_url);
  bounded("sessionCookie", s.session_cookie);
  text("sessionCookie", s.session_cookie.unopened_text(), kMaxStoredCookieBytes);
  o["sessionCookie"] = "";
  o["customLaunch"] = std::move(custom);
  o["mcRoot"] = bounded("mcRoot", s.mc_root);
  o["mcRootSetupDone"] = s.mc_root_setup_done;
  o["notificationsEnabled"] = s.notifications_enabled;
  o["notificationsPromptDone"] = s.notifications_prompt_done;
  o["notificationsSchema"] = bounded("notificationsSchema", s.notifications_schema);
  o["skippedUpdateVersion"] = bounded("skippedUpdateVersion", s.skipped_update_version);
  o["perfOptimizeDeclined"] = list("perfOptimizeDeclined", s.perf_optimize_declined);
  o["perfOptimizeApplied"] = list("perfOptimizeApplied", s.perf_optimize_applied);
  o["mediaModeEnabled"] = s.media_mode_enabled;
  o["mediaProfile"] = bounded("mediaProfile", s.media_profile);
  o["obsPath"] = bounded("obsPath", s.obs_path);
  if (beyond) return fail(std::move(*beyond));

  std::string cookie = s.session_cookie.unopened_text();
  if (!s.session_cookie.empty()) {
    auto sealed = platform::protect(s.session_cookie);
    if (!sealed) return fail(CoreError::io("cannot protect the session cookie"));
    cookie = std::move(*sealed);
  }
  o["sessionCookie"] = std::move(cookie);
  return to_pretty_json(o);
}

Result<void> write_settings_locked(const Settings& settings, const std::filesystem::path& path) {
  Settings copy = settings;
  copy.api_url = normalize_api_url(copy.api_url);
  copy.ram = clamp_ram(copy.ram);
  auto text = serialize_settings(copy);
  if (!text) return fail(text.error());
  AtomicWriteOptions options;
  options.mode = 0600;
  auto written = write_file_atomic(path, *text, options);
  // Counted once the file is in place: a reader that sees the new count loads the new file.
  g_settings_writes.fetch_add(1, std::memory_order_release);
  return written;
}

// How a read that gave no text failed.
enum class ReadFailure {
  None,      // nothing there to read, or nothing that is a settings file
  MayPass,   // no descriptors left, an I/O error, a refusal the file's rights do not explain
  NoAccess,  // another account's file whose rights deny this one: so until that account changes
             // them
};

bool is_refusal(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

// A refused open says nothing by itself: an on-access scanner answers EPERM for a moment, a FUSE
// or network home may refuse once. Whether the file's rights deny this account is asked of the
// file itself, with the rights this process acts under. Only another account's file counts: one
// of this account can always be given its rights back (`give_back_own_rights`), so one refused
// all the same is refused for another cause, and a new record, ours too, would be refused alike.
bool rights_deny_reading(const std::filesystem::path& path) {
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0) return false;
  return errno == EACCES || errno == EPERM;
}

// A settings file of this account whose mode keeps its owner out (a `chmod 000`, a copy made
// with odd rights) gets the mode every save writes, so that the record in it is read rather than
// replaced. True when the rights were given back.
//
// Only the file at the path itself: a link there may name any file of the player's (a diary
// with mode 000), whose rights are none of ours; neither look nor change follows one.
bool give_back_own_rights(const std::filesystem::path& path) {
  struct stat st {};
  if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  if (st.st_uid != ::geteuid() || (st.st_mode & S_IRUSR) != 0) return false;
  // A link put at the name since the look is refused here, not followed.
  if (::fchmodat(AT_FDCWD, path.c_str(), 0600, AT_SYMLINK_NOFOLLOW) != 0) {
    // Every load would say it again (the friends poller's every few seconds).
    spdlog::debug("settings: the file's own rights could not be given back path={} error={}",
                  path.string(), std::generic_category().message(errno));
    return false;
  }
  spdlog::warn("settings: the file kept its owner out; mode 0600 given back path={} was={:o}",
               path.string(), st.st_mode & 07777);
  return true;
}

// After a read that gave no text: whether a settings file is there that could have been read (a
// regular file within the bound), so that the failure was of the open or the read itself (no
// descriptors left, an I/O error, no access) and says nothing about what the file holds. A file
// made between the read and this look counts as unread too: it is read at the next load.
// `open_error` is the open's own error, when the open was what failed.
ReadFailure read_failure(const std::filesystem::path& path,
                         std::optional<std::error_code> open_error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return errno != ENOENT && errno != ENOTDIR ? ReadFailure::MayPass : ReadFailure::None;
  }
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxSettingsFileBytes) {
    return ReadFailure::None;
  }
  const bool no_access = open_error && is_refusal(*open_error) && st.st_uid != ::geteuid() &&
                         rights_deny_reading(path);
  return no_access ? ReadFailure::NoAccess : ReadFailure::MayPass;
}

LoadedSettings load_settings_locked(const std::filesystem::path& path) {
  // Only a regular file: a FIFO or a device there would hold the process-wide lock forever.
  auto opened = platform::open_regular(AT_FDCWD, path.c_str(), O_RDONLY);
  if (!opened && is_refusal(opened.error()) && give_back_own_rights(path)) {
    opened = platform::open_regular(AT_FDCWD, path.c_str(), O_RDONLY);
  }
  Result<std::string> text = opened ? read_opened_file(opened->get(), kMaxSettingsFileBytes)
                                    : fail(CoreError::io(opened.error()));
  if (!text || !is_valid_utf8(*text)) {
    // The fresh record already holds what the schema step would set; it carries the mark so
    // that the first save of a new install is not undone by the step at the next load.
    Settings fresh = settings_defaults();
    fresh.notifications_schema = std::string(kNotificationsSchema);
    const ReadFailure failure =
        text ? ReadFailure::None
             : read_failure(path, opened ? std::nullopt : std::optional(opened.error()));
    LoadedSettings loaded{std::move(fresh), failure == ReadFailure::None};
    if (failure != ReadFailure::None) loaded.read_error = text.error().text();
    loaded.access_denied = failure == ReadFailure::NoAccess;
    return loaded;
  }

  Settings s;
  if (auto parsed = parse_settings(*text)) {
    s = std::move(*parsed);
  } else {
    spdlog::warn("settings: unparsable file replaced by defaults path={}", path.string());
    s = settings_defaults();
  }
  s.api_url = normalize_api_url(s.api_url);
  s.ram = clamp_ram(s.ram);
  if (s.notifications_schema != kNotificationsSchema) {
    s.notifications_enabled = true;
    s.notifications_prompt_done = false;
    s.notifications_schema = std::string(kNotificationsSchema);
    if (auto written = write_settings_locked(s, path); !written) {
      spdlog::warn("settings: schema step not saved error={}", written.error().display());
    }
  }
  return {std::move(s), true};
}

// The local time as the name of a file set aside shows it: "20250314-093005".
std::string local_time_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32] = "0";
  if (::localtime_r(&now, &local) != nullptr) {
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  }
  return text;
}

// Gives the file at `path` the name `target` unless that name is taken; on a file system
// that cannot rename so (NFS) a second name is made and the first dropped. Returns 0, or the
// error (EEXIST when the name is taken).
int rename_without_replacing(const std::filesystem::path& path,
                             const std::filesystem::path& target) {
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL) return errno;
  if (::link(path.c_str(), target.c_str()) != 0) return errno;
  // Should this fail, the new record still replaces the first name, and the file stays under
  // the second.
  ::unlink(path.c_str());
  return 0;
}

// Moves a settings file this account may not open out of the new record's way, kept whole
// beside it under a name no other file has: its rights may be given back and its record read.
Result<std::filesystem::path> set_aside_unreadable(const std::filesystem::path& path) {
  const std::string stem = path.filename().string() + ".unreadable-" + local_time_stamp();
  constexpr int kMaxTries = 100;
  for (int n = 1; n <= kMaxTries; ++n) {
    const std::filesystem::path target =
        path.parent_path() / (n == 1 ? stem : fmt::format("{}-{}", stem, n));
    const int error = rename_without_replacing(path, target);
    if (error == 0) return target;
    if (error != EEXIST) {
      return fail(CoreError::io(std::error_code(error, std::generic_category())));
    }
  }
  return fail(CoreError::io(std::make_error_code(std::errc::file_exists)));
}

// Who makes a save: it decides what a save may do with a file that can never be read.
enum class SaveOrigin {
  Background,  // runs by itself: never moves the player's file
  Player,      // made by the player: may set aside a file whose rights keep this account out
};

// Before a file is taken for one that can never be read, its refusal must still hold a moment
// later: a refusal that passes leaves the record where it is.
constexpr std::chrono::milliseconds kSecondLookPause{75};

// A reader that would take the defaults for the player's record waits this long, at most, for a
// refusal or an I/O error to pass.
constexpr int kSettledRetries = 3;
constexpr std::chrono::milliseconds kSettledRetryPause{100};

Result<SavedSettings> update_settings_as(const std::filesystem::path& settings_path,
                                         const std::function<bool(Settings&)>& change,
                                         SaveOrigin origin) {
  std::unique_lock lock(settings_mutex());
  LoadedSettings loaded = load_settings_locked(settings_path);
  if (!loaded.from_file && loaded.access_denied && origin == SaveOrigin::Player) {
    // The pause is waited out without the lock: every other load and save of the process (the
    // window's own among them) goes on meanwhile, and the record is read again under it.
    lock.unlock();
    std::this_thread::sleep_for(kSecondLookPause);
    lock.lock();
    loaded = load_settings_locked(settings_path);
  }
  const auto not_read = [&](std::string_view more) {
    return fail(
        CoreError::message(fmt::format("Настройки не сохранены: не удалось прочитать {} ({}){}",
                                       settings_path.string(), loaded.read_error, more)));
  };
  // The defaults stand in for a record nobody could read: written back, they would replace
  // the player's name, memory, game folder and session. A read that may succeed next time
  // leaves the file to it, and so does every save that runs by itself: run every minute, it
  // would turn any passing fault into the loss of the record.
  const bool may_set_aside = loaded.access_denied && origin == SaveOrigin::Player;
  if (!loaded.from_file && !may_set_aside) return not_read("");
  SavedSettings saved{std::move(loaded.settings), std::nullopt};
  Settings& s = saved.settings;
  if (!change(s)) return saved;
  if (!loaded.from_file) {
    // No read will succeed until someone changes the file's rights, which this account cannot:
    // rather than refuse the player's every save (a sign-in among them) for good, the file goes
    // aside, whole, and the record starts anew. Asked once more right before the move: another
    // launcher may have put a record of ours there meanwhile.
    if (read_failure(settings_path, std::make_error_code(std::errc::permission_denied)) !=
        ReadFailure::NoAccess) {
      return not_read("");
    }
    auto aside = set_aside_unreadable(settings_path);
    if (!aside) {
      return not_read(fmt::format(", и его не удалось переименовать ({})", aside.error().text()));
    }
    spdlog::warn(
        "settings: a file this account may not read was set aside path={} set_aside={} "
        "error={}",
        settings_path.string(), aside->string(), loaded.read_error);
    saved.set_aside = std::move(*aside);
  }
  if (auto written = write_settings_locked(s, settings_path); !written) {
    return fail(written.error());
  }
  // What the file now holds.
  s.api_url = normalize_api_url(s.api_url);
  s.ram = clamp_ram(s.ram);
  return saved;
}

struct CurlUrl {
  CURLU* handle = curl_url();
  ~CurlUrl() { curl_url_cleanup(handle); }
};

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

// For http and https a URL parser reads "http:host", "http:/host" and "http:\\host\path"
// as "http://host/path": after the scheme any run of slashes and backslashes leads to the
// host, and a backslash is a slash (it also ends the host). libcurl knows only the "//" form,
// so those are rewritten to it first; other schemes are left alone.
std::string with_special_slashes(std::string url) {
  const auto colon = url.find(':');
  if (colon == std::string::npos) return url;
  const std::string scheme = lower_ascii(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return url;
  std::string_view rest = std::string_view(url).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string out = scheme + "://";
  for (char c : rest) out.push_back(c == '\\' ? '/' : c);
  return out;
}

}  // namespace

std::string default_api_url() {
  return std::string(kDefaultSiteUrl);
}

std::string default_custom_launch_version() {
  return "1.20.4";
}

Settings settings_defaults() {
  Settings s;
  s.api_url = default_api_url();
  return s;
}

std::string normalize_api_url(std::string_view text) {
  // As a URL parser would: leading and trailing C0 controls and spaces are not part of the
  // URL, and tabs and line breaks inside it are removed.
  std::string cleaned;
  {
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
    for (char c : text) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    }
  }
  cleaned = with_special_slashes(std::move(cleaned));
  CurlUrl url;
  if (!url.handle) return default_api_url();
  if (curl_url_set(url.handle, CURLUPART_URL, cleaned.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return default_api_url();
  }
  auto scheme = url_part(url.handle, CURLUPART_SCHEME);
  auto host = url_part(url.handle, CURLUPART_HOST);
  if (!scheme || !host) return default_api_url();
  const std::string s = lower_ascii(*scheme);
  const std::string h = lower_ascii(*host);
  const std::string domain(kMakerDomain);
  const bool allowed_host = h == domain || h == "www." + domain || h == "tg." + domain ||
                            h == "localhost" || h == "127.0.0.1";
  if (!allowed_host || (s != "https" && s != "http")) return default_api_url();
  return s + "://" + h;
}

std::uint64_t settings_writes() {
  return g_settings_writes.load(std::memory_order_acquire);
}

Settings load_settings(const std::filesystem::path& settings_path) {
  return load_settings_checked(settings_path).settings;
}

LoadedSettings load_settings_checked(const std::filesystem::path& settings_path) {
  std::lock_guard lock(settings_mutex());
  return load_settings_locked(settings_path);
}

Result<void> write_settings(const Settings& settings, const std::filesystem::path& settings_path) {
  std::lock_guard lock(settings_mutex());
  return write_settings_locked(settings, settings_path);
}

LoadedSettings load_settings_settled(const std::filesystem::path& settings_path) {
  LoadedSettings loaded = load_settings_checked(settings_path);
  for (int retry = 0; retry < kSettledRetries && !loaded.from_file && !loaded.access_denied;
       ++retry) {
    std::this_thread::sleep_for(kSettledRetryPause);
    loaded = load_settings_checked(settings_path);
  }
  return loaded;
}

Result<Settings> load_settings_for_site(const std::filesystem::path& settings_path,
                                        LastingRefusal lasting) {
  LoadedSettings loaded = load_settings_settled(settings_path);
  note_site_read(settings_path, loaded);
  if (loaded.from_file || (loaded.access_denied && lasting == LastingRefusal::StartsAnew)) {
    return std::move(loaded.settings);
  }
  return fail(
      CoreError::message(fmt::format("{}: не удалось прочитать {} ({})", kSettingsNotReadText,
                                     settings_path.string(), loaded.read_error)));
}

Result<Settings> update_settings(const std::filesystem::path& settings_path,
                                 const std::function<bool(Settings&)>& change) {
  auto saved = update_settings_as(settings_path, change, SaveOrigin::Background);
  if (!saved) return fail(saved.error());
  return std::move(saved->settings);
}

Result<SavedSettings> update_settings_by_player(const std::filesystem::path& settings_path,
                                                const std::function<bool(Settings&)>& change) {
  return update_settings_as(settings_path, change, SaveOrigin::Player);
}

std::string set_aside_notice(const std::filesystem::path& set_aside) {
  return fmt::format(
      "Старые настройки нельзя прочитать: у этой учётной записи нет прав на файл. Он сохранён "
      "как {}, а настройки и вход начаты заново.",
      set_aside.string());
}

}  // namespace veldoran::core
