#!/usr/bin/env bash
# Installs what building and running need (scripts/setup.sh --no-page), builds the launcher
# (Release, into build/) and starts it. With a display it simply runs.
# Without one it runs under Xvfb with its own session bus, waits until the page reports
# ready, saves a screenshot of the window, prints the screenshot's path and stops.
#
#   bash scripts/run.sh --demo
# The demo needs no network: the Veldoran site, the game's download hosts (Mojang's), Adoptium's
# Java downloads and authlib-injector's download index are loopback stand-ins (tests/fakes) with
# a few servers, reached under their real names through the launcher's development settings;
# the launcher keeps its files in build/demo, emptied at each start; the player has friends,
# friend requests and a conversation that answer as on the site, the site's community feed is
# live, the "Tessark" profile has a screenshot to publish, and the site offers launcher build
# 1.5.90 (a package of this build's own programs, with this build's Update as the updater
# download).
# It prints the demo login. Headless, it tours by itself (login, servers, Play, the tiny Java
# client running, friends, requests accepted and declined, a conversation, a message sent, the
# sticker panel beside it, community, media, rewards, settings down to the removal, the update
# prompt and the build it installs), saves a screenshot of each stage as
# build/demo-<stage>.png and fails when a screen did not answer as it should. The launcher's
# log is build/demo/launcher.log; the stand-ins log each request in build/demo/fakes.log; what
# the programs the launcher starts on their own print (Update, the build it updated to) goes to
# build/demo/detached.log; the private D-Bus buses' own output (the session bus and the
# accessibility bus it starts) goes to build/demo/buses.log. Whichever way the demo ends (Ctrl+C
# included) it stops what it started: the stand-ins, an updated build and the games.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The build folder; the end-to-end test of the demo names its own, already built
# (VELDORAN_RUN_BUILT=1: no set-up and no build).
build="${VELDORAN_RUN_BUILD:-$here/build}"
launcher="$build/launcher/Veldoran"
fakes_program="$build/tests/fakes/veldoran-launch-fakes"
demo="${VELDORAN_RUN_DEMO:-0}"
if [[ "${1:-}" == --demo ]]; then
  demo=1
  shift
fi

