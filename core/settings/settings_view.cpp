/*
 * Builds the page's JSON view of the settings record and merges the page's settings form back into
 * it. `settings_public_json` only reads a `Settings`, while `apply_settings_data` changes only the
 * members whose keys are present with the accepted type, using `read_custom_launch` for the nested
 * object and `string_elements` for the two lists. `with_set_aside_notice` decorates a save's
 * answer. Absent or mistyped keys leave the record as it was, so a partial form changes only what
 * it names.
 */
#include "core/settings/settings_view.h"

#include <algorithm>

#include "core/common/utilities.h"
#include "core/settings/mc_root.h"

namespace veldoran::core {
namespace {

// Non-string elements are dropped rather than rejecting the list: ["a", 3, "b"] gives {"a", "b"},
// and an array holding no strings gives an empty list.
std::vector<std::string> string_elements(const nlohmann::json& array) {
  std::vector<std::string> out;
  for (const auto& item : array) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

nlohmann::json settings_public_json(const Settings& s, const LauncherLayout& layout) {
  nlohmann::json view = nlohmann::json::object();
  view["username"] = s.username;
  view["ram"] = s.ram;
  view["selectionId"] = s.selection_id;
  // A missing server id shows as JSON null rather than an absent key, so the view always carries
  // the key.
  view["serverId"] = s.server_id ? nlohmann::json(*s.server_id) : nlohmann::json(nullptr);
  view["apiUrl"] = s.api_url;
  view["hasSession"] = !s.session_cookie.empty();
  view["customLaunch"] = {{"version", s.custom_launch.version},
                          {"username", s.custom_launch.username}};
  // A blank or whitespace-only stored root shows the folder actually used, derived from the
  // layout; any other stored text is shown untrimmed.
  view["mcRoot"] =
      trim_space(s.mc_root).empty() ? path_text(effective_mc_root(s.mc_root, layout)) : s.mc_root;
  view["mcRootSetupDone"] = s.mc_root_setup_done;
  view["notificationsEnabled"] = s.notifications_enabled;
  view["notificationsPromptDone"] = s.notifications_prompt_done;
  view["perfOptimizeDeclined"] = s.perf_optimize_declined;
  view["perfOptimizeApplied"] = s.perf_optimize_applied;
  view["mediaModeEnabled"] = s.media_mode_enabled;
  view["mediaProfile"] = s.media_profile;
  view["obsPath"] = s.obs_path;
  return view;
}

std::optional<CustomLaunch> read_custom_launch(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  CustomLaunch custom;
  // Starts from the defaults, not from the record, so a missing key takes the default; a present
  // key of the wrong type rejects the whole object, and the caller then keeps the record's custom
  // launch unchanged.
  custom.version = default_custom_launch_version();
  custom.username.clear();
  if (auto it = value.find("version"); it != value.end()) {
    if (!it->is_string()) return std::nullopt;
    custom.version = it->get<std::string>();
  }
  if (auto it = value.find("username"); it != value.end()) {
    if (!it->is_string()) return std::nullopt;
    custom.username = it->get<std::string>();
  }
  return custom;
}

void apply_settings_data(Settings& s, const nlohmann::json& data) {
  if (!data.is_object()) return;
  auto member = [&data](const char* key) -> const nlohmann::json* {
    auto it = data.find(key);
    return it == data.end() ? nullptr : &*it;
  };
  auto text = [&](const char* key, std::string& out) {
    if (auto* v = member(key); v && v->is_string()) out = v->get<std::string>();
  };
  auto boolean = [&](const char* key, bool& out) {
    if (auto* v = member(key); v && v->is_boolean()) out = v->get<bool>();
  };

  text("username", s.username);
  if (auto* ram = member("ram")) {
    // Negative numbers and floats are ignored, leaving ram as it was; other integers are clamped
    // into 1..32, so 0 becomes 1 and 64 becomes 32.
    if (ram->is_number_unsigned() || (ram->is_number_integer() && ram->get<std::int64_t>() >= 0)) {
      s.ram =
          static_cast<std::uint32_t>(std::clamp<std::uint64_t>(ram->get<std::uint64_t>(), 1, 32));
    }
  }
  text("selectionId", s.selection_id);
  if (auto* server = member("serverId")) {
    // Unlike the text keys, a present serverId that is not a string, null included, clears the
    // server id.
    s.server_id = server->is_string() ? std::optional(server->get<std::string>()) : std::nullopt;
  }
  if (auto* api = member("apiUrl"); api && api->is_string()) {
    s.api_url = normalize_api_url(api->get<std::string>());
  }
  text("mcRoot", s.mc_root);
  boolean("mcRootSetupDone", s.mc_root_setup_done);
  boolean("notificationsEnabled", s.notifications_enabled);
  boolean("notificationsPromptDone", s.notifications_prompt_done);
  if (auto* custom = member("customLaunch")) {
    if (auto read = read_custom_launch(*custom)) s.custom_launch = std::move(*read);
  }
  if (auto* list = member("perfOptimizeDeclined"); list && list->is_array()) {
    s.perf_optimize_declined = string_elements(*list);
  }
  if (auto* list = member("perfOptimizeApplied"); list && list->is_array()) {
    s.perf_optimize_applied = string_elements(*list);
  }
  boolean("mediaModeEnabled", s.media_mode_enabled);
  if (auto* profile = member("mediaProfile"); profile && profile->is_string()) {
    // Only the three known profiles survive trimming; any other string, such as " pvp ", stores an
    // empty profile, while a non-string leaves the profile unchanged.
    const std::string trimmed(trim_space(profile->get<std::string>()));
    s.media_profile = (trimmed == "adventure" || trimmed == "rpg-mmorpg" || trimmed == "grief")
                          ? trimmed
                          : std::string();
  }
}

nlohmann::json with_set_aside_notice(nlohmann::json answer, const SavedSettings& saved) {
  // Without a set-aside file, the answer is returned unchanged.
  if (saved.set_aside) answer["settingsNotice"] = set_aside_notice(*saved.set_aside);
  return answer;
}

}  // namespace veldoran::core
