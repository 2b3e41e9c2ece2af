#include "launcher/commands/media_commands.h"

#include <future>
#include <memory>

#include "core/media/community.h"
#include "core/media/media_library.h"
#include "core/media/media_mode.h"
#include "core/media/media_profile.h"
#include "core/media/media_share.h"
#include "core/media/media_tools.h"
#include "core/media/obs.h"
#include "core/minecraft/install/modpack_definition.h"
#include "core/settings/settings.h"
#include "launcher/commands/core_answer.h"
#include "launcher/commands/dialog_wait.h"
#include "platform/clipboard.h"
#include "platform/open.h"

namespace veldoran::launcher {
namespace {

std::filesystem::path profile_dir(const CommandContext& ctx,
                                  const std::optional<std::string>& profile_id) {
  return ctx.state.media_move->profile_dir(ctx.state.layout, profile_id);
}

std::filesystem::path preview_cache(const CommandContext& ctx) {
  return ctx.state.layout.data_dir / "media-thumbnails";
}

// The clipboard belongs to the main loop: the image is handed over there, and only this pool
// thread waits for it.
std::expected<void, std::string> place_on_clipboard(platform::Shell& shell, platform::Image image) {
  using Placed = std::expected<void, std::string>;
  auto done = std::make_shared<std::promise<Placed>>();
  auto placed = done->get_future();
  auto shared = std::make_shared<platform::Image>(std::move(image));
  shell.post_to_main([done, shared] { done->set_value(platform::set_clipboard_image(*shared)); });
  try {
    return placed.get();
  } catch (const std::future_error&) {
    // The main loop ended before it took the image.
    return std::unexpected(std::string("the window has closed"));
  }
}

// The settings read for the site, handed to `send`; a file that cannot be read answers as these
// commands' other failures do, {"ok": false, "error"}, and nothing goes to the site.
template <typename Send>
CommandResult with_site_settings(const CommandContext& ctx, const Send& send) {
  auto settings = core::load_settings_for_site(settings_path(ctx));
  if (!settings) return nlohmann::json{{"ok", false}, {"error", settings.error().display()}};
  return send(*settings);
}

// A media-mode listing over the settings read for the site; a file that cannot be read rejects
// with that read's error.
CommandResult media_listing(const CommandContext& ctx,
                            core::Result<nlohmann::json> (*list)(const core::Settings&)) {
  auto settings = core::load_settings_for_site(settings_path(ctx));
  if (!settings) return reject_text(settings.error().display());
  return answer(list(*settings));
}

}  // namespace

CommandResult fetch_media_mode_status(CommandContext& ctx, const Args&) {
  return answer(core::media::fetch_media_mode_status(settings_path(ctx)));
}

CommandResult fetch_media_mode_tools(CommandContext& ctx, const Args&) {
  return media_listing(ctx, core::media::media_mode_tools_manifest);
}

CommandResult fetch_media_mode_guides(CommandContext& ctx, const Args&) {
  return media_listing(ctx, core::media::media_mode_guides);
}

CommandResult set_media_mode_enabled(CommandContext& ctx, const Args& args) {
  return answer(core::media::set_media_mode_enabled(settings_path(ctx), args.boolean(0)));
}

CommandResult get_media_tools_state(CommandContext& ctx, const Args& args) {
  return core::media::get_media_tools_state(ctx.state.layout, args.text(0),
                                            core::mc::server_alias_lookup);
}

CommandResult sync_media_tools_now(CommandContext& ctx, const Args& args) {
  return core::media::sync_media_tools_now(ctx.state.layout, args.text(0), *ctx.state.progress_sink,
                                           core::mc::server_alias_lookup);
}

CommandResult remove_media_tools_now(CommandContext& ctx, const Args& args) {
  return core::media::remove_media_tools_now(ctx.state.layout, args.text(0));
}

}  // namespace veldoran::launcher

