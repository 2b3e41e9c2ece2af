#!/usr/bin/env bash
# The launcher updating itself end to end: the site fake offers build 1.5.90 whose package
# holds a stand-in program; the real launcher under Xvfb lights its update button, shows the
# settings screen at its top and end and the prompt (screenshots "settings.png",
# "settings-end.png" and "update-prompt.png"), refreshes the updater with the one the site
# serves (the real `Update`), installs the build in-launcher behind "app-current", starts it
# with "--veldoran-after-update" and ends. Until the page has confirmed once, another program
# holds the install root (flock on it, as `Update` and `Uninstall` take it): the launcher starts
# without waiting for it (its self-install left for the next start) and the first confirm is
# answered at once with the busy text.
#
#   update_e2e.sh <Veldoran program> <veldoran-site-fake program> <scenario.js> <output folder>
#                 <Update program>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 180 "$0" "$@"
e2e_arguments launcher site_fake scenario outdir updater -- "$@"

e2e_work_folder launcher_pid site_pid holder_pid
e2e_private_folders

# The new build: records how it was started, then ends.
export VELDORAN_LAUNCH_RECORD="$work/launches"
cat >"$work/new-build" <<'SCRIPT'
#!/bin/sh
printf '%s %s cwd=%s\n' "$0" "$*" "$(pwd)" >>"$VELDORAN_LAUNCH_RECORD"
SCRIPT

e2e_require_site_fake "$site_fake" --launcher-update 1.5.90 "$work/new-build" \
  --updater "$updater"
root="$LOCALAPPDATA/Veldoran"
mkdir -p "$root"
flock -x "$root" bash -c 'while [[ ! -e "$1" ]]; do sleep 0.1; done' _ "$work/release" &
holder_pid=$!
for _ in $(seq 1 50); do flock -n -x "$root" true || break; sleep 0.1; done
flock -n -x "$root" true && fail "the install root could not be held"
e2e_start_launcher "$launcher" "$scenario"

# Under load the window's compositor can show a new state seconds after the page laid it out:
# a screenshot is taken again until it shows the state. The login form's green button must show
# first (so the frames have caught up with the page), then the overlays cover it, and scrolling
# the settings changes the picture.
green_pixels() {
  convert "$1" -fuzz 15% -fill '#ff00ff' -opaque '#22c08a' -fuzz 0 -fill black +opaque '#ff00ff' \
    -fill white -opaque '#ff00ff' -format '%[fx:int(mean*w*h+0.5)]' info:
}
changed_from() {
  local pixels
  pixels="$(compare -metric AE -fuzz 8% "$1" "$2" null: 2>&1 >/dev/null | cut -d' ' -f1)"
  [[ "${pixels%%.*}" =~ ^[0-9]+$ ]] && ((${pixels%%.*} > 4000))
}
shows_state() {
  case "$1" in
    baseline) (($(green_pixels "$outdir/baseline.png") >= 5000)) ;;
    settings-end) changed_from "$outdir/settings.png" "$outdir/settings-end.png" ;;
    *) (($(green_pixels "$outdir/$1.png") < 5000)) ;;
  esac
}
for step in baseline settings settings-end update-prompt; do
  if ! e2e_wait_report "\"step\":\"$step\""; then
    fail "the page never reached $step"
    break
  fi
  sleep 0.5
  e2e_shot_painted "$step"
  for _ in $(seq 1 40); do
    shows_state "$step" && break
    sleep 0.2
    e2e_shot "$step"
  done
  shows_state "$step" || fail "the window never showed the $step state"
done
rm -f "$outdir/baseline.png"
if [[ $failed -eq 0 ]]; then
  e2e_wait_report '"step":"busy"' || fail "the page never got the busy answer"
fi
touch "$work/release"
e2e_wait_end "$holder_pid"
holder_pid=""

if [[ $failed -eq 0 ]]; then
  # The launcher answers the page, then ends by itself half a second later.
  for _ in $(seq 1 200); do
    kill -0 "$launcher_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$launcher_pid" 2>/dev/null; then
    fail "the launcher kept running after the hand-off"
  else
    wait "$launcher_pid"
    echo "launcher exit code: $?"
    launcher_pid=""
  fi
  report="$(grep '^TEST-REPORT .*"step":"handoff"' "$work/out" | tail -1)"
  [[ "$report" == *'"pass":true'* ]] || fail "scenario: ${report:-no report}"

  grep -q 'self-install skipped this start: папка установки занята другой программой лаунчера' \
    "$work/out" || fail "the start waited for the install root, or did not say it went on"
  build="$root/app-1.5.90"
  [[ "$(readlink -f "$root/app-current")" == "$(readlink -f "$build")" ]] ||
    fail "app-current does not name app-1.5.90: $(readlink "$root/app-current")"
  grep -q '"version": "1.5.90"' "$root/current.json" 2>/dev/null ||
    fail "current.json: $(cat "$root/current.json" 2>/dev/null)"
  [[ -f "$build/readme.txt" ]] || fail "the package's other files were not installed"
  cmp -s "$root/updates/Update" "$updater" || fail "the updater was not refreshed from the site"
  if grep -h 'fresh Update download skipped' "$work/out" "$work/err"; then
    fail "the updater download was refused"
  fi
  for _ in $(seq 1 50); do
    [[ -s "$work/launches" ]] && break
    sleep 0.1
  done
  expected="$build/Veldoran --veldoran-after-update cwd=$build"
  [[ "$(cat "$work/launches" 2>/dev/null)" == "$expected" ]] ||
    fail "the new build was not started as expected: $(cat "$work/launches" 2>/dev/null)"
fi

e2e_exit_if_failed
echo "screenshots: $outdir/settings.png $outdir/settings-end.png $outdir/update-prompt.png"
echo "PASS"
