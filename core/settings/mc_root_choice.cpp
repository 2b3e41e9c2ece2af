#include "core/settings/mc_root_choice.h"

#include <utility>

#include "core/settings/settings.h"
#include "core/settings/settings_view.h"

namespace veldoran::core {

nlohmann::json store_mc_root_choice(const std::filesystem::path& settings_path,
                                    const platform::PathChoice& choice) {
  if (auto unpicked = unpicked_answer(choice)) return std::move(*unpicked);
  const std::string path = (*choice)->string();
  auto saved = update_settings_by_player(settings_path, [&](Settings& settings) {
    settings.mc_root = path;
    return true;
  });
  if (!saved) return nlohmann::json{{"ok", false}, {"error", saved.error().display()}};
  return with_set_aside_notice({{"ok", true}, {"path", path}}, *saved);
}

}  // namespace veldoran::core
