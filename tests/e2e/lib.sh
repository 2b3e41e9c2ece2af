# Shared start-up of the end-to-end scripts: a private D-Bus session bus and Xvfb, a work
# folder that goes at exit with the processes the script started, and launcher folders and
# settings of the test's own.
#
#   source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
#   e2e_enter_session <seconds> "$0" "$@"     # once, before anything else
#   e2e_arguments launcher scenario outdir -- "$@"   # names for the script's arguments
#   e2e_work_folder launcher_pid site_pid   # names of the variables holding process ids

# Runs the calling script again inside its own session bus and Xvfb, all of it bounded by
# <seconds>; returns at once when already inside.
e2e_enter_session() {
  local limit="$1" script="$2"
  shift 2
  if [[ "${VELDORAN_E2E_INNER:-}" != 1 ]]; then
    export VELDORAN_E2E_INNER=1
    exec timeout -k 10 "$limit" dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" \
      bash "$script" "$@"
  fi
}

# Gives the script's arguments (after "--") the names before it, in order: `e2e_arguments
# launcher scenario -- "$@"` sets $launcher and $scenario. The output folder, named outdir, is
# made at once so that every screenshot has a place to land.
e2e_arguments() {
  local names=()
  while [[ "$1" != -- ]]; do
    names+=("$1")
    shift
  done
  shift
  local name
  for name in "${names[@]}"; do
    printf -v "$name" '%s' "${1:-}"
    shift || true
  done
  if [[ -n "${outdir:-}" ]]; then
    mkdir -p "$outdir"
  fi
}

# Makes the work folder $work and empties the named process-id variables. At exit, the
# processes whose ids they hold at that moment are ended and waited for, then the folder is
# removed.
e2e_work_folder() {
  local var
  for var in "$@"; do
    printf -v "$var" '%s' ''
  done
  work="$(mktemp -d)"
  e2e_pid_vars=("$@")
  trap e2e_cleanup EXIT
}

e2e_cleanup() {
  local var pid
  for var in "${e2e_pid_vars[@]}"; do
    pid="${!var:-}"
    if [[ -n "$pid" ]]; then
      kill "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
    fi
  done
  rm -rf "$work"
}

# Points every folder the launcher uses into $work, sends its boxes to standard error and
# keeps its windows on this Xvfb, also when the caller's session offers Wayland.
e2e_private_folders() {
  export HOME="$work/home" APPDATA="$work/roaming" LOCALAPPDATA="$work/local"
  export ProgramData="$work/programdata" XDG_CONFIG_HOME="$work/home/.config"
  export XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
  export VELDORAN_ERROR_BOX=stderr VELDORAN_LOG=info NO_COLOR=1
  unset WAYLAND_DISPLAY
  export GDK_BACKEND=x11
  mkdir -p "$HOME"
}

# Failures are collected: each is printed, and the script reports them all at its end.
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

# Waits up to $2 tenths of a second (20 s when not given) for the background process $1 to end
# and reaps it. Returns 124 (after stopping it) when it is still running then, else the process's
# own exit code.
e2e_wait_end() {
  for _ in $(seq 1 "${2:-200}"); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$1" 2>/dev/null; then
    kill "$1"
    wait "$1" 2>/dev/null
    return 124
  fi
  wait "$1" 2>/dev/null
}

# Ends the run as failed when any check failed, with the launcher's output and, when the site
# fake ran, the end of its errors to tell why.
e2e_exit_if_failed() {
  [[ $failed -eq 0 ]] && return 0
  echo "--- launcher stdout"; cat "$work/out"
  echo "--- launcher stderr"; tail -50 "$work/err"
  if [[ -e "$work/site-err" ]]; then
    echo "--- site fake stderr"; tail -20 "$work/site-err"
  fi
  exit 1
}

# Waits up to $2 tenths of a second for the first line a stand-in started in the background
# writes to $work/$1 (its ready line) and prints it; without one, prints its errors
# ($work/$1-err) on standard error and returns 1.
e2e_ready_line() {
  local out="$work/$1" line
  for _ in $(seq 1 "$2"); do
    [[ -s "$out" ]] && break
    sleep 0.1
  done
  line="$(head -1 "$out")"
  if [[ -z "$line" ]]; then
    cat "$out-err" >&2
    return 1
  fi
  printf '%s\n' "$line"
}

