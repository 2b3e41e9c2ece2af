#!/usr/bin/env bash
# The tray item as a desktop's panel sees it, end to end under Xvfb with a window manager and
# the StatusNotifierWatcher stand-in on the test bus, every call made with gdbus as a panel
# makes it: the item's properties (no menu of its own, its menu's path, the tooltip "Veldoran",
# an empty icon theme path, window id 0, its 32×32 pixels), the tooltip naming the unread count
# the page sets ("Veldoran — 3 непрочитанных", NewToolTip sent) and plain again at 0, a left
# click (Activate) bringing a window hidden by its close back with its taskbar button while a
# middle click and a request for the icon's own menu leave it hidden, the menu read over
# com.canonical.dbusmenu, the item registering again with a watcher that restarts, and "Выход"
# clicked in the menu ending the launcher.
#
#   tray_item_e2e.sh <Veldoran program> <scenario.js> <screenshot folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 170 "$0" "$@"
# shellcheck source=lib/tray.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/tray.sh"
# shellcheck source=lib/window.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/window.sh"
e2e_arguments launcher scenario outdir -- "$@"

e2e_work_folder launcher_pid watcher_pid wm_pid monitor_pid
e2e_private_folders
e2e_scenario "$scenario"

openbox >/dev/null 2>&1 &
wm_pid=$!
e2e_start_tray_watcher
"$launcher" >"$work/out" 2>"$work/err" &
launcher_pid=$!
e2e_wait_tray_item || fail "no tray item registered with the watcher"
e2e_wait_report '"listening"' || fail "the page did not start listening"

