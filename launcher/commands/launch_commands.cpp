#include "launcher/commands/launch_commands.h"

#include "core/media/media_tools.h"
#include "core/minecraft/install/version_prepare.h"
#include "core/minecraft/launch/launch_opts.h"
#include "core/minecraft/launch/launch_pipeline.h"
#include "core/settings/mc_root.h"
#include "core/settings/settings.h"

namespace veldoran::launcher {
namespace {

struct Loaded {
  core::Settings settings;
  std::filesystem::path mc_root;
};

// The player's record as a request to the site reads it: each of these commands sends the
// session (the game's session, the join ticket, the server's modpack), and the game folder,
// memory and name of a record that could not be read are not the player's either.
core::Result<Loaded> load(const CommandContext& ctx) {
  auto settings = core::load_settings_for_site(ctx.state.layout.settings_path);
  if (!settings) return core::fail(settings.error());
  auto mc_root = core::effective_mc_root(settings->mc_root, ctx.state.layout);
  return Loaded{std::move(*settings), std::move(mc_root)};
}

// A launch that failed, as the page learns of it: the event and the answer.
nlohmann::json launch_failed(const CommandContext& ctx, const core::CoreError& error) {
  auto answer = core::mc::error_json(error);
  core::mc::emit_to_ui(ctx.shell, "launch-error", answer);
  return answer;
}

}  // namespace

CommandResult launch_game(CommandContext& ctx, const Args& args) {
  auto loaded = load(ctx);
  if (!loaded) return launch_failed(ctx, loaded.error());
  auto& [settings, mc_root] = *loaded;
  const auto opts = core::mc::launch_opts_or_fallback(args.value(0), settings);
  core::mc::LaunchEnvironment environment;
  environment.media_tools = core::media::media_tools_step();
  auto launched =
      core::mc::launch_minecraft(opts, settings, mc_root, *ctx.state.progress_sink, environment);
  if (!launched) return launch_failed(ctx, launched.error());
  // Serialised here so that the result's key order reaches the page unchanged.
  const auto text = core::mc::launch_result_json(*launched).dump();
  ctx.shell.emit_serialized("launch-started", text);
  ctx.ordered_answer = text;
  return nlohmann::json::parse(text);
}

CommandResult prepare_version(CommandContext& ctx, const Args& args) {
  auto loaded = load(ctx);
  if (!loaded) return core::mc::error_json(loaded.error());
  const auto& [settings, mc_root] = *loaded;
  const core::mc::PrepareRequest request{args.opt_text(0), args.opt_value(1), args.opt_value(2)};
  auto prepared =
      core::mc::prepare_version(request, settings, mc_root, *ctx.state.progress_sink,
                                core::mc::default_loader_steps(), core::media::media_tools_step());
  if (!prepared) return core::mc::error_json(prepared.error());
  ctx.shell.emit_serialized("version-progress",
                            R"({"phase":"done","message":"Готово","percent":100})");
  return nlohmann::json{{"ok", true}, {"version", *prepared}};
}

CommandResult check_version_status(CommandContext& ctx, const Args& args) {
  auto loaded = load(ctx);
  if (!loaded) return core::mc::error_json(loaded.error());
  return core::mc::check_version_status(args.value(0), loaded->settings, loaded->mc_root);
}

}  // namespace veldoran::launcher
