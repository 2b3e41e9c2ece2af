#include "launcher/tray.h"

#include <optional>
#include <string>

#include <spdlog/spdlog.h>

#include "launcher/app_config.h"
#include "launcher/app_state.h"
#include "launcher/embedded_assets.h"
#include "launcher/exit_cleanup.h"
#include "launcher/startup_log.h"
#include "launcher/window_focus.h"

namespace veldoran::launcher {

void build_tray(AppState& state, platform::Shell& shell) {
  platform::TrayConfig config;
  config.title = std::string(kProductName);
  config.items = {
      {"show", "Открыть"}, {"friends", "Друзья"}, {"settings", "Настройки"}, {"quit", "Выход"}};
  // One image from the start on: the badge is painted on the very pixels the icon starts with,
  // so a panel sees the same size, and the same picture at the count 0, before and after.
  const auto base_png = load_embedded_asset(kTrayBadgeBasePath);
  std::optional<platform::RgbaImage> base =
      base_png ? platform::decode_png_rgba(base_png->bytes) : std::nullopt;
  if (base) config.icon = *base;
  config.on_menu = [&state, &shell](std::string_view id) { on_tray_menu_event(state, shell, id); };
  config.on_icon_event = [&shell](platform::TrayIconEvent event) {
    on_tray_icon_event(shell, event);
  };
  // The page's "✕" says what a close will do, and a panel may come or go at any time.
  config.on_host_change = [&shell](bool present) {
    shell.emit("tray-visible", nlohmann::json{{"visible", present}});
    if (!present) restore_from_lost_tray(shell);
  };

  auto tray = platform::create_tray(std::move(config));
  if (!tray) {
    const std::string& why = tray.error();
    if (why == "menu items") {
      spdlog::warn("tray menu items failed");
      append_startup_log(state.layout.data_dir, "tray menu items failed");
    } else if (why == "menu") {
      spdlog::warn("tray menu failed error={}", why);
      append_startup_log(state.layout.data_dir, "tray menu failed: " + why);
    } else {
      spdlog::warn("tray skipped error={}", why);
      append_startup_log(state.layout.data_dir, "tray skipped: " + why);
    }
    return;
  }
  state.tray.icon = std::move(*tray);
  spdlog::info("tray ready");

  if (!base || state.tray_badge->get()) return;
  state.tray_badge->set(
      std::make_shared<core::TrayBadge>(std::move(*base), tray_badge_icon(state, shell)));
}

bool tray_icon_visible(const AppState& state) {
  return state.tray.icon && state.tray.icon->host_present();
}

core::TrayBadge::Icon tray_badge_icon(AppState& state, platform::Shell& shell) {
  core::TrayBadge::Icon icon;
  // The badge may change on any thread; the icon belongs to the main loop, where the two posts
  // keep their order.
  icon.set_tooltip = [&state, &shell](const std::string& text) {
    shell.post_to_main([&state, text] {
      if (state.tray.icon) state.tray.icon->set_tooltip(text);
    });
  };
  icon.set_image = [&state, &shell](const platform::RgbaImage& image) -> std::string {
    shell.post_to_main([&state, image] {
      if (!state.tray.icon) return;
      if (auto set = state.tray.icon->set_icon(image); !set) {
        spdlog::debug("tray set_icon error={}", set.error());
      }
    });
    return {};
  };
  return icon;
}

void on_tray_menu_event(AppState& state, platform::Shell& shell, std::string_view id) {
  if (id == "show") {
    focus_main_window(shell);
  } else if (id == "friends" || id == "settings") {
    focus_main_window(shell);
    shell.emit("tray-action", nlohmann::json{{"action", id}});
  } else if (id == "quit") {
    exit_cleanup(state, shell);
  }
}

void on_tray_icon_event(platform::Shell& shell, platform::TrayIconEvent event) {
  if (event == platform::TrayIconEvent::Activate) focus_main_window(shell);
}

}  // namespace veldoran::launcher
