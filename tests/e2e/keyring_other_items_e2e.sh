#!/usr/bin/env bash
# Another program's items of the launcher's purpose in the player's login keyring, stored before
# the launcher first signs in (the real gnome-keyring-daemon and gcr-prompter, every call counted
# off the bus): one without a schema's name at all, as a program that speaks the Secret Service
# without libsecret's schemas stores it, and one with a schema of its own. Each secret reads as a
# key. The launcher keeps a key of its own beside them, and «Удалить всё» takes only that:
#   unlocked        the sign-in keeps the launcher's own key, which the next start opens the login
#                   with; `Uninstall --quiet`, and the window's «Удалить всё» after a new sign-in,
#                   take it and leave the other items with their secrets. gnome-keyring shows an
#                   item stored without a schema's name with a generic one once it has read its
#                   file again (after the launcher's own write): the other program stores it
#                   again before each removal, so that the removal meets it without one.
#   loaded locked   the keyring loaded locked by a new daemon (every item's attributes shown only
#                   hashed): the saved login at a start, the password typed into the prompt, signs
#                   the player in with the launcher's own key; `--quiet` takes nothing and says
#                   that the key stays; the window's «Удалить всё» with the password typed takes
#                   the launcher's key alone
#   gone            the keyring's daemon ends while a launcher's unlock prompt is up: the launcher
#                   goes on
#   closed          the removal's prompt window goes without an answer (its prompter ends): the
#                   result says that the keyring's window closed without the password, not that
#                   the player pressed anything; the key and its note stay, the daemon stays up
# No program's standard error holds a GLib critical or warning.
#
#   keyring_other_items_e2e.sh <Veldoran> <Uninstall> <veldoran-site-fake> <scenarios folder>
#     <output folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source=lib/keyring.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/keyring.sh"
e2e_enter_session 480 "$0" "$@"
e2e_arguments launcher uninstall site_fake scenarios outdir -- "$@"

e2e_work_folder launcher_pid site_pid wm_pid bus_pid monitor_pid answer_pid keyring_pid \
  removal_pid
keyring_tests_begin

home_begin other
e2e_private_accessibility_bus
root="$LOCALAPPDATA/Veldoran"
tab=$'\t'
unnamed_secret=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
named_secret=fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210

# The launcher's keys the keyring shows (unlocked, with its schema's name).
launcher_keys() { purpose_items | grep -c "^unlocked${tab}net.veldoran.Launcher.Key${tab}"; }
# How many items of the purpose the keyring shows locked and unlocked: "<locked> <unlocked>".
shown_locked() {
  local items
  items="$(purpose_items | cut -f1)"
  echo "$(grep -cx locked <<<"$items") $(grep -cx unlocked <<<"$items")"
}
# The other program stores its item without a schema's name (again), and the keyring shows it so.
store_unnamed() {
  local items
  other_item_store unnamed "$unnamed_secret" || fail "$1: the item without a schema's name not stored"
  items="$(purpose_items)"
  grep -qx "unlocked${tab}-${tab}unnamed${tab}$unnamed_secret" <<<"$items" ||
    fail "$1: the keyring shows the item without a schema's name as: $(grep unnamed <<<"$items")"
}
# Fails the case $1 unless both other items are there, unlocked, with their secrets. The keyring
# may show the item stored without a schema's name with the generic one by now.
others_kept() {
  local items
  items="$(purpose_items)"
  grep -qxE "unlocked${tab}(-|org.freedesktop.Secret.Generic)${tab}unnamed${tab}$unnamed_secret" \
    <<<"$items" || fail "$1: the other program's item without a schema's name is not there whole"
  grep -qx "unlocked${tab}org.example.Other${tab}named${tab}$named_secret" <<<"$items" ||
    fail "$1: the other program's item with a schema of its own is not there whole"
}
# A removal in the window ($said its result) that took everything of the launcher's, its key and
# the note included, left the other program's items, and says nothing of the keyring.
only_ours_gone() {
  [[ "$said" == $'Veldoran\nУдалено всё в папке установки.'* ]] ||
    fail "$1: the removal did not take everything"
  [[ "$said" != *"связке ключей"* ]] || fail "$1: the result speaks of the keyring"
  (($(launcher_keys) == 0)) || fail "$1: the launcher's key stayed"
  others_kept "$1"
  noted && fail "$1: the note stayed"
}
# `Uninstall --quiet`, its standard error in $quiet_said; no prompt, no GLib complaint.
quiet_removal() {
  local before
  before=$(wc -l <"$work/calls")
  "$uninstall" --quiet --target="$root/Uninstall" >"$work/quiet.out" 2>"$work/quiet.err"
  echo "$1: exit $?, said: $(cat "$work/quiet.err")"
  quiet_said="$(cat "$work/quiet.err")"
  [[ ! -e "$root" && ! -e "$APPDATA/veldoran-launcher" ]] || fail "$1: the launcher's files stayed"
  (($(calls Prompt Prompt "$before") == 0)) || fail "$1: a removal without a window prompted"
  no_glib_complaints "$1" "$work/quiet.err"
}

