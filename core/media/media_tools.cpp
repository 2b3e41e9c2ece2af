#include "core/media/media_tools.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <spdlog/spdlog.h>

#include "core/common/fs_util.h"
#include "core/common/json_util.h"
#include "core/common/maker_site.h"
#include "core/common/text_util.h"
#include "core/common/utilities.h"
#include "core/common/version.h"
#include "core/media/media_mode.h"
#include "core/minecraft/game_dirs.h"
#include "core/minecraft/install/modpack_definition.h"
#include "core/minecraft/progress_report.h"
#include "core/minecraft/server_family.h"
#include "core/net/download.h"
#include "core/net/file_writer.h"
#include "core/net/http.h"

namespace veldoran::core::media {
namespace {

namespace fs = std::filesystem;
using mc::ascii_lower;
using mc::report_progress;
using mc::report_progress_percent;
using nlohmann::json;

constexpr std::string_view kStateFile = ".veldoran-media-tools.json";

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return ascii_lower(trim_ascii(a)) == ascii_lower(trim_ascii(b));
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> set) {
  return std::ranges::find(set, value) != set.end();
}

// An ordered list of keys without duplicates, compared ignoring ASCII case.
struct KeyList {
  std::vector<std::string> keys;
  void add(std::string_view key) {
    const auto trimmed = trim_ascii(key);
    if (trimmed.empty()) return;
    for (const auto& have : keys) {
      if (ascii_lower(have) == ascii_lower(trimmed)) return;
    }
    keys.emplace_back(trimmed);
  }
  bool has(std::string_view key) const {
    return std::ranges::any_of(keys, [&](const auto& k) { return equals_ignoring_case(k, key); });
  }
};

std::optional<std::string> text_at(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> first_text(const json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (auto text = text_at(object, key)) return text;
  }
  return std::nullopt;
}

std::vector<json> tools_of(const json& profile) {
  std::vector<json> tools;
  if (auto it = profile.find("tools"); it != profile.end() && it->is_array()) {
    for (const auto& tool : *it) tools.push_back(tool);
  }
  return tools;
}

bool declares(const json& tool, std::initializer_list<const char*> single,
              std::initializer_list<const char*> lists, std::string_view wanted) {
  for (const char* key : single) {
    if (auto text = text_at(tool, key); text && equals_ignoring_case(*text, wanted)) return true;
  }
  for (const char* key : lists) {
    auto it = tool.find(key);
    if (it == tool.end() || !it->is_array()) continue;
    for (const auto& item : *it) {
      if (item.is_string() && equals_ignoring_case(item.get<std::string>(), wanted)) return true;
    }
  }
  return false;
}

std::optional<std::uint64_t> size_of(const json& tool) {
  auto it = tool.find("size");
  if (it == tool.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
  return std::nullopt;
}

std::string expected_sha256(const json& tool) {
  if (auto text = text_at(tool, "sha256")) return std::string(trim_ascii(*text));
  if (auto it = tool.find("hashes"); it != tool.end()) {
    if (auto text = text_at(*it, "sha256")) return std::string(trim_ascii(*text));
  }
  return {};
}

std::string sha256_hex(std::string_view bytes) {
  mc::Hasher hasher(mc::Hasher::Algorithm::Sha256);
  hasher.update(bytes);
  return hasher.finish_hex();
}

Result<void> download_tool(http::Client& client, const std::string& url, const fs::path& target,
                           std::string_view sha256, std::uint64_t size) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail(CoreError::io(ec));
  http::Request request{.url = url};
  // Held whole in memory: as much as the manifest announces, never less than the usual limit,
  // so that a wrong size still reads as the size error below.
  request.max_body_bytes = std::max<std::uint64_t>(size, http::kDefaultMaxBodyBytes);
  auto answer = client.send(request);
  if (!answer) return fail(CoreError::network(answer.error().text()));
  if (answer->status >= 400 && answer->status <= 599) {
    return fail(CoreError::network("HTTP status " + std::to_string(answer->status) + " for url (" +
                                   url + ")"));
  }
  if (answer->body.size() != size) {
    return fail(CoreError::message("размер " + std::to_string(answer->body.size()) +
                                   " ≠ ожидаемому " + std::to_string(size)));
  }
  if (sha256_hex(answer->body) != mc::normalize_hex(sha256)) {
    return fail(CoreError::message("SHA-256 не совпал"));
  }
  return write_file_atomic(target, answer->body);
}

}  // namespace

