#include "launcher/commands/media_commands.h"

#include "core/media/media_mode.h"
#include "core/media/media_tools.h"
#include "core/minecraft/install/modpack_spec.h"
#include "core/settings/settings.h"

namespace veldoran::launcher {
namespace {

// A read's error rejects the call with its text.
CommandResult answer_or_reject(core::Result<nlohmann::json> result) {
  if (!result) return reject_text(result.error().display());
  return std::move(*result);
}

const std::filesystem::path& settings_path(const CommandContext& ctx) {
  return ctx.state.layout.settings_path;
}

}  // namespace

CommandResult fetch_media_mode_status(CommandContext& ctx, const Args&) {
  return answer_or_reject(core::media::fetch_media_mode_status(settings_path(ctx)));
}

CommandResult fetch_media_mode_tools(CommandContext& ctx, const Args&) {
  return answer_or_reject(
      core::media::media_mode_tools_manifest(core::load_settings(settings_path(ctx))));
}

CommandResult fetch_media_mode_guides(CommandContext& ctx, const Args&) {
  return answer_or_reject(core::media::media_mode_guides(core::load_settings(settings_path(ctx))));
}

CommandResult set_media_mode_enabled(CommandContext& ctx, const Args& args) {
  return answer_or_reject(core::media::set_media_mode_enabled(settings_path(ctx), args.boolean(0)));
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
