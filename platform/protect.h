// Per-user data protection for secrets kept on disk (the session cookie): AES-256-GCM under a
// key held by the Secret Service when one answers, else in a key file readable only by the
// user. The protected form is text that cannot be confused with the plain secret.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veldoran::platform {

// The text form of `plain` protected for the current user; nothing when no key can be had.
std::optional<std::string> protect(std::string_view plain);
// The plain text again; nothing when `text` is not a protected form or cannot be opened now.
// A Secret Service that is slow or locked is waited for only briefly, yet asked on: its key
// may open the text at a later call.
std::optional<std::string> unprotect(std::string_view text);
// True when `text` has the protected form (whether or not it can be opened).
bool is_protected(std::string_view text);

}  // namespace veldoran::platform
