#!/usr/bin/env bash
# End-to-end look of the screens whose controls are ours: the real launcher under Xvfb against
# the site fake. The scenario measures each state in the real engine; this script saves a
# screenshot of each in the output folder:
#   auth-full.png       the login box with pending banner, resend button, error and help link
#   auth-full-end.png   the same, the login screen scrolled to its end
#   main-controls.png   the main application with both drop-down lists, one focused
#
#   screens_e2e.sh <Veldoran program> <veldoran-site-fake program> <scenario.js> <output folder>
set -uo pipefail

launcher="$1"
site_fake="$2"
scenario="$3"
outdir="$4"

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 170 "$0" "$@"

launcher_pid=""
site_pid=""
e2e_work_folder launcher_pid site_pid
mkdir -p "$outdir"

e2e_start_site_fake "$site_fake"
e2e_private_folders
export VELDORAN_TEST_SCENARIO="$scenario"

"$launcher" >"$work/out" 2>"$work/err" &
launcher_pid=$!

for step in auth-full auth-full-end main-controls; do
  if e2e_wait_report "\"step\":\"$step\""; then
    sleep 0.5
    e2e_shot "$step"
  else
    fail "the page never reached $step"
    break
  fi
done
e2e_wait_report '"pass"'
report="$(grep '^TEST-REPORT .*"pass"' "$work/out" | tail -1)"
if [[ "$report" != *'"pass":true'* ]]; then
  fail "scenario: ${report:-no report}"
else
  grep '^TEST-REPORT .*"step"' "$work/out" | cut -d' ' -f2-
fi

if [[ $failed -ne 0 ]]; then
  echo "--- launcher stdout"; cat "$work/out"
  echo "--- launcher stderr"; tail -50 "$work/err"
  exit 1
fi
echo "screenshots: $outdir/auth-full.png $outdir/auth-full-end.png $outdir/main-controls.png"
echo "PASS"
