#include "launcher/commands/account_commands.h"

#include <optional>
#include <string>

#include <spdlog/spdlog.h>

#include "core/site/account.h"
#include "core/site/site_signin.h"
#include "launcher/commands/core_answer.h"
#include "platform/open.h"

namespace veldoran::launcher {

CommandResult check_auth(CommandContext& ctx, const Args&) {
  return answer(core::check_auth(settings_path(ctx)));
}

CommandResult login(CommandContext& ctx, const Args& args) {
  return answer(core::login(settings_path(ctx), args.value(0)));
}

CommandResult register_account(CommandContext& ctx, const Args& args) {
  return answer(core::register_account(settings_path(ctx), args.value(0)));
}

CommandResult resend_verification(CommandContext& ctx, const Args& args) {
  return answer(core::resend_verification(settings_path(ctx), args.value(0)));
}

CommandResult login_via_site(CommandContext& ctx, const Args&) {
  core::SiteSigninEnv env;
  env.open_browser = [](const std::string& url) -> std::optional<std::string> {
    auto opened = platform::open_with_default_handler(url);
    if (opened) return std::nullopt;
    spdlog::warn("could not open the sign-in page in the browser error={}", opened.error());
    return opened.error();
  };
  return answer(core::login_via_site(settings_path(ctx), env));
}

CommandResult logout(CommandContext& ctx, const Args&) {
  return answer(core::logout(settings_path(ctx)));
}

CommandResult get_profile(CommandContext& ctx, const Args&) {
  return answer(core::get_profile(settings_path(ctx)));
}

}  // namespace veldoran::launcher