# Starts the site fake program $1 (further arguments go to it) in the background: sets
# $site_pid, and exports VELDORAN_CONNECT_TO and VELDORAN_EXTRA_CA so that the launcher reaches
# it under the site's real host names. Returns 1 when it does not come up.
e2e_start_site_fake() {
  local program="$1" ready ca connect_to
  shift
  # Emptied here, not only by the child's redirection: a second start would otherwise find the
  # first start's line before the child has truncated the file.
  : >"$work/site"
  "$program" "$@" >"$work/site" 2>"$work/site-err" &
  site_pid=$!
  ready="$(e2e_ready_line site 100)" || return 1
  read -r ca connect_to < <(node -e '
    const r = JSON.parse(process.argv[1]);
    const c = Array.isArray(r.connectTo) ? r.connectTo.join(";") : r.connectTo;
    console.log(r.ca + " " + c);' "$ready")
  export VELDORAN_NO_SECRET_SERVICE=1
  export VELDORAN_CONNECT_TO="$connect_to" VELDORAN_EXTRA_CA="$ca"
}

# Starts the launch stand-ins program $1 (further arguments go to it: the site, the game hosts,
# the Java runtime service and the agent's index) in the background: sets $fakes_pid, its
# output goes to $work/fakes, and exports what points the launcher at them (connect-to, extra
# CA, the agent's digest). Returns 1 when it does not come up.
e2e_start_launch_fakes() {
  local program="$1" ready ca connect_to agent_sha
  shift
  "$program" "$@" >"$work/fakes" 2>"$work/fakes-err" &
  fakes_pid=$!
  ready="$(e2e_ready_line fakes 300)" || return 1
  read -r ca connect_to agent_sha < <(node -e '
    const r = JSON.parse(process.argv[1]);
    console.log(r.ca + " " + r.connectTo + " " + r.agentSha256);' "$ready")
  export VELDORAN_NO_SECRET_SERVICE=1
  export VELDORAN_CONNECT_TO="$connect_to" VELDORAN_EXTRA_CA="$ca"
  export VELDORAN_AGENT_SHA256="$agent_sha"
}

# Starts the site fake as `e2e_start_site_fake` does, or ends the run as failed.
e2e_require_site_fake() {
  e2e_start_site_fake "$@" || { echo "FAIL: the site fake did not start"; exit 1; }
}

# Makes the page scenario $1 the one the launcher runs: the scenarios' shared helpers
# (scenarios/lib/prelude.js) go ahead of it in one script in $work, since the launcher takes one.
e2e_scenario() {
  local joined
  joined="$work/scenario-$(basename "$1")"
  cat "$(dirname "${BASH_SOURCE[0]}")/scenarios/lib/prelude.js" "$1" >"$joined"
  export VELDORAN_TEST_SCENARIO="$joined"
}

# Starts the launcher program $1 on the page scenario $2: output in $work/out and $work/err,
# its id in $launcher_pid.
e2e_start_launcher() {
  e2e_scenario "$2"
  "$1" >"$work/out" 2>"$work/err" &
  launcher_pid=$!
}

# Stops the launcher ($launcher_pid). The web view's processes end a moment after it: they are
# waited for too, so that the next start (and the work folder's removal) finds nothing of this
# one.
e2e_stop_launcher() {
  local children pid
  children="$(pgrep -P "$launcher_pid")"
  kill "$launcher_pid" 2>/dev/null
  wait "$launcher_pid" 2>/dev/null
  launcher_pid=""
  for pid in $children; do
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  done
}

# Waits (up to $2 tenths of a second, a minute when not given) for a "TEST-REPORT" line of the
# scenario matching $1 in the launcher's output ($work/out); fails early when the launcher
# ($launcher_pid) has gone.
e2e_wait_report() {
  local pattern="$1" tenths="${2:-600}"
  for _ in $(seq 1 "$tenths"); do
    grep -q "^TEST-REPORT .*$pattern" "$work/out" 2>/dev/null && return 0
    kill -0 "$launcher_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Waits for the scenario's last report (the one that says whether it passed), keeps it in
# $report and prints it; fails the run and returns 1 when it did not pass.
e2e_final_report() {
  e2e_wait_report '"pass"'
  report="$(grep '^TEST-REPORT .*"pass"' "$work/out" | tail -1)"
  echo "scenario: ${report:-no report}"
  if [[ "$report" != *'"pass":true'* ]]; then
    fail "scenario: ${report:-no report}"
    return 1
  fi
}

# Fails with the message $2 unless the last report ($report) holds the text $1.
e2e_expect() {
  [[ "$report" == *"$1"* ]] || fail "$2"
}

# Prints the member $1 of the last report ($report): a text as it stands, anything else as JSON.
e2e_report_value() {
  node -e 'const r = JSON.parse(process.argv[1].replace(/^TEST-REPORT /, ""));
    const v = r[process.argv[2]];
    console.log(typeof v === "string" ? v : JSON.stringify(v === undefined ? null : v));' \
    "$report" "$1"
}

e2e_lib_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lib"

# The accessibility bus, which this session's bus starts when a window first asks for it, keeps
# its socket in the work folder: in the user's default place (~/.cache/at-spi) sessions running
# side by side would take each other's. Call before the first window.
e2e_private_accessibility_bus() {
  mkdir -m 700 -p "$work/a11y"
  dbus-update-activation-environment "XDG_RUNTIME_DIR=$work/a11y" >/dev/null 2>&1 ||
    fail "the session bus took no activation environment"
}

# What the window of `Update` or `Uninstall` titled exactly $1 (of the process $2 when given)
# shows, as a screen reader reads it: its heading on the first line, then its text
# (lib/window_text.py). Waits up to 10 s for it.
e2e_window_text() { /usr/bin/python3 "$e2e_lib_dir/window_text.py" "$@"; }

# Captures the whole screen as $outdir/$1.png.
e2e_shot() {
  import -window root "$outdir/$1.png" 2>/dev/null || xwd -root -silent | convert xwd:- "$outdir/$1.png"
}

# The window's first frame can reach the X server a few seconds after the page has laid the
# screen out: a blank capture (a few hundred bytes of PNG) is taken again.
e2e_shot_painted() {
  for _ in $(seq 1 30); do
    e2e_shot "$1"
    [[ $(stat -c %s "$outdir/$1.png" 2>/dev/null || echo 0) -gt 8192 ]] && return 0
    sleep 0.2
  done
  fail "the window stayed blank for the $1 screenshot"
}
