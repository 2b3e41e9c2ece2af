// Per-user data protection for secrets kept on disk (the session cookie): AES-256-GCM under a
// key held by the Secret Service where its default keyring exists and is unlocked, else in a key
// file readable only by the user. The protected form is text that cannot be confused with the
// plain secret. The keyring is tried once a run and never prompts the player to create a
// keyring; once it failed or was refused, the key file serves for the rest of the run.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veldoran::platform {

// The text form of `plain` protected for the current user; nothing when no key can be had.
std::optional<std::string> protect(std::string_view plain);
// The plain text again; nothing when `text` is not a protected form or cannot be opened now.
// The key file's key is tried first. A locked keyring is asked to unlock (its prompt) once a run
// at most, and only when the key file's key does not open the text and the keyring was noted to
// keep the key. A keyring that is slow or waits for the player is waited for only briefly; its
// key, when it comes, opens the text at a later call.
std::optional<std::string> unprotect(std::string_view text);
// True when `text` has the protected form (whether or not it can be opened).
bool is_protected(std::string_view text);

// Where the key file is kept: the user's local application data + "veldoran/.protect-key";
// nothing when no such folder is known.
std::optional<std::filesystem::path> protection_key_file();

// The keyring is being asked for the protection key now (its unlock prompt may be up, waiting for
// the player): a text that `unprotect` could not open may open once that ends.
bool protection_key_awaited();

// What is left of the launcher's key in the Secret Service after `forget_service_key`.
enum class ServiceKeyLeft {
  Nothing,
  // It stays in a keyring that is locked, which was not asked to unlock.
  InLockedKeyring,
  // It stays: the keyring's unlock prompt closed without the password. The keyring answers the
  // player's cancel and a prompt window that went away alike.
  PromptClosed,
  // The keyring did not answer (or went away at its prompt); it noted keeping the key, which may
  // stay there.
  Unknown,
};

// Whether a removal may have a locked keyring ask the player to unlock it.
struct ServiceKeyUnlock {
  // The keyring may prompt once; its answer is waited for as long as the prompt stays up.
  bool allowed = false;
  // Called from another thread with true just before the prompt is asked for and with false once
  // it has gone, both before `forget_service_key` returns; may be empty.
  std::function<void(bool)> on_prompt;
};

// Takes the launcher's key out of the Secret Service, waiting for each answer of the service a
// few seconds at most. What it protected can no longer be opened: for a removal of the launcher
// with its saved login. The keyring is asked only when it runs already or the key was kept there
// (a note beside the key file says so from the first time the key was had from it): a keyring
// that never held the key is never started for this. Where the key lies in a locked keyring,
// `unlock` says whether the keyring asks the player to unlock it. The note goes only once the
// keyring answered that nothing of ours is left there: it is what a later removal needs to look
// there again.
ServiceKeyLeft forget_service_key(const ServiceKeyUnlock& unlock);

}  // namespace veldoran::platform
