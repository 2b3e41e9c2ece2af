#!/usr/bin/env bash
# The rewards panel in the real window against the site fake: signed in through the form, the
# panel opened with the site's record, the daily reward claimed; screenshots of the panel
# before and after the claim in the output folder.
#
#   rewards_e2e.sh <Veldoran program> <veldoran-site-fake program> <scenario.js> <output folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 170 "$0" "$@"
e2e_arguments launcher site_fake scenario outdir -- "$@"

e2e_work_folder launcher_pid site_pid

e2e_require_site_fake "$site_fake"
e2e_private_folders
e2e_start_launcher "$launcher" "$scenario"

# The window's frames can trail the page by seconds on a busy machine: the scenario holds each
# state long enough for a late capture.
if e2e_wait_report '"step":"open"'; then
  sleep 4
  e2e_shot_painted rewards-panel
else
  fail "the rewards panel never opened"
fi
if e2e_wait_report '"step":"claimed"'; then
  sleep 2.5
  e2e_shot_painted rewards-claimed
fi
if e2e_wait_report '"pass"'; then
  sleep 1
  e2e_shot_painted rewards-quests
fi
report="$(grep '^TEST-REPORT .*"pass"' "$work/out" | tail -1)"
if [[ "$report" != *'"pass":true'* ]]; then
  fail "scenario: ${report:-no report}"
else
  echo "scenario: $report"
  expect() { [[ "$report" == *"$1"* ]] || fail "the report lacks $1"; }
  expect '"before":{"claim":"Забрать +15 рубинов","claimDisabled":false'
  expect '"after":{"claim":"Получено сегодня · серия 3 дн.","claimDisabled":true'
  expect '"progress":"Получено 21 рубин из 152 рубина"'
  expect '"notice":"Ежедневная награда получена"'
  expect '"Скоро будет доступно"'
  expect '"rewards-day rewards-day--today"'
  expect '"dot":false'
fi

e2e_exit_if_failed
echo "screenshots: $outdir/rewards-panel.png $outdir/rewards-claimed.png $outdir/rewards-quests.png"
echo "PASS"
