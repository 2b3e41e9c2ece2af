#!/usr/bin/env bash
# Ctrl+C in the player's terminal stops the demo and everything it started: `scripts/run.sh
# --demo` typed into a shell in a terminal (tmux), on the build under test (already built), and
# Ctrl+C typed there as a player does — early (the stand-ins up, the launcher not yet), and
# during the tour once the game runs (the tiny client in a session of its own, which Ctrl+C
# does not reach), without a display (its own Xvfb and session bus under timeout) and with one
# (this test's Xvfb; the tour's scenario clicks in place of the player). A few seconds later the
# script has ended and no process of the demo is left: none works in, runs from or names the
# demo's folder (its stand-ins, buses, Xvfb, launcher and game all do).
#
#   demo_interrupt_e2e.sh <scripts/run.sh> <build folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 590 "$0" "$@"
e2e_arguments run_script build -- "$@"

e2e_work_folder
# A scratch home; the demo keeps its own launcher folders in the build folder's "demo".
e2e_private_folders
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=lib/demo_terminal.sh
source "$here/lib/demo_terminal.sh"

scenario="$work/tour.js"
cat "$here/scenarios/lib/prelude.js" "$here/scenarios/demo_tour.js" >"$scenario"

# name | the demo's display | what shows when Ctrl+C is typed (extended regular expression) |
# where it shows (empty: the terminal) | tenths of a second to wait for it | a game runs then |
# how often Ctrl+C comes (held down, the key repeats it twenty times a second: a second Ctrl+C
# must not cut the demo's clean-up short)
cases=(
  "early, no display||^Veldoran demo: log in as||300|no|1"
  "the game running, no display, Ctrl+C held down||^$build/demo-running\\.png\$||1800|yes|40"
  "the game running, a display, Ctrl+C held down|$DISPLAY|\"step\":\"running\"|$demo_folder/launcher.log|1800|yes|40"
)
case_number=0
for row in "${cases[@]}"; do
  IFS='|' read -r name display shows where limit game presses <<<"$row"
  failed_before=$failed
  failed=0
  demo_terminal $((++case_number))
  # The last case's log must not answer for this one before the demo empties its folder.
  rm -f "$demo_folder/launcher.log"
  # With a display, the tour's scenario clicks in place of the player.
  if [[ -n "$display" ]]; then
    demo_type "DISPLAY=$display" "VELDORAN_TEST_SCENARIO=$scenario"
  else
    demo_type
  fi
  if ! await "$shows" "$limit" "$where"; then
    fail "$name: the demo never showed $shows:
$(screen | tail -20)"
  elif [[ "$game" == yes ]]; then
    game_pid="$(grep -ao 'game started: pid=[0-9]*' "$demo_folder/launcher.log" | tail -1 |
      sed 's/.*=//')"
    [[ -n "$game_pid" && -d "/proc/$game_pid" ]] || fail "$name: no game runs when Ctrl+C comes"
  fi
  demo_interrupt "$presses"
  # A few seconds for the demo to stop: the game, which Ctrl+C does not reach, among it.
  leftovers="$(demo_leftovers)"
  [[ -z "$leftovers" ]] || fail "$name: left running 15 s after Ctrl+C:
$leftovers"
  if ((failed)); then
    echo "--- $name: the terminal"
    screen | tail -30
    echo "--- launcher log"
    tail -30 "$demo_folder/launcher.log" 2>/dev/null
  fi
  failed=$((failed | failed_before))
done

"${terminal[@]}" kill-server 2>/dev/null
[[ $failed -eq 0 ]] || exit 1
echo "PASS"
