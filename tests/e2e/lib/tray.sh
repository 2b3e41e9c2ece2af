# Tray helpers of the end-to-end scripts: a StatusNotifierWatcher stand-in on the test bus and
# a panel's view of the registered item's menu (com.canonical.dbusmenu). Source after lib.sh.
#
#   e2e_start_tray_watcher [--no-host]
#                                     starts the watcher (id in $watcher_pid), lines in $work/tray;
#                                     with --no-host no panel host is registered until SIGUSR1
#   e2e_wait_tray_item                waits for a registration; sets $tray_name and $tray_path
#   e2e_tray <command> [label]        runs tray_menu.py on that item (items, props, click)

e2e_tray_lib="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# Debian's own interpreter: its python3-dbus and python3-gi are what the helpers import.
e2e_python=/usr/bin/python3

e2e_start_tray_watcher() {
  "$e2e_python" "$e2e_tray_lib/sni_watcher.py" "$work/tray" "$@" >"$work/watcher" 2>&1 &
  watcher_pid=$!
  for _ in $(seq 1 100); do
    grep -q '^ready' "$work/watcher" 2>/dev/null && return 0
    kill -0 "$watcher_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "FAIL: the StatusNotifierWatcher stand-in did not start"
  cat "$work/watcher"
  exit 1
}

e2e_wait_tray_item() {
  tray_name="" tray_path=""
  for _ in $(seq 1 300); do
    if [[ -s "$work/tray" ]]; then
      read -r tray_name tray_path < <(grep -v '^gone ' "$work/tray" | tail -1)
      [[ -n "$tray_path" ]] && return 0
    fi
    sleep 0.1
  done
  return 1
}

e2e_tray() {
  "$e2e_python" "$e2e_tray_lib/tray_menu.py" "$tray_name" "$tray_path" "$@"
}
