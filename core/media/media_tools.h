// Media tools: client mods (camera, replay and the like) that the maker's site offers to
// approved content makers, kept in one profile's "mods" folder. A sync installs the tools the
// site's manifest lists for the profile and game version, each checked by size and SHA-256 in
// memory before anything is written, remembers the files it manages in a small state file, and
// removes them again when media mode is off or approval is gone. Jars it does not manage are
// never touched.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/error.h"
#include "core/common/sinks.h"
#include "core/minecraft/install/loader_spec.h"
#include "core/minecraft/media_tools_step.h"
#include "core/minecraft/server_family.h"
#include "core/settings/layout.h"
#include "core/settings/settings.h"

namespace veldoran::core::media {

struct MediaToolsReport {
  bool active = false;
  std::vector<std::string> warnings;
  std::vector<std::string> installed;
  std::vector<std::string> removed;
};

// {"active", "installed", "removed", "warnings"}
nlohmann::json media_tools_report_json(const MediaToolsReport& report);

// The loader and game version media mode runs a server kind on (a fact of the game servers).
using mc::media_mode_target_for_server;

// The tool file-name rule: trimmed, 1 to 180 bytes of ASCII letters, digits, "-", "." and "_",
// no "..", ending in ".jar" in any case.
bool is_valid_tool_name(std::string_view name);
// The tool URL rule: https on the maker's domain or one of its sub-domains.
bool is_valid_tool_url(std::string_view url);

// The pack id's alias (the modpack catalogue's lookup); tests and callers without one pass
// nothing.
using AliasLookup = std::function<std::string(std::string_view)>;

// The keys a manifest profile is looked up by, in order, without duplicates (ASCII case
// ignored): pack id, its alias, server id, then the keys of every preset family that holds.
std::vector<std::string> media_tool_keys(std::string_view pack_id,
                                         const std::optional<std::string>& server_id,
                                         const AliasLookup& alias = {});

// The tools of the first manifest profile that matches a key, or nothing.
std::optional<std::vector<nlohmann::json>> media_tools_presets(
    const nlohmann::json& manifest, std::string_view pack_id,
    const std::optional<std::string>& server_id, const AliasLookup& alias = {});

// The tools declared for `loader` and `version`; a warning for each other one.
std::vector<nlohmann::json> media_tool_matches_profile(const std::vector<nlohmann::json>& tools,
                                                       std::string_view loader,
                                                       std::string_view version,
                                                       std::vector<std::string>& warnings);

// Size first, then the whole file's SHA-256 against the trimmed text, ASCII case ignored.
Result<bool> tool_file_matches(const std::filesystem::path& path, std::string_view sha256,
                               std::uint64_t size);

// mods/.veldoran-media-tools.json: the managed names (an object's `files`, or a bare array).
std::vector<std::string> load_media_tools_state(const std::filesystem::path& mods_dir);
Result<void> save_media_tools_state(const std::filesystem::path& mods_dir,
                                    const std::vector<std::string>& names);
// Deletes every managed file (and its ".disabled" twin) and empties the state.
Result<std::vector<std::string>> remove_media_tools(const std::filesystem::path& mods_dir);

// What a sync asks of the site; tests replace it.
struct MediaSiteReads {
  std::function<Result<nlohmann::json>(const Settings&)> status;
  std::function<Result<nlohmann::json>(const Settings&)> manifest;
};
MediaSiteReads default_media_site_reads();

// Never fails: every problem becomes a warning of the report.
MediaToolsReport sync_media_tools(const std::filesystem::path& profile_dir,
                                  std::string_view pack_id,
                                  const std::optional<std::string>& server_id,
                                  const Settings& settings, const mc::LoaderSpec& spec,
                                  ProgressSink& progress, const AliasLookup& alias = {},
                                  const MediaSiteReads& reads = default_media_site_reads());

// `sync_media_tools` as the launch's and the preparation's media-tools step, with the servers'
// aliases from the modpack definitions and the site's reads.
mc::MediaToolsStep media_tools_step();

// The page's commands for one profile (`profileId`, "" when the page has none). A profile that
// media mode does not serve answers {ok: false, error: "Для этого профиля Media Mode не
// поддерживается"}; a settings file that cannot be read (`load_settings_for_site`) answers
// {ok: false, error} with that read's error, and nothing goes to the site.
// {ok: true, report} after a sync of the profile's tools.
nlohmann::json sync_media_tools_now(const LauncherLayout& layout, std::string_view profile_id,
                                    ProgressSink& progress, const AliasLookup& alias = {});
// {ok, approved, enabled, runtime, tools: [{id, label, version, filename, optional, license,
// sourceUrl, state}], warnings | error}; reads files and the site only.
nlohmann::json get_media_tools_state(const LauncherLayout& layout, std::string_view profile_id,
                                     const AliasLookup& alias = {});
// {ok: true, removed} or {ok: false, error}; no approval check.
nlohmann::json remove_media_tools_now(const LauncherLayout& layout, std::string_view profile_id);

}  // namespace veldoran::core::media
