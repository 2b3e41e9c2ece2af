# The player's terminal for the demo's end-to-end tests: `scripts/run.sh --demo` typed into a
# plain shell in tmux, Ctrl+C typed there as a player does, and the demo's processes found. Source
# after lib.sh; `$work`, `$run_script` (scripts/run.sh) and `$build` (the build under test, already
# built) must be set.
#
#   demo_terminal <number>     a tmux server of its own for each use (a new server on the last
#                              one's socket may find it still going away), a plain shell in it
#   demo_type <env settings…>  types the demo's command there: the build under test, the
#                              environment the player's shell has (no display unless a setting
#                              gives one, no log settings of the test's) and the settings given
#   demo_interrupt <presses>   types Ctrl+C that often, twenty times a second as a held-down
#                              key repeats it
#   demo_processes             "pid command line" of each process of the demo: the script run
#                              by bash, and those that work in or run from the demo's folder or
#                              name it in their command line or environment
#   demo_leftovers             waits up to 15 s for the demo's processes to end; prints and ends
#                              those left
#   screen                     the terminal's whole text, wrapped lines joined, no empty lines
#   await <regex> <tenths> [file]  waits for the extended regular expression in the terminal or
#                              in the file; returns 1 when it does not come
demo_folder="$build/demo"
demo_real="$(readlink -m "$demo_folder")"

terminal=(tmux -S "$work/tmux-0" -f /dev/null)
trap '"${terminal[@]}" kill-server 2>/dev/null; e2e_cleanup' EXIT

demo_terminal() {
  "${terminal[@]}" kill-server 2>/dev/null
  terminal=(tmux -S "$work/tmux-$1" -f /dev/null)
  # Wider than any command typed: a command line that fills its last row exactly runs on into
  # the next line of output, which `screen` then joins to it.
  "${terminal[@]}" new-session -d -s demo -x 400 -y 50 "bash --norc --noprofile"
}

demo_type() {
  local command="env -u DISPLAY -u WAYLAND_DISPLAY -u VELDORAN_LOG -u VELDORAN_ERROR_BOX"
  local setting
  for setting in "$@"; do
    command+=" $setting"
  done
  command+=" VELDORAN_RUN_BUILT=1 VELDORAN_RUN_BUILD=$build bash $run_script --demo"
  "${terminal[@]}" send-keys -t demo "$command" Enter
}

demo_interrupt() {
  local press
  for ((press = 1; press <= $1; press++)); do
    ((press == 1)) || sleep 0.05
    "${terminal[@]}" send-keys -t demo C-c
  done
}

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

demo_leftovers() {
  local deadline=$((SECONDS + 15)) leftovers leftover
  while ((SECONDS < deadline)) && [[ -n "$(demo_processes)" ]]; do
    sleep 0.2
  done
  leftovers="$(demo_processes)"
  [[ -n "$leftovers" ]] || return 0
  printf '%s\n' "$leftovers"
  # This test's own demo started them: they go now.
  for leftover in $(cut -d' ' -f1 <<<"$leftovers"); do
    kill -KILL "$leftover" 2>/dev/null
  done
}

screen() {
  "${terminal[@]}" capture-pane -p -J -S - -t demo 2>/dev/null | grep -v '^[[:space:]]*$'
}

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
