#!/usr/bin/env bash
# End-to-end login: the real launcher under Xvfb against the site fake (reached under the
# site's real host name), from the login form to the main application, with screenshots of
# both screens in the output folder.
#
#   login_e2e.sh <Veldoran program> <veldoran-site-fake program> <scenario.js> <output folder>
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

"$site_fake" >"$work/site" 2>"$work/site-err" &
site_pid=$!
for _ in $(seq 1 100); do
  [[ -s "$work/site" ]] && break
  sleep 0.1
done
ready="$(head -1 "$work/site")"
if [[ -z "$ready" ]]; then
  echo "FAIL: the site fake did not start"; cat "$work/site-err"; exit 1
fi
read -r ca connect_to < <(node -e '
  const r = JSON.parse(process.argv[1]);
  const c = Array.isArray(r.connectTo) ? r.connectTo.join(";") : r.connectTo;
  console.log(r.ca + " " + c);' "$ready")

e2e_private_folders
export VELDORAN_NO_SECRET_SERVICE=1
export VELDORAN_CONNECT_TO="$connect_to" VELDORAN_EXTRA_CA="$ca"
export VELDORAN_TEST_SCENARIO="$scenario"

"$launcher" >"$work/out" 2>"$work/err" &
launcher_pid=$!

wait_report() {
  local pattern="$1"
  for _ in $(seq 1 600); do
    grep -q "^TEST-REPORT .*$pattern" "$work/out" 2>/dev/null && return 0
    kill -0 "$launcher_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

shot() {
  import -window root "$outdir/$1.png" 2>/dev/null || xwd -root -silent | convert xwd:- "$outdir/$1.png"
}

# The window's first frame can reach the X server a few seconds after the page has laid the
# form out: a blank capture (a few hundred bytes of PNG) is taken again.
shot_painted() {
  for _ in $(seq 1 30); do
    shot "$1"
    [[ $(stat -c %s "$outdir/$1.png" 2>/dev/null || echo 0) -gt 8192 ]] && return 0
    sleep 0.2
  done
  fail "the window stayed blank for the $1 screenshot"
}

if wait_report '"step":"form"'; then
  shot_painted login-form
else
  fail "the login form never appeared"
fi
if wait_report '"pass"'; then
  sleep 1
  shot_painted main-screen
fi
report="$(grep '^TEST-REPORT .*"pass"' "$work/out" | tail -1)"
if [[ "$report" != *'"pass":true'* ]]; then
  fail "scenario: ${report:-no report}"
elif [[ "$report" != *'"nick":"player"'* ]]; then
  fail "the account card does not show the player: $report"
else
  echo "scenario: $report"
fi
for face in 'Inter 400' 'Cormorant Garamond 700'; do
  [[ "$report" == *"\"$face\""* ]] || fail "the embedded face $face was not loaded: $report"
done
settings="$APPDATA/veldoran-launcher/settings.json"
grep -q '"username": "player"' "$settings" 2>/dev/null || fail "settings.json lacks the signed-in name"

if [[ $failed -ne 0 ]]; then
  echo "--- launcher stdout"; cat "$work/out"
  echo "--- launcher stderr"; tail -50 "$work/err"
  echo "--- site fake stderr"; tail -20 "$work/site-err"
  exit 1
fi
echo "screenshots: $outdir/login-form.png $outdir/main-screen.png"
echo "PASS"
