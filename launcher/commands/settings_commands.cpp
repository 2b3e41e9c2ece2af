#include "launcher/commands/settings_commands.h"

#include <spdlog/spdlog.h>

#include <system_error>

#include "core/settings/mc_root.h"
#include "core/settings/settings.h"
#include "core/settings/settings_view.h"
#include "platform/open.h"

namespace veldoran::launcher {
namespace {

const core::LauncherLayout& layout(const CommandContext& ctx) {
  return ctx.state.layout;
}

}  // namespace

CommandResult get_settings(CommandContext& ctx, const Args&) {
  // Read as the site's calls read it: the defaults of a file that may be read next time are not
  // the player's settings, and shown they would be saved back from the page. Those of a file
  // this account may never read are what the player's first save starts anew.
  auto settings =
      core::load_settings_for_site(layout(ctx).settings_path, core::LastingRefusal::StartsAnew);
  if (!settings) return reject_text(settings.error().display());
  return core::settings_public_json(*settings, layout(ctx));
}

CommandResult save_settings(CommandContext& ctx, const Args& args) {
  const nlohmann::json& data = args.value(0);
  auto saved = core::update_settings_by_player(layout(ctx).settings_path, [&](core::Settings& s) {
    core::apply_settings_data(s, data);
    return true;
  });
  if (!saved) return reject_text(saved.error().display());
  return core::with_set_aside_notice(core::settings_public_json(saved->settings, layout(ctx)),
                                     *saved);
}

CommandResult get_mc_root(CommandContext& ctx, const Args&) {
  auto settings = core::load_settings(layout(ctx).settings_path);
  return core::path_text(core::effective_mc_root(settings.mc_root, layout(ctx)));
}

CommandResult open_mc_folder(CommandContext& ctx, const Args&) {
  auto settings = core::load_settings(layout(ctx).settings_path);
  const auto folder = core::effective_mc_root(settings.mc_root, layout(ctx));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) spdlog::warn("open_mc_folder: cannot create folder error={}", ec.message());
  if (auto opened = platform::open_with_default_handler(folder.native()); !opened) {
    return nlohmann::json{{"ok", false}, {"error", opened.error()}};
  }
  return nlohmann::json{{"ok", true}};
}

CommandResult complete_mc_root_setup(CommandContext& ctx, const Args& args) {
  const nlohmann::json& opts = args.value(0);
  auto saved = core::update_settings_by_player(layout(ctx).settings_path, [&](core::Settings& s) {
    if (opts.is_object()) {
      if (auto it = opts.find("mcRoot"); it != opts.end() && it->is_string()) {
        s.mc_root = it->get<std::string>();
      }
    }
    s.mc_root_setup_done = true;
    return true;
  });
  if (!saved) return reject_text(saved.error().display());
  return core::with_set_aside_notice(
      nlohmann::json{{"ok", true},
                     {"mcRoot", core::path_text(core::effective_mc_root(saved->settings.mc_root,
                                                                        layout(ctx)))}},
      *saved);
}

}  // namespace veldoran::launcher