fakes_pid=""
# The launcher's log (a game's start in it names the game's pid) and the output of the programs
# the demo's launchers start on their own.
demo_log="$build/demo/launcher.log"
detached_log="$build/demo/detached.log"
# What the demo's private buses print: the session bus's daemon and what it starts for the
# window (the accessibility bus and its registry) talk about themselves, not about the demo.
buses_log="$build/demo/buses.log"
# Empties the demo's work folder before the buses start and write to it.
demo_fresh_folder() {
  rm -rf "$build/demo"
  mkdir -p "$build/demo"
  : >"$buses_log"
}
# Starts the stand-ins and points the launcher at them and at its own folders in build/demo.
demo_start() {
  local ready_file="$build/demo/fakes.json" ready
  mkdir -p "$build/demo/home" "$build/demo/package"
  # The build the site offers is this one: its own programs, packed and signed by the stand-in.
  cp "$launcher" "$build/updater/Update" "$build/updater/Uninstall" "$build/demo/package/"
  # The game hosts answer a little slowly, so that the install's progress can be followed. The
  # stand-ins' standard error is their log: one line per request they answer.
  "$fakes_program" --delay-ms 400 --community-demo --friends-demo \
    --launcher-update 1.5.90 "$build/demo/package" >"$ready_file" 2>"$build/demo/fakes.log" &
  fakes_pid=$!
  for _ in $(seq 1 300); do
    [[ -s "$ready_file" ]] && break
    sleep 0.1
  done
  ready="$(head -1 "$ready_file")"
  if [[ -z "$ready" ]]; then
    echo "the demo's stand-ins did not start:" >&2
    cat "$build/demo/fakes.log" >&2
    exit 1
  fi
  field() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p" <<<"$ready"; }
  export VELDORAN_CONNECT_TO="$(field connectTo)" VELDORAN_EXTRA_CA="$(field ca)"
  export VELDORAN_AGENT_SHA256="$(field agentSha256)" VELDORAN_NO_SECRET_SERVICE=1
  export APPDATA="$build/demo/roaming" LOCALAPPDATA="$build/demo/local"
  export ProgramData="$build/demo/programdata"
  # The launcher starts Update and the build it updated to on their own; what they print is kept.
  export VELDORAN_DETACHED_OUTPUT="$detached_log"
  # The shortcuts an installed build writes (its menu entry and icon; a desktop file only where
  # one exists) stay with the demo too, never in the player's own menu and desktop.
  export XDG_DATA_HOME="$build/demo/home/.local/share" USERPROFILE="$build/demo/home"
  # The tiny client stands in for the game: it stays a minute (or until stop.txt appears in
  # its folder), then closes normally. The headless tour leaves it running to the end (ten
  # minutes at most), so that the demo's own stop is what ends it.
  local profiles="$ProgramData/Veldoran/minecraft/profiles" stay=60
  [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]] || stay=600
  for profile in RPG _______ Adventure; do
    mkdir -p "$profiles/$profile"
    echo "wait $stay" >"$profiles/$profile/fake-mode.txt"
  done
  # Where Tessark's game (server id «Ванилла») writes its screenshots.
  mkdir -p "$profiles/_______/screenshots"
  convert -size 960x540 gradient:'#27406f-#e8c878' "$profiles/_______/screenshots/demo-shot.png" ||
    true
  echo "Veldoran demo: log in as \"player\" with the password \"password1\"."
}
# The pids of the builds that the demo's update installed and that run: programs run from the
# demo's own install root.
demo_updated_pids() {
  local root
  root="$(readlink -f "$LOCALAPPDATA")/Veldoran"
  find /proc/[0-9]*/exe -maxdepth 0 -lname "$root/app-*/Veldoran" 2>/dev/null |
    sed 's|^/proc/\([0-9]*\)/exe$|\1|'
  return 0
}
# The accessibility bus of the player's desktop, when one runs: its address, found as the
# desktop's own programs find it (AT_SPI_BUS_ADDRESS, then the display's root window, then the
# session bus, asked only when the bus already runs there: asking starts one). Prints nothing
# when there is none.
player_accessibility_bus() {
  local address=""
  if [[ -n "${AT_SPI_BUS_ADDRESS:-}" ]]; then
    address="$AT_SPI_BUS_ADDRESS"
  elif [[ -n "${DISPLAY:-}" ]] && command -v xprop >/dev/null; then
    address="$(xprop -root AT_SPI_BUS 2>/dev/null | sed -n 's/^AT_SPI_BUS(STRING) = "\(.*\)"$/\1/p')"
  fi
  if [[ -z "$address" ]] && gdbus call --session --timeout 5 --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner org.a11y.Bus \
    2>/dev/null | grep -q true; then
    address="$(gdbus call --session --timeout 5 --dest org.a11y.Bus --object-path /org/a11y/bus \
      --method org.a11y.Bus.GetAddress 2>/dev/null | sed -n "s/^('\(.*\)',)$/\1/p")"
  fi
  [[ -z "$address" ]] || echo "$address"
}
# The demo lasts while any of them does.
demo_wait_updated() {
  while [[ -n "$(demo_updated_pids)" ]]; do
    sleep 1
  done
}
# The games that the demo's launchers started and that still run. Each launcher's log records a
# game's pid when it starts it; such a pid counts only while it names a session leader working
# in the demo's folder, as a game the launcher started does (an ended game's pid may have been
# given to another process since).
demo_game_pids() {
  local pid folder demo_folder
  demo_folder="$(readlink -f "$build/demo")"
  for pid in $(cat "$demo_log" "$detached_log" 2>/dev/null |
    grep -ao 'game started: pid=[0-9]*' | sed 's/.*=//' | sort -u); do
    folder="$(readlink "/proc/$pid/cwd" 2>/dev/null)" || continue
    [[ "$folder" == "$demo_folder/"* && "$(ps -o sid= -p "$pid" | tr -d ' ')" == "$pid" ]] &&
      echo "$pid"
  done
  return 0
}
# Sends the signal $1 to the updated builds, then to each game's process group.
demo_signal() {
  local pid
  for pid in $(demo_updated_pids); do
    kill "-$1" "$pid" 2>/dev/null || true
  done
  for pid in $(demo_game_pids); do
    kill "-$1" -- "-$pid" 2>/dev/null || true
  done
}
# The headless demo's chain (timeout, the session bus, Xvfb, the tour and its launcher): the
# process id of its timeout, which leads a process group of its own, and whether it still runs.
chain_pid=""
chain_running=0
# Stops what the demo started: what is left of the headless chain first (the launcher among it,
# so that it starts nothing meanwhile), then an updated build (so that it starts no game
# meanwhile), then the games — each in a session of its own, out of reach of Ctrl+C in the
# terminal, so stopped here with its process group — then the stand-ins.
demo_stop() {
  local left
  ((demo)) || return 0
  if [[ -n "$chain_pid" ]]; then
    # A chain that still runs (this script was stopped by a signal or failed) is stopped as
    # Ctrl+C stops it (timeout's -k bounds that wait); what remains of its process group once
    # timeout has ended gets a moment to finish its own clean-up, then goes.
    if ((chain_running)); then
      kill -INT "$chain_pid" 2>/dev/null || true
      wait "$chain_pid" 2>/dev/null || true
      chain_running=0
    fi
    for _ in $(seq 1 50); do
      kill -0 -- "-$chain_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$chain_pid" 2>/dev/null || true
  fi
  demo_signal TERM
  for _ in $(seq 1 50); do
    left="$(demo_updated_pids; demo_game_pids)"
    [[ -z "$left" ]] && break
    sleep 0.1
  done
  demo_signal KILL
  if [[ -n "$fakes_pid" ]]; then
    kill "$fakes_pid" 2>/dev/null || true
    wait "$fakes_pid" 2>/dev/null || true
  fi
}

