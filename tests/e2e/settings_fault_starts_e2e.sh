#!/usr/bin/env bash
# Starts of the real launcher whose settings.json cannot be read for a moment, as the player's
# account (lib/player.sh) against the site fake, each after a sign-in of its own through the form
# (a session the site has not ended):
#   EACCES on every open until 0.6…1.1 s after the start (around the page's first reads), and
#   until 1.5 and 2.5 s (past the session check's own short wait, so that the page's tries again
#   are what meet the file once it reads); EIO on the first 6…14 opens of the file.
# Every time the saved login is kept (the file still holds the session, and nothing else of it
# changed or went aside), the player is signed in during that start once the file reads, the
# page asks for no sign-out, and the next start, without a failure, opens on the main screen.
# Each start prints what the failure met: how many opens it refused, how many of them after the
# page began loading, and when the last came. At least one EACCES start must have refused a read
# of the page's; the EIO ones refuse the page's reads on any machine.
#
#   settings_fault_starts_e2e.sh <Veldoran> <site fake> <scenarios folder> <failing-open shim>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 580 "$0" "$@"
e2e_arguments launcher site_fake scenarios shim -- "$@"

# shellcheck source=lib/player.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/player.sh"
player_shim "$shim"

player_home starts
refused="$player/refused-opens"
met_page=0

# Signs in anew, then starts with the failure that the shim settings $2… name ($1 tells it),
# then once more without it.
fault_start() {
  local what="$1"
  shift
  player_sign_in "$scenarios/sign_in_once.js" "$what"

  rm -f "$refused"
  run_scenario="$scenarios/settings_fault_start.js" player_run LD_PRELOAD="$player_shim" \
    VELDORAN_FAILING_OPEN_NAME=settings.json VELDORAN_FAILING_OPEN_LOG="$refused" "$@"
  local page_start all page last
  page_start="$(e2e_report_value pageStart)"
  all="$(wc -l <"$refused" 2>/dev/null || echo 0)"
  page="$(awk -v s="$page_start" '$2 >= s' "$refused" 2>/dev/null | wc -l)"
  last="$(tail -1 "$refused" 2>/dev/null | cut -d' ' -f1)"
  echo "$what: $all opens refused, $page of them after the page began loading," \
    "the last at +${last:-0} ms; main screen at +$(e2e_report_value mainAt) ms of the page;" \
    "the form said: $(e2e_report_value formTexts)"
  [[ "$page" -gt 0 ]] && met_page=$((met_page + 1))
  e2e_expect '"screen":"main"' "$what: the player was not signed in during the start"
  e2e_expect '"logouts":0' "$what: the page asked for a sign-out"
  [[ "$(record_of)" == "$signed_in" ]] ||
    fail "$what: the record changed: $signed_in -> $(record_of)"
  [[ "$(stat -c %a "$settings")" == 600 ]] ||
    fail "$what: the file's mode: $(stat -c %a "$settings")"
  local beside
  beside="$(find "$(dirname "$settings")" -maxdepth 1 -name 'settings.json?*' -printf '%f ')"
  [[ -z "$beside" ]] || fail "$what: beside the file: $beside"

  run_scenario="$scenarios/sign_in_once.js" player_run
  e2e_expect '"first":"main"' "$what: the next start did not open on the main screen"
}

for until_ms in 600 700 800 850 900 1000 1100 1500 2500; do
  fault_start "EACCES until ${until_ms} ms" VELDORAN_FAILING_OPEN_ERROR=13 \
    VELDORAN_FAILING_OPEN_UNTIL_MS=$until_ms
done
[[ $met_page -gt 0 ]] ||
  fail "no EACCES start refused a read of the page's: the page began loading after 2.5 s"
for first in 6 8 10 12 14; do
  fault_start "EIO on the first $first opens" VELDORAN_FAILING_OPEN_ERROR=5 \
    VELDORAN_FAILING_OPEN_FIRST=$first
done
stop_player_bus

e2e_exit_if_failed
echo "PASS"
