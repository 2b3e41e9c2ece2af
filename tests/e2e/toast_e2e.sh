#!/usr/bin/env bash
# End-to-end: the launcher's own toast window, under a window manager. A direct-message toast
# appears in the bottom-right corner of the screen without taking the focus; a click on it
# opens the conversation in the page; a friend-request toast closed by its corner opens
# nothing; a toast left alone hides itself after six seconds. Then the page's own cards.
# With the window hidden to the tray, a click on a toast and the steam toast's two commands
# each bring it back with its taskbar button. Last, no complaint of the sound library where no
# sound can be played. Screenshots land in the given folder.
#
#   toast_e2e.sh <Veldoran program> <scenario.js> <screenshot folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 170 "$0" "$@"
# shellcheck source=lib/tray.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/tray.sh"
# shellcheck source=lib/window.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/window.sh"
e2e_arguments launcher scenario outdir -- "$@"

e2e_work_folder launcher_pid wm_pid watcher_pid
e2e_private_folders
openbox >/dev/null 2>&1 &
wm_pid=$!
# A desktop with a tray, as one the launcher hides into.
e2e_start_tray_watcher
e2e_scenario "$scenario"

# The screen is 1280 × 800; the toast is 380 × 116, 14 pixels from the corner.
toast_left=$((1280 - 14 - 380))
toast_top=$((800 - 14 - 116))

# The colour of one screen pixel as "#RRGGBB".
pixel() {
  import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
    grep -o '#[0-9A-F]\{6\}' | head -1
}

"$launcher" >"$work/out" 2>"$work/err" &
launcher_pid=$!

report_of() { grep -m1 "^TEST-REPORT .*\"phase\":\"$1\"" "$work/out" | cut -d' ' -f2-; }

if ! e2e_wait_report '"phase":"dm-shown"'; then
  fail "no toast was asked for"
else
  focus_before="$(xdotool getwindowfocus 2>/dev/null)"
  [[ "$(report_of dm-shown)" == *'"mode":"native-win32"'* ]] ||
    fail "the toast did not go to the window: $(report_of dm-shown)"
  # The accent stripe on the toast's left edge, the panel's background inside.
  for _ in $(seq 1 50); do
    [[ "$(pixel $((toast_left + 2)) $((toast_top + 60)))" == "#C9A254" ]] && break
    sleep 0.1
  done
  sleep 0.3
  e2e_shot toast-dm
  stripe="$(pixel $((toast_left + 2)) $((toast_top + 60)))"
  [[ "$stripe" == "#C9A254" ]] || fail "no toast in the bottom-right corner (stripe $stripe)"
  [[ "$(pixel $((toast_left + 300)) $((toast_top + 20)))" == "#080A10" ]] ||
    fail "the toast's background is not where it belongs"
  [[ "$(xdotool getwindowfocus 2>/dev/null)" == "$focus_before" ]] ||
    fail "the toast took the focus"
  # A click away from the close corner opens the conversation.
  xdotool mousemove $((toast_left + 200)) $((toast_top + 60)) click 1
  if ! e2e_wait_report '"phase":"dm-clicked"'; then
    fail "the click was not reported"
  else
    [[ "$(report_of dm-clicked)" == *'"events":[{"event":"open-friend-dm","payload":{"username":"Alex"}}]'* ]] ||
      fail "the click did not open the conversation: $(report_of dm-clicked)"
  fi
fi

if e2e_wait_report '"phase":"request-shown"'; then
  for _ in $(seq 1 50); do
    [[ "$(pixel $((toast_left + 2)) $((toast_top + 60)))" == "#7DD3FC" ]] && break
    sleep 0.1
  done
  sleep 0.3
  e2e_shot toast-request
  stripe="$(pixel $((toast_left + 2)) $((toast_top + 60)))"
  [[ "$stripe" == "#7DD3FC" ]] || fail "no friend-request toast (stripe $stripe)"
  # The close corner only hides the toast.
  xdotool mousemove $((toast_left + 380 - 12)) $((toast_top + 12)) click 1
  sleep 0.5
  [[ "$(pixel $((toast_left + 2)) $((toast_top + 60)))" != "#7DD3FC" ]] ||
    fail "the close corner did not hide the toast"
  if e2e_wait_report '"phase":"request-closed"'; then
    [[ "$(report_of request-closed)" == *'"events":[{"event":"open-friend-dm","payload":{"username":"Alex"}}]'* ]] ||
      fail "the close corner opened something: $(report_of request-closed)"
  else
    fail "no report after the close corner"
  fi
