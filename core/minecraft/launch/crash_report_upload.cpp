#include "core/minecraft/launch/crash_report_upload.h"

#include <sys/utsname.h>

#include <string>
#include <system_error>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/common/fs_util.h"
#include "core/common/text_util.h"
#include "core/common/utilities.h"
#include "core/common/version.h"
#include "core/minecraft/launch/crash_report.h"
#include "core/settings/mc_root.h"
#include "core/settings/settings.h"
#include "core/site/api_client.h"

namespace veldoran::core {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A log that grew without bound is still read no further than this.
constexpr std::uint64_t kMaxLogFileBytes = 256ull * 1024 * 1024;

// The machine the launcher runs on as the kernel names it ("x86_64", "aarch64"), so that the
// site tells the reports of different machines apart.
std::string machine_architecture() {
  utsname name{};
  if (::uname(&name) != 0 || name.machine[0] == '\0') return "unknown";
  return name.machine;
}

json first_member(std::initializer_list<std::pair<const json*, const char*>> places) {
  for (const auto& [object, key] : places) {
    if (const json* value = json_member(*object, key)) return *value;
  }
  return nullptr;
}

std::optional<std::string> text_at(const json& object, std::string_view key) {
  return json_text(object, key);
}

bool blank(std::string_view text) {
  return trim_space(text).empty();
}

// A message that tells the player nothing the crash report's summary would not tell better:
// empty, a bare stack frame, or one of the launcher's generic exit texts.
bool says_nothing(std::string_view message) {
  const std::string_view trimmed = trim_space(message);
  if (trimmed.empty()) return true;
  if (trimmed.starts_with("at ") && trimmed.find("Exception") == std::string_view::npos &&
      trimmed.find("Error:") == std::string_view::npos) {
    return true;
  }
  const std::string lower = mc::lower_text(trimmed);
  for (const char* generic :
       {"код выхода недоступен", "добавьте лаунчер в исключения", "игра закрылась сразу"}) {
    if (lower.find(generic) != std::string::npos) return true;
  }
  return false;
}

struct CrashText {
  std::string name;
  std::string text;
};

CrashText newest_latest_log(const std::optional<fs::path>& game_dir, const fs::path& mc_root) {
  std::vector<fs::path> candidates;
  if (game_dir) candidates.push_back(*game_dir / "logs" / "latest.log");
  candidates.push_back(mc_root / "logs" / "latest.log");
  std::error_code ec;
  std::vector<fs::path> inside;
  for (const auto& entry : fs::directory_iterator(mc_root, ec)) inside.push_back(entry.path());
  std::sort(inside.begin(), inside.end());
  for (const auto& entry : inside) {
    const fs::path log = entry / "logs" / "latest.log";
    std::error_code file_ec;
    if (fs::is_regular_file(log, file_ec)) candidates.push_back(log);
  }
  std::optional<fs::path> newest;
  fs::file_time_type newest_time;
  for (const auto& candidate : candidates) {
    std::error_code stat_ec;
    const auto status = fs::status(candidate, stat_ec);
    if (stat_ec || !fs::exists(status) || fs::is_directory(status)) continue;
    const auto time = fs::last_write_time(candidate, stat_ec);
    if (stat_ec) continue;
    if (!newest || time > newest_time) {
      newest = candidate;
      newest_time = time;
    }
  }
  if (!newest) return {};
  auto text = read_regular_file(*newest, kMaxLogFileBytes);
  if (!text) return {};
  return {"latest.log", mc::last_bytes(*text, kMaxLatestLogBytes)};
}

}  // namespace

