/*
 * Asks the site for its newest launcher build, turns the answer into the check's JSON forms, and
 * stores a version the player declines. `check_launcher_update` first reads the settings. When a
 * version is being skipped, it sends one request only to compare the offered version with it. It
 * then sends the real request and hands a whole, parsed 2xx body to `launcher_update_offer`.
 * Bodies that are not the site's go through `foreign_answer`.
 */
#include "core/update/launcher_update_check.h"

#include <string>

#include <spdlog/spdlog.h>

#include "core/common/json_util.h"
#include "core/common/version.h"
#include "core/net/plain_errors.h"
#include "core/settings/settings.h"
#include "core/site/api_client.h"
#include "core/update/install_root.h"

namespace veldoran::core {

namespace {

using nlohmann::json;

json member_or(const json& body, std::string_view key, json fallback) {
  const json* value = json_member(body, key);
  // A missing member gives the fallback, so "changelog" defaults to empty text and "downloadUrl"
  // and "sha256" to null.
  return value != nullptr ? *value : std::move(fallback);
}

// The version the site offers now; nothing when anything stands in the way.
std::optional<std::string> offered_version(const Settings& settings) {
  // This opens its own site call, apart from the one the real check opens afterwards.
  auto call = open_site_call(settings);
  if (!call) return std::nullopt;
  auto answer = call->send("GET", std::string(kLauncherUpdatePath));
  if (!answer) return std::nullopt;
  auto body = read_strict(*answer);
  if (!body) return std::nullopt;
  return json_text(*body, "version");
}

// A whole 2xx answer that is not the site's: a network's sign-in page, broken JSON, no version
// text. The player reads so in plain words; the log keeps what it was.
Result<json> foreign_answer(std::string_view technical) {
  spdlog::warn("launcher update check: not the site's answer error={}", technical);
  return fail(CoreError::message(std::string(kForeignAnswerText)));
}

}  // namespace

json launcher_update_offer(const json& meta) {
  const std::string version = json_text(meta, "version").value_or("");
  const bool newer = version_is_newer(version, kLauncherVersion);
  const json changelog = member_or(meta, "changelog", "");
  const json download_url = member_or(meta, "downloadUrl", nullptr);
  const json sha256 = member_or(meta, "sha256", nullptr);
  // The four site members appear twice: at the top level and again under "remote".
  return json{{"status", newer ? "available" : "upToDate"},
              {"updateAvailable", newer},
              {"version", version},
              {"current", kLauncherVersion},
              {"changelog", changelog},
              {"downloadUrl", download_url},
              {"sha256", sha256},
              {"remote",
               {{"version", version},
                {"changelog", changelog},
                {"downloadUrl", download_url},
                {"sha256", sha256}}}};
}

Result<json> check_launcher_update(const std::filesystem::path& settings_path) {
  const auto read = load_settings_for_site(settings_path);
  if (!read) return fail(read.error());
  const Settings& settings = *read;
  // Any failure of the first request yields nothing, which never equals the skipped text, so the
  // real check runs. Example: skipped "1.5.90" with the site offering "1.5.90" answers the skipped
  // form without a second request.
  if (!settings.skipped_update_version.empty() &&
      offered_version(settings) == settings.skipped_update_version) {
    return json{{"status", "skipped"},
                {"updateAvailable", false},
                {"skipped", true},
                {"current", kLauncherVersion}};
  }
  auto call = open_site_call(settings);
  if (!call) return fail(call.error());
  auto answer = call->send("GET", std::string(kLauncherUpdatePath));
  if (!answer) return fail(answer.error());
  // A non-2xx status is an answer, not a failure: 404 gives the error "HTTP 404 Not Found".
  if (!is_success(*answer)) {
    return json{{"status", "error"},
                {"updateAvailable", false},
                {"current", kLauncherVersion},
                {"error", "HTTP " + http::status_text(answer->status)}};
  }
  // A body that broke off is the connection's failure, told as such.
  if (answer->body_error) return fail(read_strict(*answer).error());
  // Parsing comes only after the body is known to be whole, so a cut body is never reported as
  // foreign.
  auto body = parse_json(answer->body);
  if (!body) return foreign_answer(body.error().text());
  if (!json_text(*body, "version")) return foreign_answer("the answer has no version text");
  return launcher_update_offer(*body);
}

Result<json> skip_launcher_update(const std::filesystem::path& settings_path, const json& data) {
  const std::string version = json_text(data, "version").value_or("");
  // The callback sets only the declined version; a failed write becomes this call's failure.
  auto written = update_settings(settings_path, [&](Settings& settings) {
    settings.skipped_update_version = version;
    return true;
  });
  if (!written) return fail(written.error());
  return json{{"ok", true}};
}

}  // namespace veldoran::core
