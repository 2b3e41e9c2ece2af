#include "core/settings/mc_root_choice.h"

#include "core/settings/settings.h"

namespace veldoran::core {

Result<nlohmann::json> store_mc_root_choice(const std::filesystem::path& settings_path,
                                            const McRootChoice& choice) {
  if (!choice) return nlohmann::json{{"ok", false}, {"error", choice.error()}};
  if (!*choice) return nlohmann::json{{"ok", false}, {"cancelled", true}};
  const std::string& path = **choice;
  auto written = update_settings(settings_path, [&](Settings& settings) {
    settings.mc_root = path;
    return true;
  });
  if (!written) return std::unexpected(written.error());
  return nlohmann::json{{"ok", true}, {"path", path}};
}

}  // namespace veldoran::core
