#!/usr/bin/env bash
# The launcher and its install root, end to end: a start finds a newer installed build and
# hands over to it (started from its own folder, without arguments, and this copy ends before
# it opens a window); a newer-numbered folder holding this very build does not make it start
# itself again; the installed copy repairs its shortcuts once, as XDG desktop entries with the
# icon in the hicolor theme.
#
#   install_e2e.sh <Veldoran program>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 170 "$0" "$@"
e2e_arguments launcher -- "$@"

e2e_work_folder launcher_pid
e2e_private_folders
root="$LOCALAPPDATA/Veldoran"
startup_log="$APPDATA/veldoran-launcher/startup.log"

# Starts a program as the launcher; "setup ok" in the start-up log means it runs normally.
start_launcher() {
  : >"$startup_log" 2>/dev/null
  "$@" >"$work/out" 2>"$work/err" &
  launcher_pid=$!
}
wait_setup_ok() {
  for _ in $(seq 1 300); do
    grep -q 'setup ok$' "$startup_log" 2>/dev/null && return 0
    kill -0 "$launcher_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# --- Hand-over to a newer installed build ---------------------------------------------------
mkdir -p "$root/app-1.5.90"
printf '{\n  "version": "1.5.90",\n  "updatedAt": "2026-01-01T00:00:00+00:00"\n}' >"$root/current.json"
cat >"$root/app-1.5.90/Veldoran" <<SCRIPT
#!/bin/sh
echo "\$PWD|\$#|\$LOCALAPPDATA" > "$work/newer-ran"
SCRIPT
chmod 755 "$root/app-1.5.90/Veldoran"
# Its record, as the install of the newer build wrote it (the stand-in script proves nothing by
# itself).
printf '{"entries": ["app-1.5.90", "current.json"]}' >"$root/.veldoran-install.json"
mkdir -p "$APPDATA/veldoran-launcher"
start_launcher "$launcher"
for _ in $(seq 1 100); do
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$launcher_pid" 2>/dev/null; then
  fail "the older copy kept running beside the newer build"
  e2e_stop_launcher
else
  wait "$launcher_pid"
  code=$?
  launcher_pid=""
  [[ $code == 0 ]] || fail "the older copy ended with $code"
fi
for _ in $(seq 1 50); do
  [[ -s "$work/newer-ran" ]] && break
  sleep 0.1
done
[[ "$(cat "$work/newer-ran" 2>/dev/null)" == "$root/app-1.5.90|0|$LOCALAPPDATA" ]] ||
  fail "the newer build ran as: $(cat "$work/newer-ran" 2>/dev/null)"
grep -q 'relaunching newer installed version$' "$startup_log" ||
  fail "startup.log lacks the relaunch entry"
grep -q 'setup ok$' "$startup_log" && fail "the older copy opened its window before handing over"
[[ "$(readlink "$root/app-current")" == "$root/app-1.5.90" ]] ||
  fail "app-current points at $(readlink "$root/app-current")"
[[ -e "$root/app-1.5.84" ]] && fail "the older copy installed itself under a newer build"
grep -q '"version": "1.5.90"' "$root/current.json" || fail "current.json was rewritten"

# --- A newer-numbered folder holding this very build: no relaunch loop ----------------------
rm -f "$work/newer-ran"
cp "$launcher" "$root/app-1.5.90/Veldoran"
start_launcher "$root/app-1.5.90/Veldoran"
wait_setup_ok || fail "the copy in app-1.5.90 did not start normally: $(cat "$startup_log")"
grep -q 'relaunching' "$startup_log" && fail "the copy in app-1.5.90 started itself again"
[[ "$(pgrep -c -f "$root/app-1.5.90/Veldoran")" == 1 ]] ||
  fail "more than one copy runs: $(pgrep -a -f "$root/app-1.5.90/Veldoran")"
e2e_stop_launcher

# --- Shortcuts repaired once by the installed copy ------------------------------------------
rm -rf "$root"
start_launcher "$launcher"
wait_setup_ok || fail "the first start failed: $(cat "$startup_log")"
e2e_stop_launcher
[[ -x "$root/app-current/Veldoran" ]] || fail "the first start did not install the program"
[[ -e "$root/updates/.shortcut-fix-v2" ]] &&
  fail "a build started from outside the install root repaired shortcuts"

menu="$XDG_DATA_HOME/applications/Veldoran.desktop"
desktop="$HOME/Desktop/Veldoran.desktop"
icon="$XDG_DATA_HOME/icons/hicolor/128x128/apps/veldoran.png"
mkdir -p "$HOME/Desktop"
printf '[Desktop Entry]\nType=Application\nName=Old\nExec=/old/place/Veldoran\n' >"$desktop"
start_launcher "$root/app-current/Veldoran"
for _ in $(seq 1 100); do
  [[ -f "$root/updates/.shortcut-fix-v2" ]] && break
  sleep 0.1
done
wait_setup_ok || fail "the installed copy did not start: $(cat "$startup_log")"
e2e_stop_launcher
[[ "$(cat "$root/updates/.shortcut-fix-v2" 2>/dev/null)" == 1 ]] || fail "no repair marker"
for entry in "$menu" "$desktop"; do
  grep -qx "Exec=\"$root/app-current/Veldoran\"" "$entry" || fail "$entry: $(cat "$entry")"
  grep -qx "Path=$root" "$entry" || fail "$entry has no working folder"
  grep -qx 'Icon=veldoran' "$entry" || fail "$entry has no icon"
  # desktop-file-validate is not needed: the keys above are the ones a menu reads.
  [[ "$(stat -c %a "$entry")" == 755 ]] || fail "$entry is not executable"
done
[[ "$(file -b "$icon" 2>/dev/null)" == 'PNG image data, 128 x 128'* ]] ||
  fail "the icon is missing from the hicolor theme: $(file -b "$icon" 2>&1)"

rm -f "$menu" "$desktop"
start_launcher "$root/app-current/Veldoran"
wait_setup_ok || fail "the third start failed"
sleep 1
e2e_stop_launcher
[[ -e "$menu" || -e "$desktop" ]] && fail "the shortcuts were written again despite the marker"

if ((failed)); then
  echo "--- launcher output"
  tail -n 30 "$work/out" "$work/err"
  exit 1
fi
echo "install e2e: ok"
