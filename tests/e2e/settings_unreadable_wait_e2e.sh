#!/usr/bin/env bash
# A start of the real launcher whose settings.json stays unreadable (EACCES on every open), as
# the player's account (lib/player.sh) against the site fake, after a sign-in of its own through
# the form; the page is left alone:
#   minute   the failure lasts 60 s from the start: meanwhile the page asks for the session less
#            and less often (each pause twice the last, from 1.5 s), the form says that the file
#            cannot be read and names it, and the log says so once; once the file reads, the next
#            check signs the player in, the log says once that it reads again, and the file still
#            holds the session
#   lasting  the failure outlasts the run: after 8 answers (the start's and 7 more, the last some
#            110 s after the start) the page asks no more. The run lasts until 30 s (the longest
#            pause) past the time the last check came, some 145 s, which no page that kept asking
#            every 30 s could pass. The form still says why, the log said so once, and the next
#            start without the failure opens on the main screen.
# Prints when each check came (milliseconds after the page began loading; the start's own check
# comes before any of them). A screenshot of the form saying why lands in
# <output folder>/settings-unreadable-<case>.png: while the file cannot be read (minute), at the
# end (lasting).
#
#   settings_unreadable_wait_e2e.sh <minute|lasting> <Veldoran> <site fake> <scenarios folder>
#     <failing-open shim> <output folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 300 "$0" "$@"
e2e_arguments case launcher site_fake scenarios shim outdir -- "$@"

# shellcheck source=lib/player.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/player.sh"
player_shim "$shim"

# The page's bound on its checks of a file that cannot be read (ui/renderer.js): how many
# answers, and the longest pause between two.
checks_bound=8
longest_pause_ms=30000

player_home "$case"
player_sign_in "$scenarios/sign_in_once.js" "$case"

failure=(LD_PRELOAD="$player_shim" VELDORAN_FAILING_OPEN_NAME=settings.json
  VELDORAN_FAILING_OPEN_ERROR=13)
[[ "$case" == minute ]] && failure+=(VELDORAN_FAILING_OPEN_UNTIL_MS=60000)
run_scenario="$scenarios/settings_unreadable_wait.js" player_start "${failure[@]}"
e2e_wait_report '"pass"' 600 || fail "the page made no report"
# The last report once the page has shown the main screen (minute), or once the run has lasted
# for the page's bound and the longest pause beyond it (lasting).
latest() { report="$(grep '^TEST-REPORT .*"pass"' "$work/out" | tail -1)"; }
# In that report: how many checks the page made after the start's, and when the last came.
later_checks() {
  node -e 'console.log(JSON.parse(process.argv[1]).length)' "$(e2e_report_value checks)"
}
last_check() {
  node -e 'const c = JSON.parse(process.argv[1]); console.log(c.length ? c.at(-1) : 0)' \
    "$(e2e_report_value checks)"
}
shot=""
deadline=$((SECONDS + 170))
while [[ $SECONDS -lt $deadline ]]; do
  sleep 1
  latest
  if [[ "$case" == minute ]]; then
    if [[ -z "$shot" && "$report" == *'"authError":"Настройки не прочитаны'* ]]; then
      e2e_shot_painted "settings-unreadable-$case"
      shot=1
    fi
    [[ "$report" == *'"screen":"main"'* ]] && break
  else
    [[ $(later_checks) -ge $((checks_bound - 1)) &&
      $(e2e_report_value at) -gt $(($(last_check) + longest_pause_ms + 2000)) ]] && break
  fi
done
sleep 2
latest
[[ "$case" == minute ]] || e2e_shot_painted "settings-unreadable-$case"
e2e_stop_launcher
count=$(($(later_checks) + 1))
echo "$case: $count session checks (the start's, then at $(e2e_report_value checks) ms of" \
  "the page) in $(e2e_report_value at) ms; the form said: $(e2e_report_value formTexts)"
# What the log says about the settings, in this run (the scenario's reports apart).
about_settings() { cat "$work/out" "$work/err" | grep -v '^TEST-REPORT ' | grep -i 'settings'; }
about_file="$(about_settings | wc -l)"
echo "$case: $about_file lines of the log about the settings, the first of them:"
about_settings | head -3

shown_text="Настройки не прочитаны: не удалось прочитать $settings (Permission denied)."
[[ "$(e2e_report_value formTexts)" == *"\"$shown_text"* ]] ||
  fail "the form did not say that the file cannot be read"
e2e_expect '"logouts":0' "the page asked for a sign-out"
[[ "$(said 'cannot be read')" == 1 ]] ||
  fail "the log says $(said 'cannot be read') times that the file cannot be read"
if [[ "$case" == minute ]]; then
  e2e_expect '"screen":"main"' "the player was not signed in once the file read again"
  [[ "$(said 'reads again')" == 1 ]] ||
    fail "the log says $(said 'reads again') times that the file reads again"
  [[ $about_file -le 2 ]] || fail "$about_file lines of the log about the settings"
  # All but the last came while the file could not be read: the start's and one after each pause
  # of 1.5, 3, 6, 12 and 24 s fit in the minute, the next pause ends after it.
  [[ $((count - 1)) -le 6 ]] || fail "$((count - 1)) session checks in a minute's failure"
else
  e2e_expect '"screen":"form"' "the page left the form over a file it could not read"
  e2e_expect "\"authError\":\"$shown_text" "the form does not say why at the end"
  [[ $count -le $checks_bound ]] || fail "$count session checks: more than the page's bound"
  [[ $(e2e_report_value at) -gt $(($(last_check) + longest_pause_ms)) ]] ||
    fail "the page still asked within the longest pause before the end of the run"
  [[ $about_file -le 1 ]] || fail "$about_file lines of the log about the settings"
fi
[[ "$(record_of)" == "$signed_in" ]] || fail "the record changed: $signed_in -> $(record_of)"
[[ "$(stat -c %a "$settings")" == 600 ]] || fail "the file's mode: $(stat -c %a "$settings")"

run_scenario="$scenarios/sign_in_once.js" player_run
e2e_expect '"first":"main"' "the next start did not open on the main screen"
stop_player_bus

e2e_exit_if_failed
echo "PASS"
