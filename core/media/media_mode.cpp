/*
 * Talks to the site's media-mode endpoints and keeps the local media-mode switch in line with the
 * site's approval. media_mode_get_json makes each request, turning a missing cookie into a 401 and
 * a failed request into status 0 with a ready answer. listing and media_mode_status then map these
 * codes to answers. fetch_media_mode_status puts a ten-second, process-wide cache in front of
 * media_mode_status and switches the stored setting off when the site does not approve.
 * set_media_mode_enabled asks the site anew each time media mode is turned on.
 */
#include "core/media/media_mode.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "core/common/utilities.h"
#include "core/net/file_writer.h"
#include "core/site/api_client.h"

namespace veldoran::core::media {
namespace {

using nlohmann::json;

// Returns the body's text under key when json_text finds one, else the fallback.
json text_or(const json& body, const char* key, std::string_view fallback) {
  if (auto text = json_text(body, key)) return *text;
  return std::string(fallback);
}

Result<json> listing(const Settings& settings, std::string_view path, std::string_view fallback) {
  auto got = media_mode_get_json(settings, path);
  if (!got) return fail(got.error());
  auto [status, body] = std::move(*got);
  // Status 0 carries the ready answer for a failed request, which is returned as it is.
  if (status == 0) return body;
  if (status >= 200 && status <= 299) {
    // Only objects get "success": true added; an array or any other value passes through
    // unchanged.
    if (body.is_object() && !body.contains("success")) body["success"] = true;
    return body;
  }
  // Also reached with no session cookie, since media_mode_get_json answers 401 in that case.
  if (status == 401) return media_need_auth_answer();
  if (status == 403) {
    return json{{"success", false},
                {"approved", false},
                {"error", text_or(body, "error", "Медиа-режим не одобрен")}};
  }
  return json{{"success", false}, {"error", text_or(body, "error", fallback)}};
}

// key is the cookie's hash, so the cookie text itself is not kept in the slot. stored uses the
// steady clock, so changing the wall clock neither ages nor refreshes an entry.
struct CachedStatus {
  std::string key;
  std::chrono::steady_clock::time_point stored;
  json answer;
};

// The one process-wide status slot; the request itself runs outside the lock.
struct StatusCache {
  // A lookup for another cookie misses, and a later store replaces the entry, so only one cookie's
  // answer is held at a time.
  std::mutex mutex;
  std::optional<CachedStatus> entry;
};

StatusCache& status_cache() {
  // Initialised once on first use, which the language makes thread-safe.
  static StatusCache cache;
  return cache;
}

std::string cookie_key(const std::string& cookie) {
  mc::Hasher hasher(mc::Hasher::Algorithm::Sha256);
  hasher.update(cookie);
  return hasher.finish_hex();
}

// True only for a boolean true; missing or non-boolean values count as false.
bool flag(const json& answer, const char* key) {
  const json* value = json_member(answer, key);
  return value && value->is_boolean() && value->get<bool>();
}

// Copies the member whatever its type, so an error or needAuth of any JSON type passes through.
json member_or(const json& answer, const char* key, json fallback) {
  const json* value = json_member(answer, key);
  return value ? *value : fallback;
}

}  // namespace

json media_need_auth_answer() {
  return {{"success", false}, {"approved", false}, {"needAuth", true}};
}

Result<std::pair<std::uint16_t, json>> media_mode_get_json(const Settings& settings,
                                                           std::string_view path) {
  // A blank cookie gets a 401 without any request being made.
  if (trim_ascii(settings.session_cookie).empty()) {
    return std::pair<std::uint16_t, json>{401, media_need_auth_answer()};
  }
  auto client = build_http_client();
  // Only a client that cannot be built is an error value; a failed request below becomes status 0.
  if (!client) return fail(client.error());
  auto response =
      get_with_retry(*client, std::make_shared<const Settings>(settings), std::string(path));
  if (!response) {
    return std::pair<std::uint16_t, json>{
        0, json{{"success", false}, {"approved", false}, {"error", response.error().text()}}};
  }
  return std::pair<std::uint16_t, json>{static_cast<std::uint16_t>(response->status),
                                        read_lenient(*response)};
}

Result<json> media_mode_status(const Settings& settings) {
  auto got = media_mode_get_json(settings, "/api/media-mode/status");
  if (!got) return fail(got.error());
  const auto& [status, body] = *got;
  if (status == 0) return body;
  // Only boolean members count and others use the fallback. So a 2xx body without "success" counts
  // as success, and one without "approved" counts as not approved.
  auto flag = [&](const char* key, bool fallback) {
    const json* value = json_member(body, key);
    return (value && value->is_boolean()) ? value->get<bool>() : fallback;
  };
  if (status >= 200 && status <= 299) {
    return json{{"success", flag("success", true)}, {"approved", flag("approved", false)}};
  }
  // needAuth is true only for 401; a 403 gives needAuth false.
  if (status == 401 || status == 403) {
    return json{{"success", false},
                {"approved", false},
                {"needAuth", status == 401},
                {"error", text_or(body, "error", "Нет доступа")}};
  }
  // Other codes fall back to text such as "HTTP 500" when the body gives no error text.
  return json{{"success", false},
              {"approved", false},
              {"error", text_or(body, "error", "HTTP " + std::to_string(status))}};
}

Result<json> media_mode_tools_manifest(const Settings& settings) {
  return listing(settings, "/api/media-mode/tools", "Не удалось загрузить манифест инструментов");
}

Result<json> media_mode_guides(const Settings& settings) {
  return listing(settings, "/api/media-mode/guides", "Не удалось загрузить гайды");
}

Result<json> fetch_media_mode_status(const std::filesystem::path& settings_path) {
  auto read = load_settings_for_site(settings_path);
  if (!read) return fail(read.error());
  Settings settings = std::move(*read);
  const std::string key = cookie_key(settings.session_cookie);
  std::optional<json> answer;
  {
    auto& cache = status_cache();
    std::lock_guard lock(cache.mutex);
    // An entry is used only within 10 seconds of storing and only for the same cookie. The request
    // below runs after the lock is released, so two callers may both ask and the later store wins.
    if (cache.entry && cache.entry->key == key &&
        std::chrono::steady_clock::now() - cache.entry->stored <= std::chrono::seconds(10)) {
      answer = cache.entry->answer;
    }
  }
  if (!answer) {
    auto fresh = media_mode_status(settings);
    if (!fresh) return fail(fresh.error());
    // Only answers that succeeded or that need sign-in are cached; errors and refusals are asked
    // for again next time.
    if (flag(*fresh, "success") || flag(*fresh, "needAuth")) {
      auto& cache = status_cache();
      std::lock_guard lock(cache.mutex);
      cache.entry = CachedStatus{key, std::chrono::steady_clock::now(), *fresh};
    }
    answer = std::move(*fresh);
  }
  const bool approved = flag(*answer, "approved");
  bool forced_off = false;
  // A refusal from the site turns off a locally enabled media mode in the settings file, and
  // forcedOff tells the page.
  if (!approved && settings.media_mode_enabled) {
    auto written = update_settings(settings_path, [](Settings& s) {
      s.media_mode_enabled = false;
      return true;
    });
    if (!written) return fail(written.error());
    settings.media_mode_enabled = false;
    forced_off = true;
  }
  const json* success = json_member(*answer, "success");
  // success falls back to approved when the answer has no boolean success.
  return json{{"success", (success && success->is_boolean()) ? success->get<bool>() : approved},
              {"approved", approved},
              {"mediaModeEnabled", settings.media_mode_enabled},
              {"forcedOff", forced_off},
              {"needAuth", member_or(*answer, "needAuth", false)},
              {"error", member_or(*answer, "error", nullptr)}};
}

Result<json> set_media_mode_enabled(const std::filesystem::path& settings_path, bool enabled) {
  auto store = [&](bool value) {
    return update_settings(settings_path, [value](Settings& s) {
      s.media_mode_enabled = value;
      return true;
    });
  };
  // Turning off needs no request and succeeds unless the settings write fails.
  if (!enabled) {
    if (auto written = store(false); !written) return fail(written.error());
    return json{{"ok", true}, {"approved", true}, {"mediaModeEnabled", false}};
  }
  auto settings = load_settings_for_site(settings_path);
  if (!settings) return fail(settings.error());
  // Enabling bypasses the status cache and asks the site each time.
  auto status = media_mode_status(*settings);
  if (!status) return fail(status.error());
  const json* approved = json_member(*status, "approved");
  const bool is_approved = approved && approved->is_boolean() && approved->get<bool>();
  // The approval result is stored either way, so a refused enable leaves the setting off.
  if (auto written = store(is_approved); !written) return fail(written.error());
  if (is_approved) return json{{"ok", true}, {"approved", true}, {"mediaModeEnabled", true}};
  const json* need_auth = json_member(*status, "needAuth");
  return json{{"ok", false},
              {"approved", false},
              {"mediaModeEnabled", false},
              {"needAuth", need_auth && need_auth->is_boolean() && need_auth->get<bool>()},
              {"error", text_or(*status, "error", "Медиа-режим недоступен без одобрения")}};
}

}  // namespace veldoran::core::media
