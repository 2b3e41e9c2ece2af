#include "launcher/commands/window_commands.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <spdlog/spdlog.h>

#include "core/common/version.h"
#include "core/update/uninstall_start.h"
#include "launcher/tray.h"
#include "launcher/window_focus.h"
#include "platform/open.h"
#include "platform/running_program.h"

namespace veldoran::launcher {
namespace {

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

bool is_web_address(std::string_view text) {
  std::string_view rest;
  if (starts_with_no_case(text, "https://")) {
    rest = text.substr(8);
  } else if (starts_with_no_case(text, "http://")) {
    rest = text.substr(7);
  } else {
    return false;
  }
  if (rest.empty() || rest.front() == '/') return false;
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f || c == ' ';
  });
}

CommandResult get_app_version(CommandContext&, const Args&) {
  return nlohmann::json(std::string(core::kLauncherVersion));
}

CommandResult notify_ui_ready(CommandContext& ctx, const Args&) {
  spdlog::info("page ready");
  std::optional<std::filesystem::path> home;
  if (const char* text = std::getenv("HOME"); text && *text) home = text;
  const auto uninstaller = core::uninstaller_place(ctx.state.layout.install_root,
                                                   platform::running_program_path(), home);
  // Later changes reach the page as "tray-visible" events.
  return nlohmann::json{{"ok", true},
                        {"trayVisible", tray_icon_visible(ctx.state)},
                        {"uninstaller", uninstaller ? nlohmann::json(*uninstaller) : nullptr}};
}

CommandResult get_tray_visible(CommandContext& ctx, const Args&) {
  return nlohmann::json{{"ok", true}, {"trayVisible", tray_icon_visible(ctx.state)}};
}

CommandResult minimize(CommandContext& ctx, const Args&) {
  auto done = ctx.shell.minimize_window(ctx.window);
  if (!done) return reject_text(done.error());
  return nlohmann::json(nullptr);
}

CommandResult close(CommandContext& ctx, const Args&) {
  auto done = close_to_tray(ctx.state, ctx.shell, ctx.window);
  if (!done) return reject_text(done.error());
  return nlohmann::json(nullptr);
}

CommandResult open_external(CommandContext&, const Args& args) {
  const std::string& url = args.text(0);
  // Only web addresses go to the default handler: a page must not be able to start a local
  // program or open a file through this command.
  if (!is_web_address(url)) {
    spdlog::warn("open_external refused a non-web address");
    return nlohmann::json{{"ok", false}, {"error", "Открываются только ссылки http и https"}};
  }
  auto opened = platform::open_with_default_handler(url);
  if (!opened) {
    spdlog::warn("open_external failed error={}", opened.error());
    return nlohmann::json{{"ok", false}, {"error", opened.error()}};
  }
  return nlohmann::json{{"ok", true}};
}

}  // namespace veldoran::launcher