namespace veldoran::launcher {

CommandResult open_media_folder(CommandContext& ctx, const Args& args) {
  return core::media::open_media_folder(
      profile_dir(ctx, args.opt_text(1)), args.text(0),
      [](const std::filesystem::path& folder) -> std::expected<void, std::string> {
        return platform::open_with_default_handler(folder.native());
      });
}

CommandResult list_media_files(CommandContext& ctx, const Args& args) {
  return core::media::list_media_files(profile_dir(ctx, args.opt_text(1)), args.text(0));
}

CommandResult delete_media_file(CommandContext& ctx, const Args& args) {
  return core::media::delete_media_file(profile_dir(ctx, args.opt_text(1)), args.text(0),
                                        args.text(2));
}

CommandResult get_media_thumbnail(CommandContext& ctx, const Args& args) {
  return core::media::make_thumbnail(profile_dir(ctx, args.opt_text(0)), preview_cache(ctx),
                                     args.text(1), core::media::kThumbnailSize);
}

CommandResult get_media_image(CommandContext& ctx, const Args& args) {
  return core::media::make_thumbnail(profile_dir(ctx, args.opt_text(0)), preview_cache(ctx),
                                     args.text(1), core::media::kFullImageSize);
}

CommandResult copy_media_image(CommandContext& ctx, const Args& args) {
  // Decoded here on the pool; only the hand-over to the clipboard runs on the main loop.
  auto image = core::media::decode_media_image(profile_dir(ctx, args.opt_text(0)), args.text(1));
  if (!image) return image.error();
  if (const auto placed = place_on_clipboard(ctx.shell, std::move(*image)); !placed)
    return nlohmann::json{{"ok", false}, {"error", "Не удалось скопировать: " + placed.error()}};
  return nlohmann::json{{"ok", true}};
}

CommandResult share_media_screenshot(CommandContext& ctx, const Args& args) {
  return with_site_settings(ctx, [&](const core::Settings& settings) {
    return core::media::share_media_screenshot(profile_dir(ctx, args.opt_text(0)), settings,
                                               args.text(1));
  });
}

CommandResult publish_community_screenshot(CommandContext& ctx, const Args& args) {
  return with_site_settings(ctx, [&](const core::Settings& settings) {
    return core::media::publish_community_screenshot(profile_dir(ctx, args.opt_text(0)), settings,
                                                     args.text(1), args.opt_text(2));
  });
}

CommandResult publish_community_picked_image(CommandContext& ctx, const Args& args) {
  const auto picked = wait_for_file(ctx.shell, "Картинка для сообщества",
                                    {{"Изображения", {"png", "jpg", "jpeg"}}});
  // Read after the dialog: the player may sign in or out while it is open.
  return with_site_settings(ctx, [&](const core::Settings& settings) {
    return core::media::publish_community_picked_image(settings, picked, args.opt_text(0));
  });
}

CommandResult fetch_community_feed(CommandContext& ctx, const Args& args) {
  return with_site_settings(ctx, [&](const core::Settings& settings) {
    return core::media::fetch_community_feed(settings, args.opt_text(0));
  });
}

CommandResult fetch_community_post(CommandContext& ctx, const Args& args) {
  return with_site_settings(ctx, [&](const core::Settings& settings) {
    return core::media::fetch_community_post(settings, args.integer(0));
  });
}

CommandResult set_community_like(CommandContext& ctx, const Args& args) {
  return with_site_settings(ctx, [&](const core::Settings& settings) {
    return core::media::set_community_like(settings, args.integer(0), args.boolean(1));
  });
}

CommandResult add_community_comment(CommandContext& ctx, const Args& args) {
  return with_site_settings(ctx, [&](const core::Settings& settings) {
    return core::media::add_community_comment(settings, args.integer(0), args.text(1));
  });
}

CommandResult report_community_post(CommandContext& ctx, const Args& args) {
  return with_site_settings(ctx, [&](const core::Settings& settings) {
    return core::media::report_community_post(settings, args.integer(0), args.opt_text(1),
                                              args.opt_text(2));
  });
}

CommandResult launch_obs(CommandContext& ctx, const Args&) {
  return core::media::launch_obs(settings_path(ctx), core::media::current_obs_places(),
                                 core::media::default_obs_starter());
}

CommandResult pick_obs_executable(CommandContext& ctx, const Args&) {
  // Any file: OBS on Linux may be a program, a link or a Flatpak launcher script.
  const auto picked = wait_for_file(ctx.shell, "Выберите OBS Studio", {{"OBS Studio", {}}});
  return core::media::store_obs_choice(settings_path(ctx), picked);
}

}  // namespace veldoran::launcher
