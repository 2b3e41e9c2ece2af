#!/usr/bin/env bash
# Signing in beside a real desktop keyring: each home has a session bus of its own that starts
# gnome-keyring-daemon on demand through the system's activation file, as a desktop's bus does;
# the keyring's prompts are shown by gcr-prompter on this Xvfb (under openbox) and answered
# Cancel with Escape, as a player would. Every call to the keyring is counted off the bus
# (dbus-monitor). Three homes:
#   a) no keyring at all: the launcher never asks for one to be created;
#   b) a login keyring, locked: signing in never prompts, the key file serves;
#   c) an unlocked login keyring: the key is kept there; then it is locked, and the saved login
#      asks to unlock it once a run; after Cancel the player is signed out, the stored login stays
#      in the file as it was until the player signs in again, and the key file serves from then.
# The player signs in through the real form against the site fake and stays signed in across a
# restart on every home.
#
#   keyring_e2e.sh <Veldoran program> <veldoran-site-fake program> <scenarios folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 175 "$0" "$@"
e2e_arguments launcher site_fake scenarios -- "$@"

e2e_work_folder launcher_pid site_pid wm_pid bus_pid monitor_pid answer_pid keyring_pid
work_root="$work"
# The homes live inside the work folder, which goes (with what is still running) at exit.
trap 'work="$work_root"; e2e_cleanup' EXIT

e2e_require_site_fake "$site_fake"
# The site fake's start turns the keyring off for the launcher; here it is what is tested.
unset VELDORAN_NO_SECRET_SERVICE
openbox >"$work/openbox.log" 2>&1 &
wm_pid=$!

secret_service=(-d org.freedesktop.secrets -o /org/freedesktop/secrets)

keyring_running() {
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true
}

# Ends the current home's keyring, prompt answerer, monitor and bus (the keyring daemon and its
# prompter leave with the bus).
home_end() {
  local var
  for var in answer_pid monitor_pid keyring_pid bus_pid; do
    if [[ -n "${!var}" ]]; then
      kill "${!var}" 2>/dev/null
      wait "${!var}" 2>/dev/null
      printf -v "$var" '%s' ''
    fi
  done
}

# A fresh home named $1 in $work (the launcher's folders, the keyring's folder) with a session bus
# of its own, the keyring startable on it by activation, and a monitor of every call on it.
home_begin() {
  home_end
  work="$work_root/$1"
  mkdir -p "$work"
  e2e_private_folders
  export XDG_RUNTIME_DIR="$work/run"
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=$work/bus</listen>
<standard_session_servicedirs/>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
EOF
  dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile 2>"$work/bus-err" &
  bus_pid=$!
  for _ in $(seq 1 100); do
    [[ -S "$work/bus" ]] && break
    sleep 0.1
  done
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
  dbus-update-activation-environment HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME \
    XDG_RUNTIME_DIR DISPLAY || fail "$1: the home's bus took no activation environment"
  dbus-monitor >"$work/calls" 2>/dev/null &
  monitor_pid=$!
  for _ in $(seq 1 100); do
    grep -q NameAcquired "$work/calls" 2>/dev/null && break
    sleep 0.1
  done
}

# The player's login keyring made with a password (as a desktop login does), its daemon running
# on the home's bus; `locked` then locks it through the Secret Service's own method.
login_keyring() {
  printf 'player-password' | gnome-keyring-daemon --unlock --components=secrets --foreground \
    >"$work/keyring-out" 2>&1 &
  keyring_pid=$!
  for _ in $(seq 1 100); do
    keyring_running && break
    sleep 0.1
  done
  keyring_running || fail "the login keyring's daemon did not start"
  [[ "${1:-}" == locked ]] && lock_login_keyring
}

lock_login_keyring() {
  gdbus call --session "${secret_service[@]}" -m org.freedesktop.Secret.Service.Lock \
    "['/org/freedesktop/secrets/collection/login']" >/dev/null || fail "the login keyring did not lock"
}

prompt_windows() { xdotool search --onlyvisible --class gcr-prompter 2>/dev/null; }

# Answers every keyring prompt that shows with Cancel (Escape), noting each window once in
# $work/answered; runs in the background until home_end or answer_stop.
answer_prompts() {
  local window
  while :; do
    for window in $(prompt_windows); do
      grep -qx "$window" "$work/answered" 2>/dev/null || echo "$window" >>"$work/answered"
      xdotool windowactivate --sync "$window" >/dev/null 2>&1
      xdotool key Escape 2>/dev/null
    done
    sleep 0.2
  done
}
answer_start() {
  answer_prompts &
  answer_pid=$!
}
answer_stop() {
  kill "$answer_pid" 2>/dev/null
  wait "$answer_pid" 2>/dev/null
  answer_pid=""
}
answered() { [[ -e "$work/answered" ]] && wc -l <"$work/answered" || echo 0; }

# How many calls of member $2 of the Secret Service interface $1 the monitor saw after its line $3.
calls() {
  tail -n +"$(($3 + 1))" "$work/calls" | grep -c "interface=org.freedesktop.Secret.$1; member=$2$"
}

stored_cookie() {
  node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).sessionCookie)' \
    "$APPDATA/veldoran-launcher/settings.json" 2>/dev/null
}

