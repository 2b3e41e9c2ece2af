#!/usr/bin/env bash
# A settings.json that the player's account cannot read, met by the real launcher on the way
# through the real login form against the site fake:
#   mode 000  the file (a record of the player's, in a folder the player may write) has mode 000:
#             the sign-in goes through, the new record takes the file's place, the unreadable
#             file stays beside it whole (and with its mode) under a name of its own, the log says
#             so once, and the next start finds the player signed in
#   EIO       every open of the file fails with an I/O error, which may pass: the sign-in and a
#             save from the page are refused (the save's answer says why), and the file stays as
#             it was, with nothing beside it
# The launcher runs as the player's account: as root that is "nobody", on a session bus of its
# own (root's refuses other accounts), since root opens any file.
#
#   unreadable_settings_e2e.sh <Veldoran> <site fake> <scenario.js> <failing-open shim>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 280 "$0" "$@"
e2e_arguments launcher site_fake scenario shim -- "$@"

e2e_work_folder launcher_pid site_pid bus_pid
e2e_require_site_fake "$site_fake"
e2e_private_folders

# The account that plays: another one than root, whose opens the file's mode refuses.
as_player=()
if [[ $(id -u) == 0 ]]; then
  as_player=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  chmod 711 "$work"
fi
player="$work/player"

# The player's folders, a copy of what reaches this display and the site fake's authority, and
# a session bus of the player's, all made anew for case $1.
player_home() {
  rm -rf "$player"
  mkdir -p "$player"
  [[ $(id -u) != 0 ]] || chown nobody:nogroup "$player"
  "${as_player[@]}" mkdir -p "$player/home" "$player/roaming/veldoran-launcher"
  export HOME="$player/home" APPDATA="$player/roaming" LOCALAPPDATA="$player/local"
  export ProgramData="$player/programdata" XDG_CONFIG_HOME="$player/home/.config"
  export XDG_DATA_HOME="$player/home/.local/share" XDG_CACHE_HOME="$player/home/.cache"
  unset XDG_RUNTIME_DIR
  settings="$APPDATA/veldoran-launcher/settings.json"
  "${as_player[@]}" touch "$player/Xauthority"
  xauth -f "$XAUTHORITY" nextract - "$DISPLAY" |
    "${as_player[@]}" xauth -q -f "$player/Xauthority" nmerge -
  install -m 644 "$root_ca" "$player/ca.pem"
  "${as_player[@]}" dbus-daemon --session --nofork --address="unix:path=$player/bus" \
    >"$work/$1-bus" 2>&1 &
  bus_pid=$!
  for _ in $(seq 1 50); do
    [[ -S "$player/bus" ]] && break
    sleep 0.1
  done
}
root_ca="$VELDORAN_EXTRA_CA"

# Starts the launcher as the player, its output in $work/out and $work/err (extra environment
# settings as arguments), waits for its report and stops it; the report is left in $report.
player_run() {
  e2e_scenario "$scenario"
  env DBUS_SESSION_BUS_ADDRESS="unix:path=$player/bus" XAUTHORITY="$player/Xauthority" \
    VELDORAN_EXTRA_CA="$player/ca.pem" "$@" "${as_player[@]}" "$launcher" >"$work/out" 2>"$work/err" &
  launcher_pid=$!
  e2e_final_report
  e2e_stop_launcher
}

# A record of the player's (its other keys take their usual values), to be read by nobody.
record='{"username": "alex", "ram": 12, "mcRootSetupDone": true,
  "notificationsSchema": "1.5.53-native-design"}'

# The names in the settings folder that start as settings.json's own and are not it.
beside() {
  find "$(dirname "$settings")" -mindepth 1 -maxdepth 1 -name 'settings.json?*' -printf '%f\n' |
    sort
}

# --- mode 000 --------------------------------------------------------------------------------------
player_home mode-000
printf '%s' "$record" | "${as_player[@]}" tee "$settings" >/dev/null
chmod 000 "$settings"
player_run
e2e_expect '"first":"form"' "mode 000: the launcher did not start on the login form"
e2e_expect '"screen":"main"' "mode 000: the sign-in did not reach the main application"
e2e_expect '"nick":"player"' "mode 000: the account card does not show the player"
e2e_expect '"save":"saved"' "mode 000: a save of the settings after the sign-in failed"
grep -q '"username": "player"' "$settings" 2>/dev/null ||
  fail "mode 000: settings.json does not hold the signed-in player: $(ls -l "$settings" 2>&1)"
aside="$(beside)"
if [[ ! "$aside" =~ ^settings\.json\.unreadable-[0-9]{8}-[0-9]{6}$ ]]; then
  fail "mode 000: the unreadable file is not beside the new one under a name of its own: $aside"
else
  aside="$(dirname "$settings")/$aside"
  [[ "$(stat -c %a "$aside")" == 0 ]] || fail "mode 000: the file set aside lost its mode"
  # Its owner reads it once it has the right to.
  chmod u+r "$aside"
  [[ "$(cat "$aside")" == "$record" ]] || fail "mode 000: the file set aside lost the record"
fi
said="$(cat "$work/out" "$work/err" | grep -c 'set aside')"
[[ "$said" == 1 ]] || fail "mode 000: the log says $said times that the file was set aside"
# The next start reads the new record: the player is still signed in, and the file set aside
# stays where it is.
player_run
e2e_expect '"first":"main"' "mode 000: the next start did not find the player signed in"
[[ "$(dirname "$settings")/$(beside)" == "$aside" ]] ||
  fail "mode 000: after the next start the folder holds: $(beside)"
cat "$work/out" "$work/err" | grep -q 'set aside' &&
  fail "mode 000: the next start set a file aside again"
kill "$bus_pid" 2>/dev/null
wait "$bus_pid" 2>/dev/null

# --- EIO -------------------------------------------------------------------------------------------
player_home eio
printf '%s' "$record" | "${as_player[@]}" tee "$settings" >/dev/null
# The file and every name beside it that starts as its own.
settings_files() { ls -la --time-style=full-iso "$settings"* && cat "$settings"; }
before="$(settings_files)"
cp "$shim" "$player/failing_open.so"
chmod 755 "$player/failing_open.so"
player_run LD_PRELOAD="$player/failing_open.so" VELDORAN_FAILING_OPEN_NAME=settings.json \
  VELDORAN_FAILING_OPEN_ERROR=5
e2e_expect '"screen":"form"' "EIO: the sign-in went on over a file it could not read"
e2e_expect "\"save\":\"Настройки не сохранены: не удалось прочитать $settings (Input/output error)\"" \
  "EIO: a save of the settings does not say why it was refused"
after="$(settings_files)"
[[ "$after" == "$before" ]] || fail "EIO: the settings file changed:
$before
---
$after"
kill "$bus_pid" 2>/dev/null
wait "$bus_pid" 2>/dev/null

e2e_exit_if_failed
echo "PASS"