json media_tools_report_json(const MediaToolsReport& report) {
  return {{"active", report.active},
          {"warnings", report.warnings},
          {"installed", report.installed},
          {"removed", report.removed}};
}

bool is_valid_tool_name(std::string_view name) {
  return is_safe_jar_file_name(name);
}

bool is_valid_tool_url(std::string_view url) {
  auto origin = http::origin_of(trim_ascii(url));
  if (!origin || !origin->starts_with("https://")) return false;
  std::string_view host = std::string_view(*origin).substr(8);
  if (auto colon = host.rfind(':'); colon != std::string_view::npos) host = host.substr(0, colon);
  const std::string domain(kMakerDomain);
  return host == domain || host.ends_with("." + domain);
}

std::vector<std::string> media_tool_keys(std::string_view pack_id,
                                         const std::optional<std::string>& server_id,
                                         const AliasLookup& alias) {
  KeyList list;
  list.add(pack_id);
  if (alias) list.add(alias(pack_id));
  if (server_id) list.add(*server_id);
  const std::string pack = ascii_lower(trim_ascii(pack_id));
  const std::string server = server_id ? ascii_lower(trim_ascii(*server_id)) : std::string();
  if (one_of(pack, {"adventure", "veldoran-adventure", "veldoran-journey", "journey"}) ||
      one_of(server, {"adventure", "journey", "veldoran-adventure", "veldoran-journey"})) {
    for (auto key : {"adventure", "Adventure", "veldoran-adventure", "veldoran-journey", "journey",
                     "Journey"}) {
      list.add(key);
    }
  }
  if (one_of(pack, {"rpg-mmorpg", "rpg-bdo", "rpg-fabric", "mmorpg", "rpg"}) ||
      one_of(server, {"rpg", "mmorpg", "rpg-mmorpg"})) {
    for (auto key : {"rpg-mmorpg", "MMORPG", "rpg-bdo", "rpg-fabric", "RPG"}) list.add(key);
  }
  if (one_of(pack, {"grief", "tessark", "vanilla"}) ||
      one_of(server, {"grief", "tessark", "ванилла", "vanilla", "gr"}) ||
      mc::is_vanilla_family_server(server_id)) {
    for (auto key : {"grief", "Tessark", "tessark", "GRIEF", "Ванилла", "vanilla"}) list.add(key);
  }
  return list.keys;
}

std::optional<std::vector<json>> media_tools_presets(const json& manifest, std::string_view pack_id,
                                                     const std::optional<std::string>& server_id,
                                                     const AliasLookup& alias) {
  KeyList list{media_tool_keys(pack_id, server_id, alias)};
  if (list.keys.empty()) return std::nullopt;
  if (auto aliases = manifest.find("aliases"); aliases != manifest.end() && aliases->is_object()) {
    const auto base = list.keys;
    for (const auto& key : base) {
      for (const auto& [name, value] : aliases->items()) {
        if ((name == key || equals_ignoring_case(name, key)) && value.is_string()) {
          list.add(value.get<std::string>());
        }
      }
    }
  }
  auto profiles = manifest.find("profiles");
  if (profiles == manifest.end()) return std::nullopt;
  if (profiles->is_array()) {
    for (const auto& profile : *profiles) {
      if (!profile.is_object()) continue;
      bool match = false;
      if (auto id = text_at(profile, "id")) match = list.has(*id);
      if (auto it = profile.find("aliases"); !match && it != profile.end() && it->is_array()) {
        for (const auto& name : *it)
          match = match || (name.is_string() && list.has(name.get<std::string>()));
      }
      if (match) return tools_of(profile);
    }
    return std::nullopt;
  }
  if (profiles->is_object()) {
    for (const auto& key : list.keys) {
      if (auto it = profiles->find(key); it != profiles->end() && it->is_object()) {
        return tools_of(*it);
      }
      for (const auto& [name, profile] : profiles->items()) {
        if (equals_ignoring_case(name, key) && profile.is_object()) return tools_of(profile);
      }
    }
  }
  return std::nullopt;
}

std::vector<json> media_tool_matches_profile(const std::vector<json>& tools,
                                             std::string_view loader, std::string_view version,
                                             std::vector<std::string>& warnings) {
  std::vector<json> fit;
  for (const auto& tool : tools) {
    if (tool.is_object() && declares(tool, {"loader"}, {"loaders"}, loader) &&
        declares(tool, {"gameVersion", "mcVersion", "minecraftVersion"},
                 {"gameVersions", "mcVersions", "minecraftVersions"}, version)) {
      fit.push_back(tool);
      continue;
    }
    const auto name = first_text(tool, {"filename", "fileName"}).value_or("неизвестный файл");
    warnings.push_back(name + ": пропущен — несовместим с " + std::string(loader) + " " +
                       std::string(version));
  }
  return fit;
}

