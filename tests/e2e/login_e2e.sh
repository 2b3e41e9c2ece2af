#!/usr/bin/env bash
# End-to-end login: the real launcher under Xvfb against the site fake (reached under the
# site's real host name), from the login form to the main application, with screenshots of
# both screens in the output folder.
#
#   login_e2e.sh <Veldoran program> <veldoran-site-fake program> <scenario.js> <output folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 170 "$0" "$@"
e2e_arguments launcher site_fake scenario outdir -- "$@"

e2e_work_folder launcher_pid site_pid

e2e_require_site_fake "$site_fake"

e2e_private_folders
e2e_start_launcher "$launcher" "$scenario"

if e2e_wait_report '"step":"form"'; then
  e2e_shot_painted login-form
else
  fail "the login form never appeared"
fi
if e2e_wait_report '"pass"'; then
  sleep 1
  e2e_shot_painted main-screen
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

e2e_exit_if_failed
echo "screenshots: $outdir/login-form.png $outdir/main-screen.png"
echo "PASS"