login_keyring
other_item_store named "$named_secret" org.example.Other || fail "the named item not stored"
store_unnamed "before the sign-in"

# --- unlocked ------------------------------------------------------------------------------
signed_in_run "unlocked: sign-in" form
((stores == 1)) || fail "unlocked: the launcher asked to keep its key $stores times"
(($(launcher_keys) == 1)) || fail "unlocked: the launcher kept no key of its own"
noted || fail "unlocked: the keyring's keeping the key is not noted"
key_file && fail "unlocked: the login was sealed under the key file"
no_glib_complaints "unlocked: launcher" "$work/err"
signed_in_run "unlocked: restart" main
((stores == 0)) || fail "unlocked, restart: the launcher kept another key"
no_glib_complaints "unlocked, restart: launcher" "$work/err"
store_unnamed "unlocked: --quiet"
quiet_removal "unlocked: --quiet"
[[ -z "$quiet_said" ]] || fail "unlocked: --quiet said something of the key"
(($(launcher_keys) == 0)) || fail "unlocked: --quiet left the launcher's key"
others_kept "unlocked: --quiet"
noted && fail "unlocked: --quiet left the note"

signed_in_run "unlocked window: sign-in" form
(($(launcher_keys) == 1)) || fail "unlocked window: the launcher kept no key of its own"
store_unnamed "unlocked window"
remove_in_window none
only_ours_gone "unlocked window"

# --- loaded locked -------------------------------------------------------------------------
# Each part begins with the other program's items as it stored them.
store_unnamed "loaded locked"
others_kept "loaded locked"
signed_in_run "loaded locked: sign-in" form
(($(launcher_keys) == 1)) || fail "loaded locked: the launcher kept no key of its own"
reload_keyring_locked
[[ "$(shown_locked)" == "3 0" ]] || fail "loaded locked: the reloaded keyring shows $(shown_locked)"
run_start "loaded locked: saved login" keyring_await_unlock.js
if await_prompt 300; then
  type_password "$prompt_up"
  e2e_final_report
  e2e_expect '"nick":"player"' "loaded locked: not signed in after the unlock"
else
  fail "loaded locked: no prompt to unlock the keyring"
fi
run_end
((stores == 0)) || fail "loaded locked: the launcher kept another key"
no_glib_complaints "loaded locked: launcher" "$work/err"
(($(launcher_keys) == 1)) || fail "loaded locked: the keyring holds $(launcher_keys) keys of ours"
others_kept "loaded locked: saved login"

# --- gone ----------------------------------------------------------------------------------
reload_keyring_locked
run_start "gone: saved login" keyring_await_unlock.js
if await_prompt 300; then
  kill "$keyring_pid"
  wait "$keyring_pid" 2>/dev/null
  keyring_pid=""
  sleep 3
  kill -0 "$launcher_pid" 2>/dev/null || fail "gone: the launcher ended with the keyring"
else
  fail "gone: no prompt to unlock the keyring"
fi
run_end
no_glib_complaints "gone: launcher" "$work/err"

# --- loaded locked, removals ---------------------------------------------------------------
reload_keyring_locked
quiet_removal "loaded locked: --quiet"
[[ "$quiet_said" == *"Ключ лаунчера остался в связке ключей: она заблокирована"* ]] ||
  fail "loaded locked: --quiet did not say that the key stays"
[[ "$(shown_locked)" == "3 0" ]] || fail "loaded locked: --quiet left $(shown_locked)"
noted || fail "loaded locked: --quiet took the note while the key stays"

reinstall "loaded locked window"
remove_in_window password
only_ours_gone "loaded locked window"

# --- closed --------------------------------------------------------------------------------
store_unnamed "closed"
others_kept "closed"
signed_in_run "closed: sign-in" form
reload_keyring_locked
daemon_before="$keyring_pid"
remove_in_window closed
[[ "$said" == *"Ключ лаунчера остался в связке ключей: её окно закрылось без пароля"* ]] ||
  fail "closed: the result does not say that the keyring's window closed without the password"
[[ "$said" != *"нажали"* ]] || fail "closed: the result says that the player pressed something"
noted || fail "closed: the note went while the key stays"
[[ "$(shown_locked)" == "3 0" ]] || fail "closed: the keyring shows $(shown_locked)"
[[ "$keyring_pid" == "$daemon_before" ]] && kill -0 "$keyring_pid" 2>/dev/null ||
  fail "closed: the keyring's daemon ended: $(tail -3 "$work/keyring-out")"
home_end

e2e_exit_if_failed
echo "PASS"