Result<bool> tool_file_matches(const fs::path& path, std::string_view sha256, std::uint64_t size) {
  std::error_code ec;
  const auto length = fs::file_size(path, ec);
  if (ec) return fail(CoreError::io(ec));
  if (length != size) return false;
  auto digest = mc::file_digest_hex(path, mc::Digest::Sha256);
  if (!digest) return fail(digest.error());
  return *digest == mc::normalize_hex(sha256);
}

std::vector<std::string> load_media_tools_state(const fs::path& mods_dir) {
  auto text = read_file(mods_dir / kStateFile);
  if (!text) return {};
  auto doc = parse_json(*text);
  if (!doc) return {};
  const json* files = doc->is_array() ? &*doc : nullptr;
  if (doc->is_object()) {
    if (auto it = doc->find("files"); it != doc->end() && it->is_array()) files = &*it;
  }
  std::vector<std::string> names;
  if (files) {
    for (const auto& item : *files) {
      if (item.is_string()) names.push_back(item.get<std::string>());
    }
  }
  return names;
}

Result<void> save_media_tools_state(const fs::path& mods_dir,
                                    const std::vector<std::string>& names) {
  nlohmann::ordered_json doc;
  doc["files"] = names;
  doc["schemaVersion"] = 1;
  auto text = to_pretty_json(doc);
  if (!text) return fail(text.error());
  return write_file_atomic(mods_dir / kStateFile, *text);
}

Result<std::vector<std::string>> remove_media_tools(const fs::path& mods_dir) {
  std::vector<std::string> removed;
  for (const auto& name : load_media_tools_state(mods_dir)) {
    if (!is_valid_tool_name(name)) continue;
    const std::string clean(trim_ascii(name));
    const fs::path file = mods_dir / clean;
    std::error_code ec;
    if (fs::exists(file, ec)) {
      if (!fs::remove(file, ec) && ec) return fail(CoreError::io(ec));
      removed.push_back(clean);
    }
    fs::remove(mods_dir / (clean + ".disabled"), ec);
  }
  auto saved = save_media_tools_state(mods_dir, {});
  if (!saved) return fail(saved.error());
  return removed;
}

MediaSiteReads default_media_site_reads() {
  return {media_mode_status, media_mode_tools_manifest};
}

