#!/usr/bin/env bash
# The launcher as a desktop program, end to end under Xvfb with a window manager and a
# StatusNotifierWatcher stand-in on the test bus: the tray's menu as a panel reads it over
# D-Bus, the tooltip of the page's "✕" ("Свернуть в трей"), hide to tray and back, the menu's
# actions reaching the page, a second launch's deep links, the install root filled at start-up,
# the Discord activity "В лаунчере" set at start and cleared at the quit, and a quit from the
# tray that leaves no thread, child process or tray item behind.
#
#   tray_e2e.sh <Veldoran program> <scenario.js> <screenshot folder> <Discord IPC fake program>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 170 "$0" "$@"
# shellcheck source=lib/tray.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/tray.sh"
# shellcheck source=lib/window.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/window.sh"
e2e_arguments launcher scenario outdir discord_fake -- "$@"

e2e_work_folder launcher_pid watcher_pid wm_pid discord_pid
e2e_private_folders
e2e_scenario "$scenario"
root="$LOCALAPPDATA/Veldoran"

openbox >/dev/null 2>&1 &
wm_pid=$!
e2e_start_tray_watcher
# Discord's socket is looked for in the runtime folder first.
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
"$discord_fake" "$XDG_RUNTIME_DIR/discord-ipc-0" >"$work/discord" 2>&1 &
discord_pid=$!
for _ in $(seq 1 50); do
  grep -q '^ready' "$work/discord" && break
  sleep 0.1
done
# The activities the launcher set, one JSON value per line ("null" for a cleared one).
activities() {
  "$e2e_python" -c '
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    parts = line.split(" ", 2)
    if len(parts) == 3 and parts[1] == "1":
        frame = json.loads(parts[2])
        if frame.get("cmd") == "SET_ACTIVITY":
            print(json.dumps(frame["args"].get("activity"), ensure_ascii=False, sort_keys=True))
' "$work/discord"
}

"$launcher" >"$work/out" 2>"$work/err" &
launcher_pid=$!

e2e_wait_tray_item || fail "no tray item registered with the watcher"
e2e_wait_report '"listening"' || fail "the page did not start listening"

# --- With a panel from the start, the page's "✕" says that it hides to the tray --------------
for _ in $(seq 1 100); do
  grep -q 'page ready' "$work/out" && break
  sleep 0.1
done
# The ready answer has reached the page by now.
sleep 1
close_title="$(grep '^TEST-REPORT {"closeLabel"' "$work/out" | tail -1 | cut -d' ' -f2-)"
[[ "$close_title" == '{"closeLabel":"Свернуть в трей","closeTitle":"Свернуть в трей"}' ]] ||
  fail "the tooltip of ✕ with a panel: $close_title"

# --- The menu, as a panel sees it -----------------------------------------------------------
items="$(e2e_tray items)"
want=$'Открыть\tenabled=True\tvisible=True\nДрузья\tenabled=True\tvisible=True\nНастройки\tenabled=True\tvisible=True\nВыход\tenabled=True\tvisible=True'
[[ "$items" == "$want" ]] || fail "tray menu: $items"
props="$(e2e_tray props)"
grep -q $'^Title\tVeldoran$' <<<"$props" || fail "tray title: $props"
grep -q $'^Status\tActive$' <<<"$props" || fail "tray status: $props"
grep -q $'^ItemIsMenu\t0$' <<<"$props" || fail "the tray item says it is a menu: $props"
grep -q $'^ToolTip\tVeldoran$' <<<"$props" || fail "tray tooltip: $props"
# The icon is the tray's own image (the one the unread badge is painted on), sent as pixels.
tray_image="$(dirname "${BASH_SOURCE[0]}")/../../ui/assets/tray-icon.png"
if e2e_tray pixmap "$work/icon.pam"; then
  differ="$(compare -metric AE "$work/icon.pam" "$tray_image" null: 2>&1)"
  [[ "$differ" == 0 ]] ||
    fail "the tray icon ($(identify -format %wx%h "$work/icon.pam")) is not the tray image: $differ"
else
  fail "the tray icon has no pixels"
fi

# --- Hide to tray and back ------------------------------------------------------------------
net_state() { xprop -id "$(main_window)" _NET_WM_STATE 2>/dev/null; }
# Only the newest lines of the page's reports count after each action.
reports_from() { tail -n +"$1" "$work/out" | grep '^TEST-REPORT {"event"' | cut -d' ' -f2-; }
out_lines() { wc -l <"$work/out"; }

wait_map_state IsViewable || fail "the main window is not shown at start"
e2e_shot tray-start
close_window() {
  xdotool windowactivate --sync "$(main_window)" >/dev/null 2>&1
  xdotool key --clearmodifiers alt+F4
}
close_window
wait_map_state IsUnMapped || fail "alt+F4 did not hide the window: $(map_state)"
kill -0 "$launcher_pid" 2>/dev/null || fail "closing the window ended the launcher"

e2e_tray click "Открыть"
wait_map_state IsViewable || fail "\"Открыть\" did not bring the window back"
# GTK writes the window's taskbar state before it maps it: a window shown without its taskbar
# entry would carry the skip flag that the close set.
sleep 0.3
net_state | grep -q _NET_WM_STATE_SKIP_TASKBAR && fail "the shown window is still off the taskbar"
e2e_shot tray-shown-again

