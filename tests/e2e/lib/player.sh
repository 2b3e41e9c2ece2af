# The player's own account for the real launcher: as root that is "nobody" (root opens any file,
# whatever its mode), on a session bus of the player's (root's refuses other accounts), with a
# copy of what reaches this display and of the site fake's authority. Source after lib.sh's
# `e2e_enter_session` and `e2e_arguments`, which names `$site_fake`: it makes the work folder
# (the processes in `launcher_pid`, `site_pid` and `bus_pid` end with it), starts the site fake
# and points the launcher's folders into the work folder.
#
#   player_home <case>      the player's folders made anew under $work/player, a session bus of
#                           theirs ($work/<case>-bus holds what it says); $settings is their
#                           settings.json
#   player_run [NAME=value…]  starts the launcher as the player on $scenario (or $run_scenario
#                           when set) with those settings added to its environment, its output in
#                           $work/out and $work/err; waits for the scenario's last report, left in
#                           $report, and stops the launcher
#   player_start [NAME=value…]  the same start without the wait: the scenario's reports come
#                           while it runs; `e2e_final_report` and `e2e_stop_launcher` end it
#   player_record           writes settings.json as a record of the player's without a session
#                           (their name, memory and game folder): a start then opens on the form
#   player_sign_in <scenario.js> <what>  signs in anew: that record, then a start on the
#                           scenario (tests/e2e/scenarios/sign_in_once.js) that signs in through
#                           the form; fails (naming <what>) unless it reached the main screen and
#                           left a session in the file. $signed_in is the record it left
#   has_session             whether settings.json holds a session
#   record_of               settings.json as JSON on one line, the session cookie's protected
#                           text (which each save seals anew) as "(a session)"
#   said <text>             how many lines of this run's log hold <text>
#   stop_player_bus         ends the player's session bus
#   player_shim <library>   a copy of the failing-open shim the player may load: $player_shim

e2e_work_folder launcher_pid site_pid bus_pid
e2e_require_site_fake "$site_fake"
e2e_private_folders

as_player=()
if [[ $(id -u) == 0 ]]; then
  as_player=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  chmod 711 "$work"
fi
player="$work/player"
root_ca="$VELDORAN_EXTRA_CA"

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

player_start() {
  e2e_scenario "${run_scenario:-$scenario}"
  env DBUS_SESSION_BUS_ADDRESS="unix:path=$player/bus" XAUTHORITY="$player/Xauthority" \
    VELDORAN_EXTRA_CA="$player/ca.pem" "$@" "${as_player[@]}" "$launcher" >"$work/out" 2>"$work/err" &
  launcher_pid=$!
}

player_run() {
  player_start "$@"
  e2e_final_report
  e2e_stop_launcher
}

player_record() {
  printf '%s' "{\"username\": \"player\", \"ram\": 12, \"mcRootSetupDone\": true,
    \"notificationsSchema\": \"1.5.53-native-design\", \"mcRoot\": \"$player/games\"}" |
    "${as_player[@]}" tee "$settings" >/dev/null
}

player_sign_in() {
  player_record
  run_scenario="$1" player_run
  e2e_expect '"first":"form"' "$2: the sign-in did not begin on the form"
  e2e_expect '"screen":"main"' "$2: the sign-in did not reach the main screen"
  signed_in="$(record_of)"
  has_session || fail "$2: the sign-in left no session in the file: $signed_in"
}

has_session() { [[ "$(record_of)" == *'"sessionCookie":"(a session)"'* ]]; }

record_of() {
  node -e 'const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    r.sessionCookie = r.sessionCookie ? "(a session)" : "";
    console.log(JSON.stringify(r));' "$settings" 2>&1
}

said() { cat "$work/out" "$work/err" | grep -c "$1"; }

stop_player_bus() {
  kill "$bus_pid" 2>/dev/null
  wait "$bus_pid" 2>/dev/null
}

player_shim() {
  player_shim="$work/failing_open.so"
  cp "$1" "$player_shim"
  chmod 755 "$player_shim"
}