MediaToolsReport sync_media_tools(const fs::path& profile_dir, std::string_view pack_id,
                                  const std::optional<std::string>& server_id,
                                  const Settings& settings, const mc::LoaderSpec& spec,
                                  ProgressSink& progress, const AliasLookup& alias,
                                  const MediaSiteReads& reads) {
  MediaToolsReport report;
  const fs::path mods = profile_dir / "mods";
  std::error_code ec;
  fs::create_directories(mods, ec);
  if (ec) {
    report.warnings.push_back("Медиа-инструменты: не удалось создать mods/: " + ec.message());
    return report;
  }
  const bool enabled = settings.media_mode_enabled;
  bool approved = false;
  if (enabled) {
    auto status = reads.status(settings);
    if (!status) {
      report.warnings.push_back("Медиа-режим: статус недоступен (" + status.error().display() +
                                ")");
    } else if (auto it = status->find("approved"); it != status->end() && it->is_boolean()) {
      approved = it->get<bool>();
    }
  }
  report.active = enabled && approved;

  auto clear_all = [&](bool report_count) {
    auto removed = remove_media_tools(mods);
    if (!removed) {
      report.warnings.push_back("Медиа-инструменты: ошибка очистки (" + removed.error().display() +
                                ")");
      return;
    }
    if (report_count && !removed->empty()) {
      report_progress(progress, "media",
                      "Медиа-инструменты удалены (" + std::to_string(removed->size()) + ")");
    }
    report.removed = std::move(*removed);
  };

  if (!report.active) {
    clear_all(true);
    if (enabled) {
      report.warnings.push_back(
          "Медиа-режим выключен: нет одобрения сервера — управляемые инструменты удалены");
    }
    return report;
  }

  report_progress(progress, "media", "Синхронизация медиа-инструментов…");
  auto manifest = reads.manifest(settings);
  if (!manifest) {
    report.warnings.push_back("Медиа-инструменты: манифест недоступен (" +
                              manifest.error().display() + ")");
    return report;
  }
  auto is_false = [&](const char* key) {
    auto it = manifest->find(key);
    return it != manifest->end() && it->is_boolean() && !it->get<bool>();
  };
  if (is_false("success") || is_false("approved")) {
    (void)remove_media_tools(mods);
    report.warnings.push_back(text_at(*manifest, "error").value_or("Медиа-инструменты недоступны"));
    report.active = false;
    return report;
  }
  auto presets = media_tools_presets(*manifest, pack_id, server_id, alias);
  if (!presets) {
    spdlog::info("media tools: no profile match pack_id={}", pack_id);
    clear_all(false);
    return report;
  }
  const auto tools =
      media_tool_matches_profile(*presets, spec.loader, spec.mc_version, report.warnings);

  const auto previous = load_media_tools_state(mods);
  std::vector<std::string> kept;
  http::Client client({.total_timeout = std::chrono::seconds(180),
                       .user_agent = std::string(kUserAgent) + "/media-tools"});
  const std::size_t total = std::max<std::size_t>(tools.size(), 1);
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const json& tool = tools[i];
    bool optional = true;
    if (auto it = tool.find("optional"); it != tool.end() && it->is_boolean()) optional = *it;
    const std::string name(
        trim_ascii(first_text(tool, {"filename", "fileName", "name"}).value_or("")));
    if (!is_valid_tool_name(name)) {
      report.warnings.push_back("Медиа-инструмент: некорректное имя файла");
      spdlog::warn("media tool skipped: bad filename filename={}", name);
      continue;
    }
    const std::string url(trim_ascii(first_text(tool, {"url", "downloadUrl"}).value_or("")));
    if (!is_valid_tool_url(url)) {
      report.warnings.push_back(name + ": URL не с " + std::string(kMakerDomain) + " (https)");
      spdlog::warn("media tool skipped: bad url filename={} url={}", name, url);
      continue;
    }
    const std::string sha256 = expected_sha256(tool);
    if (sha256.empty()) {
      report.warnings.push_back(name + ": в манифесте нет SHA-256");
      continue;
    }
    const auto size = size_of(tool);
    if (!size) {
      report.warnings.push_back(name + ": в манифесте нет size");
      continue;
    }
    kept.push_back(name);
    const fs::path target = mods / name;
    if (fs::exists(target, ec)) {
      if (auto same = tool_file_matches(target, sha256, *size); same && *same) continue;
    }
    report_progress_percent(
        progress, "media",
        "Медиа-инструменты " + std::to_string(i + 1) + "/" + std::to_string(total),
        static_cast<std::uint32_t>((i + 1) * 100 / total));
    auto installed = download_tool(client, url, target, sha256, *size);
    if (installed) {
      report.installed.push_back(name);
      spdlog::info("media tool installed filename={}", name);
      continue;
    }
    report.warnings.push_back(name + ": " + installed.error().display());
    spdlog::warn("media tool install failed error={} filename={}", installed.error().display(),
                 name);
    if (!optional) report.warnings.push_back(name + ": обязательный инструмент не установлен");
    kept.pop_back();
    fs::remove(target, ec);
  }
  for (const auto& name : previous) {
    if (std::ranges::find(kept, name) != kept.end() || !is_valid_tool_name(name)) continue;
    const fs::path file = mods / std::string(trim_ascii(name));
    if (!fs::exists(file, ec)) continue;
    if (fs::remove(file, ec)) {
      report.removed.push_back(name);
    } else {
      report.warnings.push_back(name + ": не удалось удалить (" + ec.message() + ")");
    }
  }
  if (auto saved = save_media_tools_state(mods, kept); !saved) {
    report.warnings.push_back("Не удалось сохранить локальный манифест медиа: " +
                              saved.error().display());
  }
  if (!report.warnings.empty()) {
    report_progress(
        progress, "media",
        "Медиа-инструменты: с предупреждениями (" + std::to_string(report.warnings.size()) + ")");
  } else {
    report_progress(progress, "media", "Медиа-инструменты готовы");
  }
  return report;
}

