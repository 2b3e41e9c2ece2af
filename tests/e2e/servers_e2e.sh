#!/usr/bin/env bash
# End-to-end servers screen: the real launcher under Xvfb against the site fake, from the login
# to the servers with their status (within two seconds of entering), then the play panel of a
# picked server; then a second start with the site's catalogue down, which shows the cached list
# as offline; then a third with the site out of reach, where Settings → "Проверить" says why in
# plain Russian (and the servers screen's offline line too, when the session opens it).
# Screenshots of the four screens go to the output folder.
#
#   servers_e2e.sh <Veldoran program> <veldoran-site-fake program> <scenario.js> <output folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 260 "$0" "$@"
e2e_arguments launcher site_fake scenario outdir -- "$@"

e2e_work_folder launcher_pid site_pid

e2e_require_site_fake "$site_fake"

e2e_private_folders
e2e_start_launcher "$launcher" "$scenario"

if e2e_wait_report '"step":"servers"'; then
  e2e_shot_painted servers-screen
else
  fail "the servers never showed with their status"
fi
if e2e_wait_report '"step":"picked"'; then
  e2e_shot_painted play-panel
fi
if e2e_final_report; then
  list_ms="$(sed -n 's/.*"listMs":\([0-9]*\).*/\1/p' <<<"$report")"
  [[ -n "$list_ms" && "$list_ms" -le 2000 ]] || fail "the servers took ${list_ms:-?} ms to show"
  e2e_expect '"badges":["Ванилла:42","RPG:7","Adventure:Тех. работы"]' "the cards' status"
  e2e_expect '"selected":"RPG"' "the picked card is not the selected one"
  e2e_expect '"version":"MMORPG"' "the play panel does not name the server"
  e2e_expect '"privilege":"Искатель"' "the account card lacks the privilege on the server"
  e2e_expect '"zbt":"ЗБТ — доступ есть"' "the closed-beta panel"
  e2e_expect '"emptyShown":false' "the empty-grid place-holder stayed"
fi
cache="$APPDATA/veldoran-launcher/servers-cache.json"
[[ -s "$cache" ]] || fail "no servers cache was written"

# Ends the launcher and the site fake of the start before.
stop_both() {
  kill "$launcher_pid" 2>/dev/null; wait "$launcher_pid" 2>/dev/null; launcher_pid=""
  kill "$site_pid" 2>/dev/null; wait "$site_pid" 2>/dev/null; site_pid=""
}

# Starts the launcher on the scenario named $1 ("$1.js" beside the first), saves the screen as
# $3.png when it reports the step $2, and fails unless it passes.
start_scenario() {
  e2e_start_launcher "$launcher" "$(dirname "$scenario")/$1.js"
  if e2e_wait_report "\"step\":\"$2\""; then
    e2e_shot_painted "$3"
  fi
  e2e_wait_report '"pass"'
  local last
  last="$(grep '^TEST-REPORT .*"pass"' "$work/out" | tail -1)"
  echo "$1 scenario: ${last:-no report}"
  [[ "$last" == *'"pass":true'* ]] || fail "$1: ${last:-no report}"
}

# Second start with the site's catalogue down: the cached list, marked offline.
stop_both
if ! e2e_start_site_fake "$site_fake" --catalogue-down; then
  echo "FAIL: the site fake did not start again"; exit 1
fi
start_scenario servers_offline offline servers-offline

# Third start with the site out of reach: its names lead to a port where no one listens.
stop_both
export VELDORAN_CONNECT_TO="veldoran.net:443:127.0.0.1:9;www.veldoran.net:443:127.0.0.1:9"
# The fake's CA went with it.
unset VELDORAN_EXTRA_CA
start_scenario site_unreachable settings settings-unreachable
# The technical text stays in the launcher's log (its standard output).
grep -q "network failure shown in plain words error=error sending request for url (https://veldoran.net/api/launcher/rust-beta/version): Failed to connect" \
  "$work/out" || fail "unreachable: the log lacks the technical text"

e2e_exit_if_failed
echo "screenshots: $outdir/servers-screen.png $outdir/play-panel.png $outdir/servers-offline.png \
$outdir/settings-unreachable.png"
echo "PASS"
