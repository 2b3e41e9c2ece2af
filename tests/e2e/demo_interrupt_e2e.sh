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
demo_folder="$build/demo"
demo_real="$(readlink -m "$demo_folder")"

# The player's terminal: a tmux server of this test's own for each case (a new server on the
# last one's socket may find it still going away), with a plain shell in it.
terminal=(tmux -S "$work/tmux-0" -f /dev/null)
trap '"${terminal[@]}" kill-server 2>/dev/null; e2e_cleanup' EXIT

# The processes of the demo: the script run by bash (here it is only this test's argument), and
# those that work in or run from the demo's folder or name it in their command line or
# environment. Prints "pid command line" for each.
demo_processes() {
  python3 - "$run_script" "$demo_folder" "$demo_real" <<'PY'
import os, re, sys
script = sys.argv[1]
# The folder as a whole word of a path: at the start or after "=", ":" or a space, and followed
# by "/", ":", a space or the end.
folder = re.compile("(^|[=: ])(" + "|".join(re.escape(f.rstrip("/")) for f in sys.argv[2:])
                    + ")(/|:| |$)")
def names(text):
    return folder.search(text) is not None
me = os.getpid()
for entry in os.listdir("/proc"):
    if not entry.isdigit() or int(entry) == me:
        continue
    base = "/proc/" + entry
    try:
        links = [os.readlink(base + "/cwd"), os.readlink(base + "/exe")]
    except OSError:
        links = []
    try:
        with open(base + "/cmdline", "rb") as f:
            cmdline = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
        with open(base + "/environ", "rb") as f:
            environ = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
    except OSError:
        continue
    if not cmdline:  # a zombie: nothing of it runs any more
        continue
    runs_script = any(a == script and os.path.basename(b) == "bash"
                      for b, a in zip(cmdline, cmdline[1:]))
    if runs_script or any(names(t) for t in links + cmdline + environ):
        print(entry, " ".join(cmdline)[:160])
PY
}

# The terminal's whole text, wrapped lines joined, without its empty lines.
screen() {
  "${terminal[@]}" capture-pane -p -J -S - -t demo 2>/dev/null | grep -v '^[[:space:]]*$'
}

# Waits up to $2 tenths of a second for the extended regular expression $1 in the terminal or,
# when $3 names one, in that file. Returns 1 when it does not come.
await() {
  for _ in $(seq 1 "$2"); do
    if [[ -n "${3:-}" ]]; then
      grep -Eq "$1" "$3" 2>/dev/null && return 0
    else
      screen | grep -Eq "$1" && return 0
    fi
    sleep 0.1
  done
  return 1
}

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
  "${terminal[@]}" kill-server 2>/dev/null
  terminal=(tmux -S "$work/tmux-$((++case_number))" -f /dev/null)
  # The last case's log must not answer for this one before the demo empties its folder.
  rm -f "$demo_folder/launcher.log"
  "${terminal[@]}" new-session -d -s demo -x 200 -y 50 "bash --norc --noprofile"
  # As a player starts it: the build under test, the environment the player's shell has (the
  # display or none, no log settings of this test's), and with a display the tour's scenario in
  # place of the player's clicks.
  command="env -u DISPLAY -u WAYLAND_DISPLAY -u VELDORAN_LOG -u VELDORAN_ERROR_BOX"
  [[ -z "$display" ]] || command+=" DISPLAY=$display VELDORAN_TEST_SCENARIO=$scenario"
  command+=" VELDORAN_RUN_BUILT=1 VELDORAN_RUN_BUILD=$build bash $run_script --demo"
  "${terminal[@]}" send-keys -t demo "$command" Enter
  if ! await "$shows" "$limit" "$where"; then
    fail "$name: the demo never showed $shows:
$(screen | tail -20)"
  elif [[ "$game" == yes ]]; then
    game_pid="$(grep -ao 'game started: pid=[0-9]*' "$demo_folder/launcher.log" | tail -1 |
      sed 's/.*=//')"
    [[ -n "$game_pid" && -d "/proc/$game_pid" ]] || fail "$name: no game runs when Ctrl+C comes"
  fi
  for ((press = 1; press <= presses; press++)); do
    ((press == 1)) || sleep 0.05
    "${terminal[@]}" send-keys -t demo C-c
  done
  # A few seconds for the demo to stop: the game, which Ctrl+C does not reach, among it.
  deadline=$((SECONDS + 15))
  while ((SECONDS < deadline)) && [[ -n "$(demo_processes)" ]]; do
    sleep 0.2
  done
  leftovers="$(demo_processes)"
  if [[ -n "$leftovers" ]]; then
    fail "$name: left running 15 s after Ctrl+C:
$leftovers"
    # This test's own demo started them: they go now.
    for leftover in $(cut -d' ' -f1 <<<"$leftovers"); do
      kill -KILL "$leftover" 2>/dev/null
    done
  fi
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