namespace {

constexpr std::string_view kUnsupported = "Для этого профиля Media Mode не поддерживается";

json unsupported() {
  return {{"ok", false}, {"error", kUnsupported}};
}

std::optional<std::string> given(std::string_view profile_id) {
  return std::string(profile_id);
}

json member_or_null(const json& tool, const char* key) {
  if (auto it = tool.find(key); it != tool.end()) return *it;
  return nullptr;
}

json tool_state(const json& tool, const fs::path& mods) {
  const std::string name(
      trim_ascii(first_text(tool, {"filename", "fileName", "name"}).value_or("")));
  const auto sha256 = text_at(tool, "sha256");
  const auto size = size_of(tool);
  std::string state = "invalid";
  if (is_valid_tool_name(name) && sha256 && !trim_ascii(*sha256).empty() && size && *size > 0) {
    std::error_code ec;
    auto same = tool_file_matches(mods / name, *sha256, *size);
    state = (same && *same) ? "ready" : fs::exists(mods / name, ec) ? "corrupt" : "missing";
  }
  bool optional = true;
  if (auto it = tool.find("optional"); it != tool.end() && it->is_boolean()) optional = *it;
  return {{"id", text_at(tool, "id").value_or(name)},
          {"label", text_at(tool, "label").value_or(name)},
          {"version", member_or_null(tool, "version")},
          {"filename", name},
          {"optional", optional},
          {"license", member_or_null(tool, "license")},
          {"sourceUrl", member_or_null(tool, "sourceUrl")},
          {"state", state}};
}

}  // namespace

mc::MediaToolsStep media_tools_step() {
  return [](const fs::path& profile_dir, std::string_view pack_id,
            const std::optional<std::string>& server_id, const Settings& settings,
            const mc::LoaderSpec& loader, ProgressSink& progress) {
    auto report = sync_media_tools(profile_dir, pack_id, server_id, settings, loader, progress,
                                   mc::server_alias_lookup);
    return mc::MediaToolsOutcome{report.warnings, media_tools_report_json(report)};
  };
}

json sync_media_tools_now(const LauncherLayout& layout, std::string_view profile_id,
                          ProgressSink& progress, const AliasLookup& alias) {
  auto target = media_mode_target_for_server(profile_id);
  if (!target) return unsupported();
  const auto read = load_settings_for_site(layout.settings_path);
  if (!read) return {{"ok", false}, {"error", read.error().display()}};
  const auto profile = mc::resolve_media_profile_dir(layout, given(profile_id));
  auto report = sync_media_tools(profile, profile_id, std::string(profile_id), *read, *target,
                                 progress, alias);
  return {{"ok", true}, {"report", media_tools_report_json(report)}};
}

json get_media_tools_state(const LauncherLayout& layout, std::string_view profile_id,
                           const AliasLookup& alias) {
  auto target = media_mode_target_for_server(profile_id);
  if (!target) return unsupported();
  const auto read = load_settings_for_site(layout.settings_path);
  if (!read) return {{"ok", false}, {"error", read.error().display()}};
  const Settings& settings = *read;
  const auto mods = mc::resolve_media_profile_dir(layout, given(profile_id)) / "mods";
  const json runtime = {{"loader", target->loader}, {"gameVersion", target->mc_version}};
  auto status = media_mode_status(settings);
  const json answer =
      status ? *status
             : json{{"success", false}, {"approved", false}, {"error", status.error().display()}};
  if (!(answer.contains("approved") && answer["approved"] == true)) {
    return {
        {"ok", true},         {"approved", false},      {"enabled", settings.media_mode_enabled},
        {"runtime", runtime}, {"tools", json::array()}, {"error", member_or_null(answer, "error")}};
  }
  auto manifest = media_mode_tools_manifest(settings);
  if (!manifest) return {{"ok", false}, {"approved", true}, {"error", manifest.error().display()}};
  std::vector<std::string> warnings;
  const auto presets = media_tools_presets(*manifest, profile_id, std::string(profile_id), alias);
  const auto tools = media_tool_matches_profile(presets.value_or(std::vector<json>{}),
                                                target->loader, target->mc_version, warnings);
  json items = json::array();
  for (const auto& tool : tools) items.push_back(tool_state(tool, mods));
  return {{"ok", true},         {"approved", true}, {"enabled", settings.media_mode_enabled},
          {"runtime", runtime}, {"tools", items},   {"warnings", warnings}};
}

json remove_media_tools_now(const LauncherLayout& layout, std::string_view profile_id) {
  const auto mods = mc::resolve_media_profile_dir(layout, given(profile_id)) / "mods";
  auto removed = remove_media_tools(mods);
  if (!removed) return {{"ok", false}, {"error", removed.error().display()}};
  return {{"ok", true}, {"removed", *removed}};
}

}  // namespace veldoran::core::media
