#include "core/minecraft/install/launcher_profiles.h"

#include <chrono>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "core/common/fs_util.h"
#include "core/common/json_util.h"

namespace veldoran::core::mc {

std::string profile_timestamp() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return "unix-" + std::to_string(secs > 0 ? secs : 0);
}

void write_launcher_profiles(const std::filesystem::path& root_abs, std::string_view version_id) {
  auto path = root_abs / "launcher_profiles.json";
  nlohmann::json doc;
  if (auto text = read_file(path)) {
    doc = parse_json(*text).value_or(nlohmann::json());
  }
  if (!doc.is_object()) {
    doc = {
        {"profiles", nlohmann::json::object()},
        {"clientToken", std::string(32, '0')},
        {"authenticationDatabase", nlohmann::json::object()},
        {"launcherVersion", {{"name", "Veldoran"}, {"format", 21}}},
    };
  }
  if (!doc["profiles"].is_object()) doc["profiles"] = nlohmann::json::object();
  nlohmann::json existing = doc["profiles"].value("Veldoran", nlohmann::json());
  auto old_text = [&](const char* key) -> std::optional<std::string> {
    if (!existing.is_object()) return std::nullopt;
    auto it = existing.find(key);
    if (it == existing.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };

  std::string now = profile_timestamp();
  std::string last_version =
      version_id.empty() ? old_text("lastVersionId").value_or("latest") : std::string(version_id);
  doc["profiles"]["Veldoran"] = {
      {"name", "Veldoran"},
      {"type", "custom"},
      {"created", old_text("created").value_or(now)},
      {"lastUsed", now},
      {"icon", "Grass"},
      {"lastVersionId", last_version},
      {"gameDir", root_abs.string()},
      {"javaDir", ""},
      {"javaArgs", ""},
  };
  doc["selectedProfile"] = "Veldoran";
  std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (auto written = write_file_atomic(path, text); !written) {
    spdlog::warn("launcher_profiles.json not written: error={}", written.error().display());
  }
}

}  // namespace veldoran::core::mc
