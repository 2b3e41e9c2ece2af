#include "launcher/commands/friends_commands.h"

#include "core/social/activity_ping.h"
#include "core/social/friends_api.h"

namespace veldoran::launcher {
namespace {

CommandResult answer_of(core::Result<nlohmann::json> result) {
  if (!result) return reject_text(result.error().display());
  return std::move(*result);
}

const std::filesystem::path& settings_of(const CommandContext& ctx) {
  return ctx.state.layout.settings_path;
}

}  // namespace

CommandResult fetch_friends(CommandContext& ctx, const Args&) {
  return answer_of(core::fetch_friends(settings_of(ctx)));
}

CommandResult search_friends(CommandContext& ctx, const Args& args) {
  return answer_of(core::search_friends(settings_of(ctx), args.text(0)));
}

CommandResult friends_request(CommandContext& ctx, const Args& args) {
  return answer_of(core::friends_request(settings_of(ctx), args.text(0)));
}

CommandResult friends_accept(CommandContext& ctx, const Args& args) {
  return answer_of(core::friends_accept(settings_of(ctx), args.value(0)));
}

CommandResult friends_decline(CommandContext& ctx, const Args& args) {
  return answer_of(core::friends_decline(settings_of(ctx), args.value(0)));
}

CommandResult friends_remove(CommandContext& ctx, const Args& args) {
  return answer_of(core::friends_remove(settings_of(ctx), args.text(0)));
}

CommandResult fetch_friend_messages(CommandContext& ctx, const Args&) {
  return answer_of(core::fetch_friend_messages(settings_of(ctx)));
}

CommandResult fetch_friend_thread(CommandContext& ctx, const Args& args) {
  return answer_of(core::fetch_friend_thread(settings_of(ctx), args.text(0)));
}

CommandResult mark_friend_thread_read(CommandContext& ctx, const Args& args) {
  return answer_of(core::mark_friend_thread_read(settings_of(ctx), args.text(0)));
}

CommandResult mark_friend_messages_delivered(CommandContext& ctx, const Args&) {
  return answer_of(core::mark_friend_messages_delivered(settings_of(ctx)));
}

CommandResult send_friend_typing(CommandContext& ctx, const Args& args) {
  return answer_of(core::send_friend_typing(settings_of(ctx), args.value(0)));
}

CommandResult send_friend_message(CommandContext& ctx, const Args& args) {
  return answer_of(core::send_friend_message(settings_of(ctx), args.value(0)));
}

CommandResult report_launcher_active(CommandContext& ctx, const Args& args) {
  const bool focused = args.opt_bool(0).value_or(true);
  auto sent = core::ping_launcher_active(settings_of(ctx), focused);
  if (!sent) return reject_text(sent.error().display());
  return nlohmann::json{{"ok", true}, {"focused", focused}};
}

}  // namespace veldoran::launcher