# The signal that stopped the demo (INT for Ctrl+C), once one has.
interrupted=""
# Handles the signal $1 that stops the demo: passed on to the headless chain while it runs (the
# script then awaits the chain's end), else the script ends at once; either way its clean-up
# runs.
demo_interrupt() {
  interrupted="$1"
  if ((chain_running)); then
    kill "-$1" "$chain_pid" 2>/dev/null || true
    return 0
  fi
  exit 1
}
# Ends the demo, whichever way the script ends: stops what it started; a run that a signal
# stopped then ends by that signal, as the shell that started it expects.
demo_exit() {
  # Another Ctrl+C (players press it twice) must not cut the clean-up short: it is bounded.
  trap '' INT TERM HUP
  demo_stop
  if [[ -n "$interrupted" ]]; then
    trap - EXIT "$interrupted"
    kill "-$interrupted" $$
  fi
}

if [[ "${VELDORAN_RUN_INNER:-}" != 1 ]]; then
  if [[ "${VELDORAN_RUN_BUILT:-}" != 1 ]]; then
    bash "$here/scripts/setup.sh" --no-page
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    if ((demo)); then
      ninja -C "$build" Veldoran Update Uninstall veldoran-launch-fakes
    else
      ninja -C "$build" Veldoran
    fi
  fi
  # The private session bus below talks about itself, and so does what it starts for the window:
  # that goes to the demo's buses.log (nowhere for the plain run, which keeps no logs), and the
  # command the bus runs gets the terminal back through descriptors 3 and 4.
  if ((demo)); then
    # This script stops what the demo started, whichever way it ends. Ctrl+C in the terminal
    # reaches this script but not the headless chain below (timeout runs it in a process group
    # of its own), so it is passed on to the chain, and the clean-up waits for the chain's end.
    trap demo_exit EXIT
    trap 'demo_interrupt INT' INT
    trap 'demo_interrupt TERM' TERM
    trap 'demo_interrupt HUP' HUP
    demo_fresh_folder
    demo_start
  fi
  if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    ((demo)) || exec "$launcher" "$@"
    # A session bus of its own, so that a launcher already running is not handed the demo; it
    # stays while a build that the demo's update started runs on. The launcher's output shows in
    # the terminal and stays in the demo's log ("tee -i" copies it to the end after Ctrl+C).
    export -f demo_wait_updated demo_updated_pids
    export DEMO_LOG="$demo_log"
    # The window speaks to screen readers over the player's own accessibility bus when the
    # desktop has one: the player's screen reader reads the demo, and the demo starts no bus of
    # its own. Otherwise its session bus starts one for the window, which must leave nothing
    # behind: that bus is not told the display (the bus that starts it has none in its
    # environment), so it never announces itself on the display's root window (a property left
    # there when it ends sends every program started later to a bus long gone), and its socket
    # lies in the demo's folder, apart from the player's own bus.
    player_a11y="$(player_accessibility_bus)"
    [[ -z "$player_a11y" ]] || export AT_SPI_BUS_ADDRESS="$player_a11y"
    export DEMO_DISPLAY="${DISPLAY:-}" DEMO_WAYLAND_DISPLAY="${WAYLAND_DISPLAY:-}"
    export DEMO_RUNTIME="$build/demo/runtime"
    mkdir -m 700 -p "$DEMO_RUNTIME"
    env -u DISPLAY -u WAYLAND_DISPLAY dbus-run-session -- bash -c 'exec >&3 2>&4 3>&- 4>&-
      dbus-update-activation-environment "XDG_RUNTIME_DIR=$DEMO_RUNTIME" 2>/dev/null
      [[ -z "$DEMO_DISPLAY" ]] || export DISPLAY="$DEMO_DISPLAY"
      [[ -z "$DEMO_WAYLAND_DISPLAY" ]] || export WAYLAND_DISPLAY="$DEMO_WAYLAND_DISPLAY"
      "$0" "$@" 2>&1 | tee -i "$DEMO_LOG"; demo_wait_updated' \
      "$launcher" "$@" 3>&1 4>&2 >>"$buses_log" 2>&1 || true
    exit 0
  fi
  export VELDORAN_RUN_INNER=1 VELDORAN_RUN_DEMO="$demo"
  if ((!demo)); then
    exec timeout -k 10 180 dbus-run-session -- \
      bash -c 'exec "$@" >&3 2>&4 3>&- 4>&-' bash \
      xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@" 3>&1 4>&2 >/dev/null 2>&1
  fi
  timeout -k 10 480 dbus-run-session -- \
    bash -c 'exec "$@" >&3 2>&4 3>&- 4>&-' bash \
    xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@" 3>&1 4>&2 >>"$buses_log" 2>&1 &
  chain_pid=$!
  chain_running=1
  # Waits for the chain's end; a signal passed on to it (demo_interrupt) interrupts the wait only.
  status=0
  while :; do
    wait "$chain_pid" && status=0 || status=$?
    kill -0 "$chain_pid" 2>/dev/null || break
  done
  trap '' INT TERM HUP
  chain_running=0
  exit "$status"
