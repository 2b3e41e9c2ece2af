// The account commands of the page: session check, log-in, registration, the confirmation
// e-mail, sign-in through the site, log-out and the profile. Each is a thin forward to
// core/site/account.h or core/site/site_signin.h; all run as asynchronous tasks.
#pragma once

#include "launcher/command.h"

namespace veldoran::launcher {

// The site's check answer, or {authenticated: false}.
CommandResult check_auth(CommandContext& ctx, const Args& args);
// Args: data (value) {username, password}.
CommandResult login(CommandContext& ctx, const Args& args);
// Args: data (value) {username, password, email}. The page's command "register".
CommandResult register_account(CommandContext& ctx, const Args& args);
// Args: data (value) {username}.
CommandResult resend_verification(CommandContext& ctx, const Args& args);
// Waits (up to about ten minutes) for the player to allow the launcher in on the site.
CommandResult login_via_site(CommandContext& ctx, const Args& args);
// {success: true}.
CommandResult logout(CommandContext& ctx, const Args& args);
// The site's profile, or {ok: false}.
CommandResult get_profile(CommandContext& ctx, const Args& args);

}  // namespace veldoran::launcher
