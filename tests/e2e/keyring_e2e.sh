#!/usr/bin/env bash
# Signing in beside a real desktop keyring: each home has a session bus of its own that starts
# gnome-keyring-daemon on demand through the system's activation file, as a desktop's bus does;
# the keyring's prompts are shown by gcr-prompter on this Xvfb (under openbox) and answered
# Cancel with Escape, as a player would. Every call to the keyring is counted off the bus
# (dbus-monitor). Three homes:
#   a) no keyring at all: the launcher never asks for one to be created;
#   b) a login keyring, locked: signing in never prompts, the key file serves;
#   c) an unlocked login keyring: the key is kept there; then it is locked, and the saved login
#      asks to unlock it once a run; after Cancel the player is signed out, the stored login stays
#      in the file as it was until the player signs in again, and the key file serves from then.
# The player signs in through the real form against the site fake and stays signed in across a
# restart on every home.
#
#   keyring_e2e.sh <Veldoran program> <veldoran-site-fake program> <scenarios folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source=lib/keyring.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/keyring.sh"
e2e_enter_session 280 "$0" "$@"
e2e_arguments launcher site_fake scenarios -- "$@"

e2e_work_folder launcher_pid site_pid wm_pid bus_pid monitor_pid answer_pid keyring_pid
keyring_tests_begin

# a) No keyring: the key file serves, without a prompt or a store.
home_begin no-keyring
answer_start
signed_in_run "no keyring, sign-in" form
((looks >= 1)) || fail "no keyring: the keyring was never reached"
((prompts == 0 && stores == 0)) || fail "no keyring: the keyring was asked to keep the key"
key_file || fail "no keyring: no key file"
noted && fail "no keyring: noted as kept in a keyring"
signed_in_run "no keyring, restart" main

# b) A locked login keyring: signing in does not prompt; the key file serves.
home_begin locked
login_keyring locked
answer_start
signed_in_run "locked keyring, sign-in" form
((looks >= 1)) || fail "locked keyring: the keyring was never reached"
((prompts == 0 && unlocks == 0 && stores == 0)) || fail "locked keyring: it was asked to unlock"
key_file || fail "locked keyring: no key file"
signed_in_run "locked keyring, restart" main
((prompts == 0)) || fail "locked keyring, restart: a prompt for a login the key file opens"

# c) An unlocked login keyring keeps the key, as on a desktop.
home_begin unlocked
login_keyring
answer_start
signed_in_run "unlocked keyring, sign-in" form
((stores == 1)) || fail "unlocked keyring: the key was not kept there"
noted || fail "unlocked keyring: the keyring's keeping the key is not noted"
key_file && fail "unlocked keyring: a key file beside the keyring's key"
signed_in_run "unlocked keyring, restart" main
((prompts == 0 && stores == 0)) || fail "unlocked keyring, restart: prompted or stored again"

# ... then locked: the saved login asks to unlock it, once; the window works meanwhile.
answer_stop
lock_login_keyring
cookie_before="$(stored_cookie)"
run_start "relocked keyring" keyring_first_screen.js
prompt_up=""
for _ in $(seq 1 100); do
  prompt_up="$(prompt_windows | head -1)"
  [[ -n "$prompt_up" ]] && break
  sleep 0.1
done
[[ -n "$prompt_up" ]] || fail "relocked keyring: no prompt to unlock it for the saved login"
[[ "$first" == form ]] || fail "relocked keyring: the first screen was $first, not the form"
# The page reached its form while the prompt was up: the window was not held by it.
prompt_windows | grep -qx "$prompt_up" || fail "relocked keyring: the prompt had gone before the form"
answer_start
# Time for a prompt to come back, and for the page's loads and saves after the Cancel.
sleep 4
kill -0 "$launcher_pid" 2>/dev/null || fail "relocked keyring: the launcher ended"
[[ "$(stored_cookie)" == "$cookie_before" ]] ||
  fail "relocked keyring: the stored login was changed while it could not be opened"
run_end
((prompts == 1 && unlocks == 1)) || fail "relocked keyring: $unlocks unlock requests, $prompts prompts"

signed_in_run "relocked keyring, signed in again" form
key_file || fail "relocked keyring: the new login was not sealed under the key file"
signed_in_run "relocked keyring, restart" main
((prompts == 0 && unlocks == 0)) || fail "relocked keyring, restart: asked to unlock again"
home_end

e2e_exit_if_failed
echo "PASS"
