#include "launcher/app_state.h"

namespace veldoran::launcher {

AppState::AppState(core::LauncherLayout layout_, bool notifications_enabled_)
    : layout(std::move(layout_)),
      progress_sink(std::make_shared<core::ProgressSink>()),
      launch_log_sink(std::make_shared<core::LogLineSink>()),
      launch_closed_sink(std::make_shared<core::ClosedSink>()),
      dm_notify_context(std::make_shared<Guarded<std::optional<std::string>>>()),
      notifications_enabled(std::make_shared<Guarded<bool>>(notifications_enabled_)),
      dm_unread(std::make_shared<Guarded<std::uint32_t>>(0)),
      background(std::make_shared<BackgroundThreads>()) {}

}  // namespace veldoran::launcher
