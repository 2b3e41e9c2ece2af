#include "launcher/commands/notification_commands.h"

#include <thread>

#include <spdlog/spdlog.h>

#include "core/common/utilities.h"
#include "core/settings/settings.h"
#include "core/social/friends_alerts.h"
#include "core/social/notification_dispatch.h"
#include "launcher/steam_toast.h"

namespace veldoran::launcher {
CommandResult show_dm_notification(CommandContext& ctx, const Args& args) {
  return ctx.state.notifier->dispatch(args.value(0));
}

CommandResult sync_tray_badge(CommandContext& ctx, const Args& args) {
  const std::uint32_t count = core::badge_count_of(args.value(0));
  ctx.state.dm_unread->set(count);
  update_tray_badge(ctx.state, count);
  return nlohmann::json{{"ok", true}, {"count", count}};
}

CommandResult set_friend_dm_notify_context(CommandContext& ctx, const Args& args) {
  const core::DmNotifyContext context = core::dm_notify_context_of(args.value(0));
  ctx.state.dm_notify_context->set(context.peer);
  return nlohmann::json{{"ok", true}, {"focused", context.focused}};
}

CommandResult test_desktop_notification(CommandContext& ctx, const Args&) {
  std::thread([notifier = ctx.state.notifier] {
    core::show_notification_batch(*notifier, core::sample_notifications());
  }).detach();
  return nlohmann::json{{"ok", true}, {"mode", "native-win32"}, {"staggered", true}};
}

CommandResult enable_notifications(CommandContext& ctx, const Args&) {
  ctx.state.notifications_enabled->set(true);
  auto saved = core::update_settings(ctx.state.layout.settings_path, [](core::Settings& s) {
    s.notifications_enabled = true;
    s.notifications_prompt_done = true;
    return true;
  });
  if (!saved) return reject_text(saved.error().display());
  const std::string name = core::trim_ascii(saved->username).empty() ? "Veldoran" : saved->username;
  const nlohmann::json answer = ctx.state.notifier->dispatch(
      nlohmann::json{{"username", name}, {"preview", "Уведомления включены"}, {"kind", "dm"}});
  const auto ok = answer.find("ok");
  const bool test_ok = ok != answer.end() && ok->is_boolean() && ok->get<bool>();
  return nlohmann::json{{"ok", true}, {"mode", "inapp"}, {"testOk", test_ok}};
}

CommandResult disable_notifications(CommandContext& ctx, const Args&) {
  ctx.state.notifications_enabled->set(false);
  auto saved = core::update_settings(ctx.state.layout.settings_path, [](core::Settings& s) {
    s.notifications_enabled = false;
    return true;
  });
  if (!saved) return reject_text(saved.error().display());
  return nlohmann::json{{"ok", true}};
}

CommandResult steam_toast_clicked(CommandContext& ctx, const Args&) {
  if (ctx.window.empty()) return reject_text("window not found: the call has no window");
  ctx.shell.post_to_main(
      [&state = ctx.state, &shell = ctx.shell, record = ctx.state.steam_toast->get()] {
        on_steam_toast_clicked(state, shell, record);
      });
  return nlohmann::json{{"ok", true}};
}

CommandResult steam_toast_action(CommandContext& ctx, const Args& args) {
  ctx.shell.post_to_main([&state = ctx.state, &shell = ctx.shell, id = args.text(0)] {
    on_steam_toast_action(state, shell, id);
  });
  return nlohmann::json{{"ok", true}};
}

}  // namespace veldoran::launcher
