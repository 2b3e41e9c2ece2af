#!/usr/bin/env bash
# End-to-end start-up test: the real launcher under Xvfb with its own D-Bus session bus and
# folders in a temporary directory. Checks the start-up log, the page's ready call, round
# trips through the dispatcher (reported by the test scenario) and the single-instance
# guard (a second launch hands over and ends with exit code 0).
#
#   launcher_startup.sh <Veldoran program> <scenario.js>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 150 "$0" "$@"
# shellcheck source=lib/tray.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/tray.sh"
# shellcheck source=lib/window.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/window.sh"
e2e_arguments launcher scenario -- "$@"

e2e_work_folder launcher_pid watcher_pid
e2e_private_folders
# A panel's watcher on the test bus: the launcher registers its tray item with it.
e2e_start_tray_watcher
e2e_scenario "$scenario"
startup_log="$APPDATA/veldoran-launcher/startup.log"

"$launcher" >"$work/out" 2>"$work/err" &
launcher_pid=$!

# The scenario reports once the page has loaded and its round trips are done.
for _ in $(seq 1 600); do
  grep -q '^TEST-REPORT ' "$work/out" 2>/dev/null && break
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.1
done
# The page's own ready call may land just after the scenario's report.
for _ in $(seq 1 50); do
  grep -q 'page ready' "$work/out" 2>/dev/null && break
  sleep 0.1
done

report="$(grep -m1 '^TEST-REPORT ' "$work/out" | cut -d' ' -f2-)"
if [[ -z "$report" ]]; then
  fail "no test report from the page"
elif [[ "$report" != *'"pass":true'* ]]; then
  fail "scenario failures: $report"
else
  echo "scenario: $report"
fi
grep -q 'page ready' "$work/out" || fail "the page never called notify_ui_ready"
grep -Eq '^\[SystemTime \{ intervals: [0-9]+ \}\] start v1\.5\.84$' "$startup_log" ||
  fail "startup.log lacks the start entry"
grep -Eq '^\[SystemTime \{ intervals: [0-9]+ \}\] setup ok$' "$startup_log" ||
  fail "startup.log lacks setup ok"
if e2e_wait_tray_item; then
  [[ "$(e2e_tray items | cut -f1 | tr '\n' ' ')" == "Открыть Друзья Настройки Выход " ]] ||
    fail "the tray's menu is: $(e2e_tray items)"
else
  fail "no tray item registered on the test bus"
fi

# The window carries the launcher's icon. (Only the property's first bytes are read, and grep
# reads all of them: an early "grep -q" would end xprop with SIGPIPE and fail the pipe.)
window_id="$(main_window)"
icon="$([[ -n "$window_id" ]] && xprop -len 16 -id "$window_id" _NET_WM_ICON 2>&1)"
[[ "$icon" == '_NET_WM_ICON(CARDINAL) = '* ]] || fail "the main window has no icon: $icon"

# The scenario's last call, "close", hides the window and leaves the launcher running.
for _ in $(seq 1 50); do
  grep -q '^TEST-REPORT {"closed"' "$work/out" 2>/dev/null && break
  sleep 0.1
done
grep -q '^TEST-REPORT {"closed":{"resolved":null}}' "$work/out" ||
  fail "close did not answer null: $(grep '^TEST-REPORT {"closed"' "$work/out")"
wait_map_state IsUnMapped || fail "the window is still shown after close: $(map_state)"

# A second launch hands its command line to the running launcher and ends with code 0; the
# running launcher shows its window again.
if kill -0 "$launcher_pid" 2>/dev/null; then
  # The scenario runs on every load of the page: its report count shows a reload.
  reports_before="$(grep -c '^TEST-REPORT ' "$work/out")"
  timeout 30 "$launcher" "veldoran://e2e" >"$work/out2" 2>"$work/err2"
  second=$?
  [[ $second -eq 0 ]] || fail "second launch ended with $second"
  starts="$(grep -c 'start v1.5.84' "$startup_log")"
  [[ "$starts" -eq 2 ]] || fail "expected two start entries, found $starts"
  kill -0 "$launcher_pid" 2>/dev/null || fail "the first launcher ended after the second launch"
  wait_map_state IsViewable || fail "the second launch did not bring the window back"
  # The same page comes back, still loaded.
  sleep 1
  reports_after="$(grep -c '^TEST-REPORT ' "$work/out")"
  [[ "$reports_after" -eq "$reports_before" ]] ||
    fail "the page loaded again ($reports_before scenario reports before, $reports_after after)"
else
  fail "the launcher ended early"
fi

# A restart after an update takes the running launcher's place: the old one ends with exit
# code 0 and the new one shows the page.
if kill -0 "$launcher_pid" 2>/dev/null; then
  old_pid="$launcher_pid"
  "$launcher" --veldoran-after-update >"$work/out4" 2>"$work/err4" &
  launcher_pid=$!
  e2e_wait_end "$old_pid"
  old_code=$?
  if [[ $old_code -eq 124 ]]; then
    fail "the old launcher still runs after the restart"
  elif [[ $old_code -ne 0 ]]; then
    fail "the replaced launcher ended with $old_code"
  fi
  for _ in $(seq 1 600); do
    grep -q 'page ready' "$work/out4" 2>/dev/null && break
    kill -0 "$launcher_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q 'page ready' "$work/out4" || fail "the restarted launcher never showed the page"
  grep -q 'CRITICAL' "$work/err" && fail "the replaced launcher reported: $(grep CRITICAL "$work/err")"
fi

# Without a usable WebKitGTK runtime: the log line and the box (on standard error here),
# then exit code 0 without a window.
APPDATA="$work/no-runtime" WEBKIT_EXEC_PATH="$work/no-such-dir" timeout 30 "$launcher" \
  >"$work/out3" 2>"$work/err3"
no_runtime=$?
[[ $no_runtime -eq 0 ]] || fail "missing runtime ended with $no_runtime"
grep -q '\] missing WebView2 Runtime$' "$work/no-runtime/veldoran-launcher/startup.log" ||
  fail "no 'missing WebView2 Runtime' entry"
grep -q "Veldoran — нужен WebKitGTK" "$work/err3" || fail "no missing-runtime box"
grep -q "libwebkit2gtk-4.1-0" "$work/err3" || fail "the missing-runtime box does not name the package"
grep -qi "microsoft" "$work/err3" && fail "the missing-runtime box points at the Windows runtime"

if [[ $failed -ne 0 ]]; then
  echo "--- launcher stdout"; cat "$work/out"
  echo "--- launcher stderr"; tail -50 "$work/err"
  echo "--- startup.log"; cat "$startup_log" 2>/dev/null
  exit 1
fi
echo "PASS"