fi

# Headless: inside Xvfb and a private session bus.
out="$(mktemp)"
shot="$build/veldoran-window.png"
export VELDORAN_LOG="${VELDORAN_LOG:-info}" NO_COLOR=1
# The window must land on this Xvfb, also when the caller's session offers Wayland.
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11
if ((demo)); then
  # Kept with the demo's other files, so that a tour that failed can be looked into.
  rm -f "$out"
  out="$demo_log"
  # The demo's tour clicks its way through the screens, behind the end-to-end scenarios'
  # shared helpers: the launcher takes one script.
  scenario="$(mktemp --suffix=.js)"
  cat "$here/tests/e2e/scenarios/lib/prelude.js" "$here/tests/e2e/scenarios/demo_tour.js" \
    >"$scenario"
  export VELDORAN_TEST_SCENARIO="$scenario"
fi
"$launcher" "$@" >"$out" 2>&1 &
pid=$!
# The rest of what the demo started is stopped by the script outside, which started it.
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
  ((demo)) || rm -f "$out"; [[ -z "${scenario:-}" ]] || rm -f "$scenario" "$scenario.next"' EXIT

# Captures the launcher's window (the 1024x680 one; GTK's hidden leader window carries the
# same name) as $1.
capture() {
  local window_id
  window_id="$(xwininfo -root -tree | awk '/"Veldoran": .* 1024x680/ && !id {id = $1} END {print id}')"
  if [[ -n "$window_id" ]]; then
    import -window "$window_id" "$1"
  else
    import -window root "$1"
  fi
}