json crash_report_payload(const LauncherLayout& layout, const Settings& settings, const json& opts,
                          const std::optional<nlohmann::ordered_json>& last_crash) {
  json work = opts;
  if (last_crash && last_crash->is_object()) {
    work = json::parse(last_crash->dump());
    if (opts.is_object()) {
      for (const auto& [key, value] : opts.items()) work[key] = value;
    }
  }
  const json empty_object = json::object();
  const json* context_member = json_member(work, "context");
  const json context = context_member != nullptr ? *context_member : empty_object;

  std::optional<fs::path> game_dir;
  if (const json* member = json_member(work, "gameDir")) {
    if (member->is_string()) game_dir = fs::path(member->get<std::string>());
  } else if (auto nested = text_at(context, "gameDir")) {
    game_dir = fs::path(*nested);
  }

  fs::path mc_root = effective_mc_root(settings.mc_root, layout);
  if (auto stated = text_at(work, "mcRoot")) {
    std::error_code ec;
    if (fs::is_directory(*stated, ec)) mc_root = *stated;
  }

  std::string log_text;
  for (auto found :
       {text_at(work, "stack"), text_at(work, "logTail"), text_at(context, "logTail")}) {
    if (found) {
      log_text = *found;
      break;
    }
  }

  CrashText crash;
  if (auto report = mc::find_latest_crash_report(game_dir, mc_root)) {
    crash.name = report->filename().string();
    crash.text = mc::read_crash_report(*report).value_or("");
  }
  if (blank(crash.text)) {
    if (CrashText log = newest_latest_log(game_dir, mc_root); !log.name.empty()) crash = log;
  }
  if (blank(crash.text) && !blank(log_text)) crash = {"launcher-log-tail.txt", log_text};
  if (!crash.name.empty()) {
    spdlog::warn("attaching crash report payload: file={} bytes={}", crash.name, crash.text.size());
  }

  const json modpack = first_member({{&work, "modpackId"}, {&context, "modpackId"}});
  const json mc_version =
      first_member({{&work, "mcVersion"}, {&work, "version"}, {&context, "version"}});
  const json server_id = first_member({{&work, "serverId"}, {&context, "serverId"}});
  const json server_name = first_member({{&work, "serverName"}, {&context, "serverName"}});
  const json exit_code = first_member({{&work, "exitCode"}, {&work, "code"}});

  std::string message = text_at(work, "message").value_or("");
  if (auto summary = mc::parse_crash_report(crash.text); summary && says_nothing(message)) {
    message = *summary;
  }
  const json* comment = json_member(work, "comment");
  const std::string username = text_at(work, "username").value_or("");

  return json{
      {"launcherVersion", kLauncherVersion},
      {"version", kLauncherVersion},
      {"platform", "linux"},
      {"arch", machine_architecture()},
      {"message", message},
      {"stack", log_text},
      {"launchLog", log_text},
      {"comment", comment != nullptr ? *comment : json("")},
      {"context",
       {{"modpackId", modpack},
        {"version", mc_version},
        {"serverId", server_id},
        {"serverName", server_name},
        {"logTail", log_text},
        {"gameDir", game_dir ? json(game_dir->string()) : json(nullptr)}}},
      {"username", username.empty() ? settings.username : username},
      {"modpackId", modpack},
      {"mcVersion", mc_version},
      {"serverId", server_id},
      {"serverName", server_name},
      {"crashFile", crash.name},
      {"crashFileName", crash.name},
      {"crashText", crash.text},
      {"crashReport", crash.text},
      {"exitCode", exit_code},
  };
}

Result<json> build_crash_report(const LauncherLayout& layout, const json& opts,
                                const std::optional<nlohmann::ordered_json>& last_crash) {
  auto settings = load_settings_for_site(layout.settings_path);
  if (!settings) return fail(settings.error());
  json payload = crash_report_payload(layout, *settings, opts, last_crash);
  auto call = open_site_call(std::move(*settings));
  if (!call) return fail(call.error());
  auto answer = call->send("POST", "/api/launcher/crash-report", std::move(payload));
  if (!answer) return fail(answer.error());
  const json body = read_lenient(*answer);
  if (is_success(*answer)) {
    const json* id = json_member(body, "id");
    return json{{"ok", true}, {"id", id != nullptr ? *id : json(nullptr)}};
  }
  return json{{"ok", false},
              {"error", site_error_text(body, "Не удалось отправить отчёт")},
              {"status", answer->status}};
}

}  // namespace veldoran::core
