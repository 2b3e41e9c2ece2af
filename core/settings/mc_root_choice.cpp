#include "core/settings/mc_root_choice.h"

#include <utility>

#include "core/settings/settings.h"

namespace veldoran::core {

Result<nlohmann::json> store_mc_root_choice(const std::filesystem::path& settings_path,
                                            const platform::PathChoice& choice) {
  if (auto unpicked = unpicked_answer(choice)) return std::move(*unpicked);
  const std::string path = (*choice)->string();
  auto written = update_settings(settings_path, [&](Settings& settings) {
    settings.mc_root = path;
    return true;
  });
  if (!written) return std::unexpected(written.error());
  return nlohmann::json{{"ok", true}, {"path", path}};
}

}  // namespace veldoran::core