# Waits up to $3 tenths of a second for a report matching $2 in the output $1; a failed
# scenario, or the end of the launcher whose output is awaited, stops the wait early.
wait_report() {
  for _ in $(seq 1 "$3"); do
    grep -q "^TEST-REPORT .*$2" "$1" 2>/dev/null && return
    grep -q '^TEST-REPORT .*"pass":false' "$1" 2>/dev/null && return
    [[ "$1" != "$out" ]] || kill -0 "$pid" 2>/dev/null || return
    sleep 0.1
  done
}
# Waits for the report of the stage $1 in the output $2; fails when it does not come.
await_stage() {
  wait_report "$2" "\"step\":\"$1\"" 900
  if ! grep -q "^TEST-REPORT .*\"step\":\"$1\"" "$2" 2>/dev/null; then
    echo "the demo stopped before \"$1\":" >&2
    grep -h '^TEST-REPORT' "$2" 2>/dev/null | tail -1 >&2 || true
    exit 1
  fi
}
# Fails unless the scenario whose output is $2 ended well ($1 names it).
await_pass() {
  wait_report "$2" '"pass":' 300
  if ! grep -q '^TEST-REPORT .*"pass":true' "$2" 2>/dev/null; then
    echo "$1 failed:" >&2
    grep -h '^TEST-REPORT' "$2" 2>/dev/null | tail -1 >&2 || true
    exit 1
  fi
}
shot() {
  capture "$build/demo-$1.png"
  echo "$build/demo-$1.png"
}

if ((demo)); then
  for stage in login servers picked install progress running friends answered conversation \
    stickers sent community media rewards rewarded balance settings removal update; do
    await_stage "$stage" "$out"
    # The tour accepts the update next: the build it installs takes the place of the tour with
    # a scenario of its own (it inherits the launcher's environment, the scenario's name too).
    if [[ "$stage" == update ]]; then
      cat "$here/tests/e2e/scenarios/lib/prelude.js" "$here/tests/e2e/scenarios/demo_updated.js" \
        >"$scenario.next"
      mv "$scenario.next" "$scenario"
    fi
    shot "$stage"
  done
  # The tour's last report says whether every screen answered as it should.
  await_pass "the demo's tour" "$out"
  # Then the hand-over; the updated build's output comes through the demo's file for what is
  # started on its own.
  await_stage updated "$detached_log"
  shot updated
  await_pass "the updated build" "$detached_log"
  exit 0
fi

ready=0
for _ in $(seq 1 600); do
  if grep -q 'page ready' "$out"; then ready=1; break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [[ $ready -ne 1 ]]; then
  echo "the page did not report ready; launcher output:" >&2
  cat "$out" >&2
  kill -0 "$pid" 2>/dev/null || exit 1
fi
# Let the first frame with the page's fonts and pictures settle.
sleep 3
capture "$shot"
echo "$shot"
[[ $ready -eq 1 ]]
