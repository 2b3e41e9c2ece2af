#include "launcher/app_state.h"

#include "core/media/media_profile.h"
#include "launcher/exit_cleanup.h"

namespace veldoran::launcher {

AppState::AppState(core::LauncherLayout layout_, bool notifications_enabled_)
    : layout(std::move(layout_)),
      progress_sink(std::make_shared<core::ProgressSink>()),
      launch_log_sink(std::make_shared<core::LogLineSink>()),
      launch_closed_sink(std::make_shared<core::ClosedSink>()),
      dm_notify_context(std::make_shared<Guarded<std::optional<std::string>>>()),
      notifications_enabled(std::make_shared<Guarded<bool>>(notifications_enabled_)),
      dm_unread(std::make_shared<Guarded<std::uint32_t>>(0)),
      tray_badge(std::make_shared<Guarded<std::shared_ptr<core::TrayBadge>>>()),
      steam_toast(std::make_shared<Guarded<std::optional<nlohmann::json>>>()),
      media_move(std::make_shared<core::media::EarlierMediaMove>()),
      background(std::make_shared<BackgroundThreads>()) {
  core::NotificationDispatcher::Hooks hooks;
  hooks.notifications_enabled = [cell = notifications_enabled] { return cell->get(); };
  hooks.dm_context = [cell = dm_notify_context] { return cell->get(); };
  hooks.quitting = [] { return is_quitting(); };
  notifier = std::make_shared<core::NotificationDispatcher>(std::move(hooks));
}

void update_tray_badge(const AppState& state, std::uint32_t count) {
  if (auto badge = state.tray_badge->get()) badge->update(count);
}

}  // namespace veldoran::launcher
