#!/usr/bin/env bash
# A settings.json that the player's account cannot read, met by the real launcher through the real
# login form against the site fake:
#   refused for a moment  single opens of the file are refused (EACCES, then EPERM: an on-access
#             scanner, a FUSE or network home) while the page saves the memory setting every
#             100 ms and the servers screen's refresh asks for the catalogue: the refused saves say
#             why, the record stays as it was (all but the session cookie's protected text, which
#             every save seals anew), nothing is set aside, and the next start is signed in
#   mode 000  a file of the player's has mode 000: it gets mode 0600 back and is read, the log says
#             so once, nothing is set aside, and the player is signed in with their record
#   another account's  a file of another account that the player can neither read nor re-permit:
#             the sign-in sets it aside once, whole, the page says where it went, and later starts
#             and saves find the player signed in and set nothing aside again
#   EIO       every open of the file fails with an I/O error, which may pass: the sign-in and a
#             save from the page are refused (the save's answer says why), and the file stays as
#             it was, with nothing beside it
# The launcher runs as the player's account (lib/player.sh): as root that is "nobody".
#
#   unreadable_settings_e2e.sh <Veldoran> <site fake> <sign-in scenario.js> <failing-open shim>
#     <refusals scenario.js>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 280 "$0" "$@"
e2e_arguments launcher site_fake scenario shim refusals_scenario -- "$@"

# shellcheck source=lib/player.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/player.sh"

# A record of the player's (its other keys take their usual values), to be read by nobody.
record='{"username": "alex", "ram": 12, "mcRootSetupDone": true,
  "notificationsSchema": "1.5.53-native-design"}'

# The names in the settings folder that start as settings.json's own and are not it.
beside() {
  find "$(dirname "$settings")" -mindepth 1 -maxdepth 1 -name 'settings.json?*' -printf '%f\n' |
    sort
}
player_shim "$shim"

# --- refused for a moment --------------------------------------------------------------------------
player_home refused
printf '%s' "${record%\}}, \"mcRoot\": \"$player/games\"}" |
  "${as_player[@]}" tee "$settings" >/dev/null
player_run
e2e_expect '"screen":"main"' "refused: the first sign-in did not reach the main application"
before="$(record_of)"
[[ "$before" == *'"ram":12'*'"sessionCookie":"(a session)"'*"\"mcRoot\":\"$player/games\""* ]] ||
  fail "refused: the signed-in record is not the player's: $before"