# run_start <name> <scenario>: starts the launcher on the scenario for the run so named and waits
# for its first screen's report; sets $first ("form" or "main"). run_end stops it and checks what
# it asked of the keyring: never a new keyring, at most one prompt and one store, at most a line
# or two of log about it; sets $prompts, $stores, $unlocks and $looks (default collection looked
# up) of the run.
run_start() {
  run_name="$1"
  calls_before=$(wc -l <"$work/calls")
  answered_before=$(answered)
  e2e_start_launcher "$launcher" "$scenarios/$2"
  if ! e2e_wait_report '"first"' 450; then
    fail "$run_name: no first screen: $(tail -3 "$work/out")"
  fi
  first="$(grep -o '"first":"[a-z]*"' "$work/out" | head -1 | cut -d'"' -f4)"
}
run_end() {
  e2e_stop_launcher
  prompts=$(calls Prompt Prompt "$calls_before")
  stores=$(calls Collection CreateItem "$calls_before")
  unlocks=$(calls Service Unlock "$calls_before")
  # What the launcher asked without a prompt: the keyring's default collection.
  looks=$(calls Service ReadAlias "$calls_before")
  local creates windows
  creates=$(calls Service CreateCollection "$calls_before")
  windows=$(($(answered) - answered_before))
  echo "$run_name: first screen $first, prompts $prompts (windows $windows), stores $stores," \
    "unlocks $unlocks, keyrings asked for $creates"
  ((creates == 0)) || fail "$run_name: the launcher asked for a new keyring $creates times"
  ((prompts <= 1 && windows <= 1)) || fail "$run_name: $prompts keyring prompts ($windows windows)"
  ((stores <= 1)) || fail "$run_name: $stores attempts to store the key"
  local lines
  lines=$(grep -c "the keyring is not used" "$work/err")
  ((lines <= 2)) || fail "$run_name: $lines log lines about the keyring"
}
signed_in_run() {
  run_start "$1" keyring_sign_in.js
  e2e_final_report
  e2e_expect '"nick":"player"' "$1: the account card does not show the player"
  [[ "$first" == "$2" ]] || fail "$1: the first screen was $first, not $2"
  run_end
}

key_file() { [[ -e "$LOCALAPPDATA/veldoran/.protect-key" ]]; }
noted() { [[ -e "$LOCALAPPDATA/veldoran/.protect-key-in-keyring" ]]; }

# a) No keyring: the key file serves, without a prompt or a store.
home_begin no-keyring
answer_start
signed_in_run "no keyring, sign-in" form
((looks >= 1)) || fail "no keyring: the keyring was never reached"
((prompts == 0 && stores == 0)) || fail "no keyring: the keyring was asked to keep the key"
key_file || fail "no keyring: no key file"
noted && fail "no keyring: noted as kept in a keyring"
signed_in_run "no keyring, restart" main

# b) A locked login keyring: signing in does not prompt; the key file serves.
home_begin locked
login_keyring locked
answer_start
signed_in_run "locked keyring, sign-in" form
((looks >= 1)) || fail "locked keyring: the keyring was never reached"
((prompts == 0 && unlocks == 0 && stores == 0)) || fail "locked keyring: it was asked to unlock"
key_file || fail "locked keyring: no key file"
signed_in_run "locked keyring, restart" main
((prompts == 0)) || fail "locked keyring, restart: a prompt for a login the key file opens"

# c) An unlocked login keyring keeps the key, as on a desktop.
home_begin unlocked
login_keyring
answer_start
signed_in_run "unlocked keyring, sign-in" form
((stores == 1)) || fail "unlocked keyring: the key was not kept there"
noted || fail "unlocked keyring: the keyring's keeping the key is not noted"
key_file && fail "unlocked keyring: a key file beside the keyring's key"
signed_in_run "unlocked keyring, restart" main
((prompts == 0 && stores == 0)) || fail "unlocked keyring, restart: prompted or stored again"

# ... then locked: the saved login asks to unlock it, once; the window works meanwhile.
answer_stop
lock_login_keyring
cookie_before="$(stored_cookie)"
run_start "relocked keyring" keyring_first_screen.js
prompt_up=""
for _ in $(seq 1 100); do
  prompt_up="$(prompt_windows | head -1)"
  [[ -n "$prompt_up" ]] && break
  sleep 0.1
done
[[ -n "$prompt_up" ]] || fail "relocked keyring: no prompt to unlock it for the saved login"
[[ "$first" == form ]] || fail "relocked keyring: the first screen was $first, not the form"
# The page reached its form while the prompt was up: the window was not held by it.
prompt_windows | grep -qx "$prompt_up" || fail "relocked keyring: the prompt had gone before the form"
answer_start
# Time for a prompt to come back, and for the page's loads and saves after the Cancel.
sleep 4
kill -0 "$launcher_pid" 2>/dev/null || fail "relocked keyring: the launcher ended"
[[ "$(stored_cookie)" == "$cookie_before" ]] ||
  fail "relocked keyring: the stored login was changed while it could not be opened"
run_end
((prompts == 1 && unlocks == 1)) || fail "relocked keyring: $unlocks unlock requests, $prompts prompts"

signed_in_run "relocked keyring, signed in again" form
key_file || fail "relocked keyring: the new login was not sealed under the key file"
signed_in_run "relocked keyring, restart" main
((prompts == 0 && unlocks == 0)) || fail "relocked keyring, restart: asked to unlock again"
home_end

e2e_exit_if_failed
echo "PASS"