# A call on the item, a property of it, a call on its menu.
item() { gdbus call --session --dest "$tray_name" --object-path "$tray_path" "$@" 2>&1; }
prop() { item --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$1"; }
menu() {
  gdbus call --session --dest "$tray_name" --object-path "$menu_path" \
    --method "com.canonical.dbusmenu.$1" "${@:2}" 2>&1
}
# The tooltip as gdbus prints it: no icon of its own, the title $1, no text.
tooltip_of() { printf "(<('', @a(iiay) [], '%s', '')>,)" "$1"; }
wait_tooltip() {
  for _ in $(seq 1 50); do
    [[ "$(prop ToolTip)" == "$(tooltip_of "$1")" ]] && return 0
    sleep 0.1
  done
  return 1
}
signals() { grep -c "org.kde.StatusNotifierItem.$1 ()" "$work/signals"; }

gdbus monitor --session --dest "$tray_name" --object-path "$tray_path" >"$work/signals" 2>&1 &
monitor_pid=$!

# --- What a panel reads --------------------------------------------------------------------
# lxqt-panel logs an error at every icon refresh without IconThemePath; WindowId ties no window.
for check in "ItemIsMenu=(<false>,)" "Category=(<'ApplicationStatus'>,)" "Id=(<'veldoran'>,)" "Title=(<'Veldoran'>,)" \
  "Status=(<'Active'>,)" "IconThemePath=(<''>,)" "WindowId=(<0>,)"; do
  name="${check%%=*}"
  got="$(prop "$name")"
  [[ "$got" == "${check#*=}" ]] || fail "$name reads $got"
done
menu_path="$(prop Menu | grep -oP "^\(<objectpath '\K/[^']*(?='>,\)$)")"
[[ -n "$menu_path" ]] || fail "the item names no menu: $(prop Menu)"
[[ "$(prop ToolTip)" == "$(tooltip_of Veldoran)" ]] || fail "the tooltip at start: $(prop ToolTip)"
pixmap="$(prop IconPixmap)"
[[ "$pixmap" == "(<[(32, 32, [byte "* ]] || fail "the icon's pixels: ${pixmap:0:80}"
all="$(item --method org.freedesktop.DBus.Properties.GetAll org.kde.StatusNotifierItem)"
for name in IconThemePath WindowId IconPixmap ToolTip Menu; do
  grep -qF "'$name':" <<<"$all" || fail "GetAll has no $name: ${all:0:200}"
done
introspection="$(gdbus introspect --session --dest "$tray_name" --object-path "$tray_path")"
for member in "Activate(" "SecondaryActivate(" "ContextMenu(" "Scroll(" "NewIcon(" \
  "NewToolTip(" "NewTitle(" "NewStatus("; do
  grep -qF "$member" <<<"$introspection" || fail "the item has no $member"
done

# --- The menu over com.canonical.dbusmenu ---------------------------------------------------
layout="$(menu GetLayout -- 0 -1 '@as []')"
labels="$(grep -oP "'label': <'\K[^']*" <<<"$layout" | paste -sd '|')"
[[ "$labels" == "Открыть|Друзья|Настройки|Выход" ]] || fail "the menu's items: $labels ($layout)"
# The menu item with the label $1, clicked as a panel reports it.
click() {
  local id
  id="$(grep -oP "<\(\K[0-9]+(?=, \{[^}]*'label': <'$1'>)" <<<"$layout")"
  [[ -n "$id" ]] || { fail "no menu item $1"; return 1; }
  menu Event "$id" clicked '<0>' 0 >/dev/null
}

# --- The unread count in the tooltip --------------------------------------------------------
click Друзья
e2e_wait_report '"badge":3' || fail "the page did not set the count 3"
grep -q '"answer":{"count":3,"ok":true},"badge":3' "$work/out" || fail "the answer to the count 3"
wait_tooltip "Veldoran — 3 непрочитанных" || fail "the tooltip with 3 unread: $(prop ToolTip)"
[[ "$(signals NewToolTip)" -ge 1 ]] || fail "no NewToolTip for the count 3"
[[ "$(signals NewIcon)" -ge 1 ]] || fail "no NewIcon for the count 3"
shown="$(signals NewToolTip)"
click Настройки
e2e_wait_report '"badge":0' || fail "the page did not set the count 0"
wait_tooltip "Veldoran" || fail "the tooltip with nothing unread: $(prop ToolTip)"
[[ "$(signals NewToolTip)" -gt "$shown" ]] || fail "no NewToolTip for the count 0"

# --- A left click brings a window hidden by its close back -----------------------------------
net_state() { xprop -id "$(main_window)" _NET_WM_STATE 2>/dev/null; }
close_window() {
  xdotool windowactivate --sync "$(main_window)" >/dev/null 2>&1
  xdotool key --clearmodifiers alt+F4
}
wait_map_state IsViewable || fail "the main window is not shown"
close_window
wait_map_state IsUnMapped || fail "the close did not hide the window: $(map_state)"
# A middle click and a request for the icon's own menu (the panel shows the exported one).
item --method org.kde.StatusNotifierItem.SecondaryActivate 0 0 >/dev/null
item --method org.kde.StatusNotifierItem.ContextMenu 0 0 >/dev/null
item --method org.kde.StatusNotifierItem.Scroll 1 vertical >/dev/null
sleep 1
[[ "$(map_state)" == IsUnMapped ]] || fail "a middle click or the icon's menu showed the window"
e2e_shot tray-item-hidden
answer="$(item --method org.kde.StatusNotifierItem.Activate 0 0)"
[[ "$answer" == "()" ]] || fail "Activate answered: $answer"
wait_map_state IsViewable || fail "Activate did not bring the window back"
# GTK writes the window's taskbar state before it maps it.
sleep 0.3
net_state | grep -q _NET_WM_STATE_SKIP_TASKBAR && fail "the window came back without its taskbar button"
e2e_shot tray-item-activated

# --- A watcher that restarts gets the item again --------------------------------------------
registered() { grep -vc '^gone ' "$work/tray"; }
before="$(registered)"
kill "$watcher_pid"
wait "$watcher_pid" 2>/dev/null
watcher_pid=""
e2e_start_tray_watcher
for _ in $(seq 1 100); do
  [[ "$(registered)" -gt "$before" ]] && break
  sleep 0.1
done
[[ "$(registered)" -gt "$before" ]] || fail "the item did not register with the new watcher"
[[ "$(grep -v '^gone ' "$work/tray" | tail -1)" == "$tray_name $tray_path" ]] ||
  fail "the new registration: $(tail -1 "$work/tray")"

# --- "Выход" from the menu ------------------------------------------------------------------
click Выход
if e2e_wait_end "$launcher_pid"; then
  launcher_pid=""
else
  fail "\"Выход\" did not end the launcher with exit code 0"
fi
for _ in $(seq 1 50); do
  grep -q "^gone $tray_name\$" "$work/tray" && break
  sleep 0.1
done
grep -q "^gone $tray_name\$" "$work/tray" || fail "the tray item stayed on the bus"
grep -q 'launcher quitting' "$work/out" || fail "the quit was not the clean-up's"

e2e_exit_if_failed
echo "tray item e2e: ok"