for error in 13 1; do
  run_scenario="$refusals_scenario" player_run LD_PRELOAD="$player_shim" \
    VELDORAN_FAILING_OPEN_NAME=settings.json VELDORAN_FAILING_OPEN_ERROR=$error \
    VELDORAN_FAILING_OPEN_EVERY_MS=700 VELDORAN_FAILING_OPEN_TIMES=8
  e2e_expect '"first":"main"' "refused ($error): the start did not find the player signed in"
  e2e_expect '"screen":"main"' "refused ($error): the player was signed out"
  e2e_expect '"ram":12' "refused ($error): the page did not show the player's memory"
  [[ "$report" =~ \"catalogues\":[1-9] ]] || fail "refused ($error): no catalogue answer came"
  [[ "$report" =~ \"saved\":[1-9] ]] || fail "refused ($error): no save went through"
  refusals="$(node -e 'const r = JSON.parse(process.argv[1].replace(/^TEST-REPORT /, ""));
    console.log(r.refused.filter((t) => !t.startsWith(process.argv[2])).join("\n"));' \
    "$report" "Настройки не сохранены: не удалось прочитать $settings (")"
  [[ -z "$refusals" ]] || fail "refused ($error): saves refused for another reason: $refusals"
  [[ "$(record_of)" == "$before" ]] ||
    fail "refused ($error): the record changed: $before -> $(record_of)"
  [[ -z "$(beside)" ]] || fail "refused ($error): set aside beside the record: $(beside)"
  [[ "$(said 'set aside')" == 0 ]] || fail "refused ($error): the log says a file was set aside"
done
# The next start, without refusals, is signed in.
player_run
e2e_expect '"first":"main"' "refused: the next start did not find the player signed in"
[[ "$(record_of)" == "$before" ]] || fail "refused: after the next start: $(record_of)"

# --- mode 000 --------------------------------------------------------------------------------------
# The same player's file, signed in, with mode 000.
chmod 000 "$settings"
player_run
e2e_expect '"first":"main"' "mode 000: the start did not find the player signed in"
[[ "$(stat -c %a "$settings")" == 600 ]] || fail "mode 000: the file's mode: $(stat -c %a "$settings")"
[[ "$(record_of)" == "$before" ]] || fail "mode 000: the record changed: $(record_of)"
[[ -z "$(beside)" ]] || fail "mode 000: set aside beside the record: $(beside)"
[[ "$(said 'mode 0600 given back')" == 1 ]] ||
  fail "mode 000: the log says $(said 'mode 0600 given back') times that the mode was given back"
stop_player_bus

# --- another account's -----------------------------------------------------------------------------
if [[ $(id -u) == 0 ]]; then
  player_home other
  printf '%s' "$record" >"$settings"
  chmod 000 "$settings"
  player_run
  e2e_expect '"first":"form"' "another account's: the launcher did not start on the login form"
  e2e_expect '"screen":"main"' "another account's: the sign-in did not reach the main application"
  e2e_expect '"nick":"player"' "another account's: the account card does not show the player"
  e2e_expect '"save":"saved"' "another account's: a save after the sign-in failed"
  [[ "$(stat -c '%U %a' "$settings")" == "nobody 600" ]] ||
    fail "another account's: the new record is not the player's: $(stat -c '%U %a' "$settings")"
  grep -q '"username": "player"' "$settings" ||
    fail "another account's: settings.json does not hold the signed-in player"
  aside="$(beside)"
  if [[ ! "$aside" =~ ^settings\.json\.unreadable-[0-9]{8}-[0-9]{6}$ ]]; then
    fail "another account's: the file is not beside the new one under a name of its own: $aside"
  else
    aside="$(dirname "$settings")/$aside"
    [[ "$(stat -c '%U %a' "$aside")" == "root 0" ]] ||
      fail "another account's: the file set aside changed: $(stat -c '%U %a' "$aside")"
    [[ "$(cat "$aside")" == "$record" ]] || fail "another account's: the file set aside lost the record"
    e2e_expect "сохранён как $aside" "another account's: the page does not say where the file went"
  fi
  [[ "$(said 'set aside')" == 1 ]] ||
    fail "another account's: the log says $(said 'set aside') times that the file was set aside"
  # Later starts and saves read the new record and set nothing aside again.
  player_run
  e2e_expect '"first":"main"' "another account's: the next start did not find the player signed in"
  e2e_expect '"save":"saved"' "another account's: a save at the next start failed"
  [[ "$(dirname "$settings")/$(beside)" == "$aside" ]] ||
    fail "another account's: after the next start the folder holds: $(beside)"
  [[ "$(said 'set aside')" == 0 ]] || fail "another account's: the next start set a file aside"
  stop_player_bus
fi

# --- EIO -------------------------------------------------------------------------------------------
player_home eio
printf '%s' "$record" | "${as_player[@]}" tee "$settings" >/dev/null
# The file and every name beside it that starts as its own.
settings_files() { ls -la --time-style=full-iso "$settings"* && cat "$settings"; }
before="$(settings_files)"
player_run LD_PRELOAD="$player_shim" VELDORAN_FAILING_OPEN_NAME=settings.json \
  VELDORAN_FAILING_OPEN_ERROR=5
e2e_expect '"screen":"form"' "EIO: the sign-in went on over a file it could not read"
e2e_expect "\"save\":\"Настройки не сохранены: не удалось прочитать $settings (Input/output error)\"" \
  "EIO: a save of the settings does not say why it was refused"
after="$(settings_files)"
[[ "$after" == "$before" ]] || fail "EIO: the settings file changed:
$before
---
$after"
stop_player_bus

e2e_exit_if_failed
echo "PASS"
