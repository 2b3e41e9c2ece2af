#!/usr/bin/env bash
# "Удалить всё" on the everyday path of a desktop that does not unlock the login keyring at login
# (automatic login, a reboot): the real gnome-keyring-daemon and gcr-prompter, every call counted
# off the bus. The player signed in with the keyring unlocked, so the key was kept there; then
# the daemon ended, and a new one read the keyring's file, which it loads locked (its items'
# attributes shown only hashed):
#   quiet      `Uninstall --quiet`: no prompt; the key stays, and so does the note that it is
#              there; standard error says where the key stays and why
#   cancelled  the window's "Удалить всё": the keyring asks once to unlock; «Отмена» there: the
#              result says the key stays because the keyring's window closed without the
#              password, the note stays
#   typed      the same with the keyring's password typed: the key and its note are gone, and the
#              result says nothing of a key
#   late       the password typed only after the prompt has been up a while: meanwhile a window
#              of ours says what the removal waits for and no result shows; then as typed. The
#              screen with both windows is saved as uninstall-keyring-waits.png in the output
#              folder.
#   gone       the window's "Удалить всё" with the keyring's daemon ended while its prompt is up:
#              the result says the keyring did not answer and the key may stay; the note stays;
#              no GLib critical or warning on standard error (nor in any other removal here)
#   page       the saved login at a launcher's start: the keyring's prompt up, the password typed,
#              and the site out of reach for the one session check that follows: the player is
#              signed in during that run all the same
#
#   keyring_loaded_locked_e2e.sh <Veldoran> <Uninstall> <veldoran-site-fake> <scenarios folder>
#     <output folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source=lib/keyring.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/keyring.sh"
e2e_enter_session 400 "$0" "$@"
e2e_arguments launcher uninstall site_fake scenarios outdir -- "$@"

e2e_work_folder launcher_pid site_pid wm_pid bus_pid monitor_pid answer_pid keyring_pid \
  removal_pid
keyring_tests_begin

home_begin loaded
e2e_private_accessibility_bus
root="$LOCALAPPDATA/Veldoran"

# Signs in with the keyring unlocked (the key kept there), then has a new daemon load it locked.
kept_then_reloaded() {
  signed_in_run "$1: unlocked keyring, sign-in" "$2"
  noted || fail "$1: the keyring's keeping the key is not noted"
  [[ "$(our_items)" == "1 0" ]] || fail "$1: the keyring does not hold the key: $(our_items)"
  reload_keyring_locked
  [[ "$(our_items)" == "0 1" ]] || fail "$1: the reloaded keyring shows $(our_items) keys"
}

login_keyring
kept_then_reloaded quiet form

# --- quiet ---------------------------------------------------------------------------------
before=$(wc -l <"$work/calls")
"$uninstall" --quiet --target="$root/Uninstall" >"$work/quiet.out" 2>"$work/quiet.err"
echo "quiet: exit $?, said: $(cat "$work/quiet.err")"
[[ ! -e "$root" && ! -e "$APPDATA/veldoran-launcher" ]] || fail "quiet: the launcher's files stayed"
(($(calls Prompt Prompt "$before") == 0)) || fail "quiet: a removal without a window prompted"
grep -qF "Ключ лаунчера остался в связке ключей: она заблокирована, а удаление без окна" \
  "$work/quiet.err" || fail "quiet: not told that the key stays"
grep -qF "«Пароли и ключи»" "$work/quiet.err" || fail "quiet: not told where the key stays"
[[ "$(our_items)" == "0 1" ]] || fail "quiet: the keyring holds $(our_items) keys"
noted || fail "quiet: the note went while the key stays"

# --- cancelled -----------------------------------------------------------------------------
reinstall cancelled
remove_in_window escape
[[ "$waiting" == "Связка ключей просит пароль, чтобы удалить ключ лаунчера…" ]] ||
  fail "cancelled: no window of ours said what the removal waits for"
[[ "$said" == *"Ключ лаунчера остался в связке ключей: её окно закрылось без пароля"* ]] ||
  fail "cancelled: the result does not say that the key stays for the closed prompt"
[[ "$(our_items)" == "0 1" ]] || fail "cancelled: the keyring holds $(our_items) keys"
noted || fail "cancelled: the note went while the key stays"

# A removal that took everything: the key and its note gone, and the result silent on them.
all_gone() {
  [[ "$said" == $'Veldoran\nУдалено всё в папке установки.'* ]] ||
    fail "$1: the removal did not take everything"
  [[ "$said" != *"связке ключей"* ]] || fail "$1: the result speaks of a key that went"
  [[ "$(our_items)" == "0 0" ]] || fail "$1: the keyring still holds $(our_items) keys"
  noted && fail "$1: the note stayed"
  [[ -e "$LOCALAPPDATA/veldoran" ]] && fail "$1: the key's folder stayed: $(ls -A "$LOCALAPPDATA/veldoran")"
}

# --- typed ---------------------------------------------------------------------------------
reinstall typed
remove_in_window password
all_gone typed

# --- late ----------------------------------------------------------------------------------
# The keyring is open now (the password was typed): the next sign-in keeps a new key there, and
# its launcher installs itself again.
kept_then_reloaded late form
waiting_shot=uninstall-keyring-waits
remove_in_window password 8
[[ "$waiting" == "Связка ключей просит пароль, чтобы удалить ключ лаунчера…" ]] ||
  fail "late: no window of ours said what the removal waits for"
all_gone late

# --- page ----------------------------------------------------------------------------------
# The saved login on a keyring loaded locked: its prompt up at the start, then the password typed
# while the site is out of reach for the one check that follows.
kept_then_reloaded page form
run_start page keyring_await_unlock.js
if await_prompt 300; then
  kill -USR1 "$site_pid"
  type_password "$prompt_up"
  e2e_final_report
  e2e_expect '"nick":"player"' "page: not signed in after the unlock"
else
  fail "page: no prompt to unlock the keyring"
fi
run_end
grep -q "session check broken" "$work_root/site-err" ||
  fail "page: the site was never out of reach for a check"

# --- gone ----------------------------------------------------------------------------------
# The page's launcher installed itself and kept its key; the daemon ends with the removal's
# prompt up. The keyring gave no answer: the key may stay, and its note does.
reload_keyring_locked
remove_in_window gone
[[ "$said" == *"Связка ключей не ответила: ключ лаунчера мог остаться в ней."* ]] ||
  fail "gone: the result does not say that the key may stay"
noted || fail "gone: the note went while the key stays"
home_end

e2e_exit_if_failed
echo "PASS"
