#!/usr/bin/env bash
# "Удалить всё" while the launcher's key lies in a locked desktop keyring (the real
# gnome-keyring-daemon and gcr-prompter; every call counted off the bus). The player signed in
# with the keyring unlocked, so the key was kept there; then the keyring was locked:
#   quiet      `Uninstall --quiet`: no prompt; the key stays, and so does the note that it is
#              there (a later removal looks again); standard error says where it stays
#   cancelled  the window's "Удалить всё": the keyring asks once to unlock; «Отмена» there: the
#              result window says that the keyring's window closed without the password (the
#              keyring answers a cancel and a window gone alike) and where the key stays; the
#              note stays
#   typed      the same with the keyring's password typed into the prompt: the key is gone, with
#              its note, and the result says nothing of it
# Each removal starts from a launcher run in the home (which installs itself into the install
# folder, as from build/) and is given that folder with --target, as the README shows. The result
# window that says where the key stays is saved as uninstall-key-stays.png in the output folder.
#
#   keyring_removal_e2e.sh <Veldoran> <Uninstall> <veldoran-site-fake> <scenarios folder>
#     <output folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source=lib/keyring.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/keyring.sh"
e2e_enter_session 300 "$0" "$@"
e2e_arguments launcher uninstall site_fake scenarios outdir -- "$@"

e2e_work_folder launcher_pid site_pid wm_pid bus_pid monitor_pid answer_pid keyring_pid \
  removal_pid
keyring_tests_begin

# The removal's windows are read as a screen reader reads them.
home_begin removal
e2e_private_accessibility_bus
login_keyring
signed_in_run "unlocked keyring, sign-in" form
noted || fail "the keyring's keeping the key is not noted"
[[ "$(our_items)" == "1 0" ]] || fail "the keyring does not hold the key: $(our_items)"
lock_login_keyring
root="$LOCALAPPDATA/Veldoran"
key_stays_shot=uninstall-key-stays
quiet_text="Ключ лаунчера остался в связке ключей: она заблокирована, а удаление без окна не \
спрашивает пароль от неё."
cancel_text="Ключ лаунчера остался в связке ключей: её окно закрылось без пароля"

# --- quiet ---------------------------------------------------------------------------------
before=$(wc -l <"$work/calls")
"$uninstall" --quiet --target="$root/Uninstall" >"$work/quiet.out" 2>"$work/quiet.err"
echo "quiet: exit $?, said: $(cat "$work/quiet.err")"
[[ ! -e "$root" && ! -e "$APPDATA/veldoran-launcher" ]] || fail "quiet: the launcher's files stayed"
(($(calls Prompt Prompt "$before") == 0)) || fail "quiet: a removal without a window prompted"
grep -qF "$quiet_text" "$work/quiet.err" || fail "quiet: not told that the key stays"
[[ "$(our_items)" == "0 1" ]] || fail "quiet: the keyring holds $(our_items) keys"
noted || fail "quiet: the note went while the key stays"

# --- cancelled -----------------------------------------------------------------------------
reinstall cancelled
remove_in_window escape
[[ "$said" == *"$cancel_text"* ]] || fail "cancelled: the result does not say that the key stays"
[[ "$(our_items)" == "0 1" ]] || fail "cancelled: the keyring holds $(our_items) keys"
noted || fail "cancelled: the note went while the key stays"

# --- typed ---------------------------------------------------------------------------------
reinstall typed
lock_login_keyring
remove_in_window password
[[ "$said" == $'Veldoran\nУдалено всё в папке установки.'* ]] ||
  fail "typed: the removal did not take everything"
[[ "$said" != *"связке ключей"* ]] || fail "typed: the result speaks of a key that went"
[[ "$(our_items)" == "0 0" ]] || fail "typed: the keyring still holds $(our_items) keys"
noted && fail "typed: the note stayed"
[[ -e "$LOCALAPPDATA/veldoran" ]] && fail "typed: the key's folder stayed: $(ls -A "$LOCALAPPDATA/veldoran")"
home_end

e2e_exit_if_failed
echo "PASS"
