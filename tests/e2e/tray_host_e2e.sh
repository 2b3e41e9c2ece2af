#!/usr/bin/env bash
# Closing the window where no panel shows the tray: under a window manager with no
# StatusNotifierWatcher on the test bus, then with a watcher that has no host, the window's
# close minimises it to the taskbar (iconic, still on the taskbar) and the launcher stays in
# reach; once a host registers, the close hides the window to the tray again. When the host
# leaves, and again when the whole watcher leaves the bus, while the window is hidden to the
# tray, the window comes back minimised to the taskbar; after that the close minimises again. A
# second launch brings the window back each time.
# The tooltip of the page's "✕" follows: "Свернуть" while a close minimises, "Свернуть в трей"
# while it hides to the tray (screenshots with the tooltip shown).
# An old-style (XEmbed) tray runs beside them all along: the launcher puts no icon there, and
# GTK reports nothing about one.
#
#   tray_host_e2e.sh <Veldoran program> <scenario.js> <screenshot folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 170 "$0" "$@"
# shellcheck source=lib/tray.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/tray.sh"
# shellcheck source=lib/window.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/window.sh"
e2e_arguments launcher scenario outdir -- "$@"

e2e_work_folder launcher_pid watcher_pid wm_pid xembed_tray_pid
e2e_private_folders
e2e_scenario "$scenario"

openbox >/dev/null 2>&1 &
wm_pid=$!
trayer --edge top --align right --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 &
xembed_tray_pid=$!

"$launcher" >"$work/out" 2>"$work/err" &
launcher_pid=$!
e2e_wait_report '"listening"' || fail "the page did not start listening"
wait_map_state IsViewable || fail "the main window is not shown at start"

# "Iconic" for a minimised window, "Withdrawn" for one hidden to the tray.
wm_state() { xprop -id "$(main_window)" WM_STATE 2>/dev/null | awk '/window state:/ {print $3}'; }
wait_wm_state() {
  for _ in $(seq 1 100); do
    [[ "$(wm_state)" == "$1" ]] && return 0
    sleep 0.1
  done
  return 1
}
# (A hidden window has no state of its own: the window manager drops it at the unmap.)
off_taskbar() { xprop -id "$(main_window)" _NET_WM_STATE 2>/dev/null | grep -q SKIP_TASKBAR; }
close_window() {
  xdotool windowactivate --sync "$(main_window)" >/dev/null 2>&1
  xdotool key --clearmodifiers alt+F4
}
wait_log() {
  for _ in $(seq 1 100); do
    [[ "$(grep -c "$1" "$work/out")" -ge "$2" ]] && return 0
    sleep 0.1
  done
  return 1
}
# A close as the desktop's "✕" sends it, then what the window became.
expect_close() {
  local want="$1" what="$2"
  close_window
  if [[ "$want" == minimised ]]; then
    wait_wm_state Iconic || fail "$what: the close did not minimise the window ($(wm_state))"
    off_taskbar && fail "$what: the minimised window left the taskbar"
  else
    wait_map_state IsUnMapped || fail "$what: the close did not hide the window ($(map_state))"
    [[ "$(wm_state)" == Iconic ]] && fail "$what: the window was minimised, not hidden"
  fi
  kill -0 "$launcher_pid" 2>/dev/null || fail "$what: closing the window ended the launcher"
}
# A window hidden to the tray came back minimised when the last panel left: mapped as an icon,
# with its taskbar button and among the windows the window manager lists for a taskbar.
expect_back_minimised() {
  local id
  wait_wm_state Iconic || fail "$1: the window did not come back minimised ($(wm_state))"
  off_taskbar && fail "$1: the window came back without its taskbar button"
  id="$(main_window)"
  xprop -id "$id" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_HIDDEN ||
    fail "$1: the window manager does not show the window minimised"
  xprop -root _NET_CLIENT_LIST | grep -qiw "$id" || fail "$1: the window manager lists no $id"
}
# The tooltip (and label) of the page's "✕" the page last reported is $1, within 10 s.
close_title() {
  grep '^TEST-REPORT {"closeLabel"' "$work/out" | tail -1 | cut -d' ' -f2-
}
expect_close_title() {
  local want="{\"closeLabel\":\"$1\",\"closeTitle\":\"$1\"}"
  for _ in $(seq 1 100); do
    [[ "$(close_title)" == "$want" ]] && return 0
    sleep 0.1
  done
  fail "$2: the tooltip of ✕ is $(close_title), not \"$1\""
}
# The pointer rests on "✕" (the title bar's last button) until its tooltip shows; saved as $1.
shoot_close_tooltip() {
  local x y width
  eval "$(xdotool getwindowgeometry --shell "$(main_window)" | sed 's/^/win_/')"
  x=$((win_X + win_WIDTH - 24))
  y=$((win_Y + 16))
  xdotool mousemove "$x" "$y"
  sleep 2
  e2e_shot "$1"
  xdotool mousemove 0 0
}
bring_back() {
  "$launcher" >>"$work/second" 2>&1 || fail "$1: the second launch failed"
  wait_map_state IsViewable || fail "$1: the second launch did not bring the window back"
  sleep 0.5
}

what="no StatusNotifierWatcher"
expect_close_title "Свернуть" "$what"
shoot_close_tooltip tray-host-none-tooltip
expect_close minimised "$what"
e2e_shot tray-host-none-minimised
bring_back "$what"

what="a watcher without a host"
e2e_start_tray_watcher --no-host
e2e_wait_tray_item || fail "$what: the tray item did not register with the watcher"
expect_close_title "Свернуть" "$what"
expect_close minimised "$what"
bring_back "$what"

what="a host registered"
kill -USR1 "$watcher_pid"
wait_log 'tray host present' 1 || fail "$what: the launcher did not see the host"
expect_close_title "Свернуть в трей" "$what"
shoot_close_tooltip tray-host-present-tooltip
expect_close hidden "$what"
bring_back "$what"

what="the host leaving while the window is hidden"
expect_close hidden "$what"
kill -USR2 "$watcher_pid"
wait_log 'tray host absent' 1 || fail "$what: the launcher did not see the host leave"
expect_back_minimised "$what"
expect_close_title "Свернуть" "$what"
bring_back "$what"

what="the watcher leaving while the window is hidden"
kill -USR1 "$watcher_pid"
wait_log 'tray host present' 2 || fail "$what: the launcher did not see the host come back"
expect_close_title "Свернуть в трей" "$what"
expect_close hidden "$what"
kill "$watcher_pid"
wait "$watcher_pid" 2>/dev/null
watcher_pid=""
wait_log 'tray host absent' 2 || fail "$what: the launcher did not see the host leave"
expect_back_minimised "$what"
bring_back "$what"

what="the watcher gone"
expect_close_title "Свернуть" "$what"
expect_close minimised "$what"
bring_back "$what"

grep -q 'Gdk-CRITICAL' "$work/err" && fail "GTK reported: $(grep -m1 'Gdk-CRITICAL' "$work/err")"

if ((failed)); then
  echo "--- launcher output"
  grep -i 'tray' "$work/out" | tail -20
  grep -v "dbind\|^$" "$work/err" | tail -n 20
  exit 1
fi
echo "tray host e2e: ok"
