#!/usr/bin/env bash
# The saved login and a locked desktop keyring, answered as a player answers: a login saved with
# the keyring unlocked (its key kept there), then the keyring locked. Against the real
# gnome-keyring-daemon and gcr-prompter, every call counted off the bus:
#   a) typed: at each start the keyring asks to unlock; the test types the keyring's password
#      into the prompt, ten times in a row with every core kept busy. Each time the player is
#      signed in during that run (the page never submits its form) and again after a restart,
#      the keyring never asked to keep a key (no CreateItem) and asked for its one (GetSecret).
#   b) second starts: with launcher A up, one second start while A's prompt is up, then the
#      prompt answered «Отмена», then three more (`veldoran://open?...` links, as a browser or
#      the menu entry starts them). Each ends within 10 s and shows no prompt of its own; A gets
#      every link; the keyring daemon is the same process before and after.
#   c) A ends by a signal while its prompt is up: the daemon stays up, and the prompt left behind
#      can still be answered.
#
#   keyring_unlock_e2e.sh <Veldoran program> <veldoran-site-fake program> <scenarios folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source=lib/keyring.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/keyring.sh"
e2e_enter_session 900 "$0" "$@"
e2e_arguments launcher site_fake scenarios -- "$@"

e2e_work_folder launcher_pid site_pid wm_pid bus_pid monitor_pid answer_pid keyring_pid
keyring_tests_begin

# The player's login, saved while the login keyring was unlocked: its key is kept there.
home_begin typed
login_keyring
signed_in_run "unlocked keyring, sign-in" form
((stores == 1)) || fail "the key was not kept in the keyring ($stores stores)"
noted || fail "the keyring's keeping the key is not noted"
[[ "$(our_items)" == "1 0" ]] || fail "the keyring does not hold one unlocked key: $(our_items)"

# a) Ten starts on a relocked keyring, the password typed into each prompt, under load.
busy_start
for round in $(seq 1 10); do
  lock_login_keyring
  run_start "typed $round" keyring_await_unlock.js
  if ! await_prompt 300; then
    fail "typed $round: no prompt to unlock the keyring"
    run_end
    continue
  fi
  type_password "$prompt_up"
  e2e_final_report
  e2e_expect '"nick":"player"' "typed $round: not signed in after the unlock"
  gets=$(calls Item GetSecret "$calls_before")
  run_end
  ((stores == 0)) || fail "typed $round: the keyring was asked to keep a new key ($stores)"
  ((prompts == 1)) || fail "typed $round: $prompts prompts"
  ((gets >= 1)) || fail "typed $round: the key was never read from the keyring"
  [[ "$(our_items)" == "1 0" ]] || fail "typed $round: the keyring holds $(our_items) keys"
  signed_in_run "typed $round, restart" main
  ((prompts == 0 && stores == 0)) || fail "typed $round, restart: prompted or stored again"
done
busy_stop

# b) Second starts beside a launcher whose prompt is up, then answered «Отмена».
daemon_before="$keyring_pid"
lock_login_keyring
run_start "launcher A" keyring_await_unlock.js
await_prompt 300 || fail "launcher A: no prompt to unlock the keyring"
second_start() {
  local name="$1" started elapsed code
  started=$(date +%s%N)
  timeout -k 2 10 "$launcher" "veldoran://open?from=$name" >"$work/$name.out" 2>"$work/$name.err"
  code=$?
  elapsed=$((($(date +%s%N) - started) / 1000000))
  echo "second start $name: exit $code after $elapsed ms"
  ((code != 124 && code != 137)) || fail "second start $name did not end within 10 s"
  grep -q "the keyring is not used\|protect:" "$work/$name.out" &&
    fail "second start $name asked the keyring"
}
second_start during-prompt
prompts_a=$(calls Prompt Prompt "$calls_before")
((prompts_a == 1)) || fail "second start during A's prompt: $prompts_a prompts in all"
xdotool windowactivate --sync "$prompt_up" >/dev/null 2>&1
xdotool key Escape
sleep 1
for n in 1 2 3; do second_start "after-cancel-$n"; done
for name in during-prompt after-cancel-1 after-cancel-2 after-cancel-3; do
  e2e_wait_report "\"from\":\"$name\"" 100 || fail "launcher A did not get the link of $name"
done
kill -0 "$launcher_pid" 2>/dev/null || fail "launcher A ended"
run_end
((prompts == 1 && unlocks == 1)) || fail "second starts: $unlocks unlocks, $prompts prompts in all"
[[ "$keyring_pid" == "$daemon_before" ]] && kill -0 "$keyring_pid" 2>/dev/null ||
  fail "the keyring daemon did not survive the second starts: $(tail -3 "$work/keyring-out")"
[[ "$(our_items)" == "0 1" ]] || fail "second starts: the keyring holds $(our_items) keys"

# c) A launcher that ends while its prompt is up leaves the keyring daemon running.
run_start "ended with its prompt up" keyring_await_unlock.js
await_prompt 300 || fail "ended with its prompt up: no prompt"
kill -TERM "$launcher_pid"
wait "$launcher_pid" 2>/dev/null
launcher_pid=""
sleep 2
kill -0 "$keyring_pid" 2>/dev/null ||
  fail "the keyring daemon ended with the launcher: $(tail -3 "$work/keyring-out")"
# The prompt it left is the player's to answer; the keyring opens with it.
if await_prompt 50; then
  type_password "$prompt_up"
  sleep 2
fi
kill -0 "$keyring_pid" 2>/dev/null || fail "the keyring daemon ended at the answer"
[[ "$(our_items)" == "1 0" ]] || fail "the prompt left behind did not unlock: $(our_items)"
home_end

e2e_exit_if_failed
echo "PASS"