else
  fail "the friend-request toast was not asked for"
fi

if e2e_wait_report '"phase":"playing-shown"'; then
  for _ in $(seq 1 50); do
    [[ "$(pixel $((toast_left + 2)) $((toast_top + 60)))" == "#86EFAC" ]] && break
    sleep 0.1
  done
  [[ "$(pixel $((toast_left + 2)) $((toast_top + 60)))" == "#86EFAC" ]] ||
    fail "no friend-playing toast"
  sleep 6.5
  [[ "$(pixel $((toast_left + 2)) $((toast_top + 60)))" != "#86EFAC" ]] ||
    fail "the toast did not hide itself after six seconds"
else
  fail "the friend-playing toast was not asked for"
fi

if e2e_wait_report '"phase":"inapp-shown"'; then
  sleep 1
  e2e_shot toast-inapp
  echo "page cards: $(report_of inapp-shown)"
  [[ "$(report_of inapp-shown)" == *'"cards":3'* ]] ||
    fail "the page did not draw its cards: $(report_of inapp-shown)"
else
  fail "no report of the page's cards"
fi

# --- Back from the tray ---------------------------------------------------------------------
net_state() { xprop -id "$(main_window)" _NET_WM_STATE 2>/dev/null; }
hidden_to_tray() {
  e2e_wait_report "\"phase\":\"$1\"" || { fail "no report $1"; return 1; }
  wait_map_state IsUnMapped || { fail "$1: the window was not hidden: $(map_state)"; return 1; }
}
# GTK writes the window's taskbar state before it maps it: a window shown without its taskbar
# entry would still carry the skip flag that hiding to the tray set.
back_with_taskbar_button() {
  wait_map_state IsViewable || { fail "$1 did not bring the window back"; return 1; }
  sleep 0.3
  if net_state | grep -q _NET_WM_STATE_SKIP_TASKBAR; then
    fail "$1 brought the window back without its taskbar button"
  fi
}

if hidden_to_tray tray-hidden-dm && e2e_wait_report '"phase":"tray-dm-shown"'; then
  for _ in $(seq 1 50); do
    [[ "$(pixel $((toast_left + 2)) $((toast_top + 60)))" == "#C9A254" ]] && break
    sleep 0.1
  done
  [[ "$(pixel $((toast_left + 2)) $((toast_top + 60)))" == "#C9A254" ]] ||
    fail "no toast while the window is in the tray"
  xdotool mousemove $((toast_left + 200)) $((toast_top + 60)) click 1
  back_with_taskbar_button "a click on the toast"
  e2e_shot toast-back-from-tray
  if e2e_wait_report '"phase":"tray-dm-clicked"'; then
    [[ "$(report_of tray-dm-clicked)" == *'"events":[{"event":"open-friend-dm","payload":{"username":"Borya"}}]'* ]] ||
      fail "the click from the tray did not open the conversation: $(report_of tray-dm-clicked)"
  else
    fail "the click from the tray was not reported"
  fi
fi
for command in click action; do
  hidden_to_tray "tray-hidden-steam-$command" || continue
  if e2e_wait_report "\"phase\":\"steam-$command"; then
    back_with_taskbar_button "steam_toast_$command"
  else
    fail "steam_toast_$command was not reported"
  fi
done

# The toasts' sounds: where nothing can play one (no sound server, no sound card, as under
# this Xvfb on most machines), none is tried, so the sound library has nothing to complain of.
grep -q '^ALSA lib' "$work/err" &&
  fail "the sound library wrote to the terminal: $(grep -m1 '^ALSA lib' "$work/err")"

e2e_exit_if_failed
echo "PASS"
