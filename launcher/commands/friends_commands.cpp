#include "launcher/commands/friends_commands.h"

#include "core/social/activity_ping.h"
#include "core/social/friends_api.h"
#include "launcher/commands/core_answer.h"

namespace veldoran::launcher {
namespace {

const std::filesystem::path& settings_of(const CommandContext& ctx) {
  return ctx.state.layout.settings_path;
}

}  // namespace

CommandResult fetch_friends(CommandContext& ctx, const Args&) {
  return answer(core::fetch_friends(settings_of(ctx)));
}

CommandResult search_friends(CommandContext& ctx, const Args& args) {
  return answer(core::search_friends(settings_of(ctx), args.text(0)));
}

CommandResult friends_request(CommandContext& ctx, const Args& args) {
  return answer(core::friends_request(settings_of(ctx), args.text(0)));
}

CommandResult friends_accept(CommandContext& ctx, const Args& args) {
  return answer(core::friends_accept(settings_of(ctx), args.value(0)));
}

CommandResult friends_decline(CommandContext& ctx, const Args& args) {
  return answer(core::friends_decline(settings_of(ctx), args.value(0)));
}

CommandResult friends_remove(CommandContext& ctx, const Args& args) {
  return answer(core::friends_remove(settings_of(ctx), args.text(0)));
}

CommandResult fetch_friend_messages(CommandContext& ctx, const Args&) {
  return answer(core::fetch_friend_messages(settings_of(ctx)));
}

CommandResult fetch_friend_thread(CommandContext& ctx, const Args& args) {
  return answer(core::fetch_friend_thread(settings_of(ctx), args.text(0)));
}

CommandResult mark_friend_thread_read(CommandContext& ctx, const Args& args) {
  return answer(core::mark_friend_thread_read(settings_of(ctx), args.text(0)));
}

CommandResult mark_friend_messages_delivered(CommandContext& ctx, const Args&) {
  return answer(core::mark_friend_messages_delivered(settings_of(ctx)));
}

CommandResult send_friend_typing(CommandContext& ctx, const Args& args) {
  return answer(core::send_friend_typing(settings_of(ctx), args.value(0)));
}

CommandResult send_friend_message(CommandContext& ctx, const Args& args) {
  return answer(core::send_friend_message(settings_of(ctx), args.value(0)));
}

CommandResult report_launcher_active(CommandContext& ctx, const Args& args) {
  const bool focused = args.opt_bool(0).value_or(true);
  auto sent = core::ping_launcher_active(settings_of(ctx), focused);
  if (!sent) return reject_text(player_error(sent.error()).display());
  return nlohmann::json{{"ok", true}, {"focused", focused}};
}

}  // namespace veldoran::launcher