# A left click on the icon, as a panel sends it (Activate), shows the window too, with its
# taskbar button, and tells the page nothing.
close_window
wait_map_state IsUnMapped || fail "the window did not hide before the left click"
from=$(($(out_lines) + 1))
e2e_tray activate
wait_map_state IsViewable || fail "a left click on the icon did not bring the window back"
sleep 0.3
net_state | grep -q _NET_WM_STATE_SKIP_TASKBAR && fail "the window came back off the taskbar"
[[ -z "$(reports_from "$from")" ]] || fail "the left click sent: $(reports_from "$from")"

for action in friends settings; do
  label=Друзья
  [[ $action == settings ]] && label=Настройки
  close_window
  wait_map_state IsUnMapped || fail "the window did not hide before \"$label\""
  from=$(($(out_lines) + 1))
  e2e_tray click "$label"
  wait_map_state IsViewable || fail "\"$label\" did not bring the window back"
  for _ in $(seq 1 50); do
    [[ -n "$(reports_from "$from")" ]] && break
    sleep 0.1
  done
  got="$(reports_from "$from")"
  [[ "$got" == "{\"event\":\"tray-action\",\"payload\":{\"action\":\"$action\"}}" ]] ||
    fail "\"$label\" reached the page as: $got"
  sleep 0.5
  e2e_shot "tray-$action"
done

# --- A second launch hands its deep links over ----------------------------------------------
close_window
wait_map_state IsUnMapped || fail "the window did not hide before the second launch"
from=$(($(out_lines) + 1))
"$launcher" "veldoran://play?serverId=abc" "   " "--deep-link=veldoran://friend?user=%D0%9F%22%3C%2F" \
  "not-a-link" >"$work/second-out" 2>&1
code=$?
[[ $code == 0 ]] || fail "the second launch ended with $code"
wait_map_state IsViewable || fail "the second launch did not bring the window back"
for _ in $(seq 1 50); do
  [[ "$(reports_from "$from" | wc -l)" -ge 4 ]] && break
  sleep 0.1
done
want_links='{"event":"deep-link","payload":{"invite":{"play":true,"serverId":"abc"},"play":true,"serverId":"abc"}}
{"event":"accept-game-invite","payload":{"play":true,"serverId":"abc"}}
{"event":"deep-link","payload":{"friend":"П\"</","username":"П\"</"}}
{"event":"open-friend-dm","payload":{"username":"П\"</"}}'
got="$(reports_from "$from")"
[[ "$got" == "$want_links" ]] || fail "deep links reached the page as: $got"

# --- The install root filled at start-up ----------------------------------------------------
cmp -s "$launcher" "$root/app-1.5.84/Veldoran" || fail "the program was not copied into app-1.5.84"
[[ "$(stat -c %a "$root/app-1.5.84/Veldoran")" == 755 ]] || fail "the installed copy is not 0755"
[[ "$(readlink "$root/app-current")" == "$root/app-1.5.84" ]] ||
  fail "app-current points at $(readlink "$root/app-current")"
grep -q '"version": "1.5.84"' "$root/current.json" || fail "current.json: $(cat "$root/current.json")"
[[ -f "$root/bootstrap-config.json" && -d "$root/updates" ]] || fail "no bootstrap-config.json"

# --- Discord presence -----------------------------------------------------------------------
for _ in $(seq 1 100); do
  activities | grep -q 'В лаунчере' && break
  sleep 0.1
done
first="$(activities | head -1)"
[[ "$first" == *'"details": "В лаунчере"'* && "$first" == *'"state": "Выбирает сервер"'* ]] ||
  fail "the first Discord activity was: $first"

# --- Named threads, then a quit from the tray -----------------------------------------------
threads="$(cat /proc/"$launcher_pid"/task/*/comm 2>/dev/null)"
grep -qx veldoran-rpc <<<"$threads" || fail "no Discord presence thread: $threads"
grep -q 'discord rpc worker started' "$work/out" || fail "presence was never started"
children="$(pgrep -P "$launcher_pid" | tr '\n' ' ')"
[[ -n "$children" ]] || fail "the web view's processes were not found"

e2e_tray click "Выход"
ended=""
for _ in $(seq 1 80); do
  if ! kill -0 "$launcher_pid" 2>/dev/null; then
    ended=1
    break
  fi
  sleep 0.1
done
if [[ -z "$ended" ]]; then
  fail "\"Выход\" did not end the launcher within 8 s"
else
  wait "$launcher_pid"
  code=$?
  [[ $code == 0 ]] || fail "the launcher ended with $code after \"Выход\""
  launcher_pid=""
fi
for _ in $(seq 1 50); do
  left=""
  for pid in $children; do kill -0 "$pid" 2>/dev/null && left+="$pid "; done
  [[ -z "$left" ]] && break
  sleep 0.1
done
[[ -z "$left" ]] || fail "child processes outlived the launcher: $left"
grep -q "^gone $tray_name\$" "$work/tray" || fail "the tray item stayed on the bus"
grep -q 'launcher quitting' "$work/out" || fail "the quit was not the clean-up's"
[[ "$(activities | tail -1)" == null ]] ||
  fail "the Discord activity was not cleared at the quit: $(activities | tail -1)"
grep -q 'did not stop in time' "$work/out" && fail "a thread had to be left running"

if ((failed)); then
  echo "--- launcher output"
  tail -40 "$work/out"
  grep -v "dbind\|^$" "$work/err" | tail -n 30
  exit 1
fi
echo "tray e2e: ok"
