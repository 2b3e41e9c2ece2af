# The homes of the keyring tests: each has a session bus of its own that starts
# gnome-keyring-daemon on demand through the system's activation file, as a desktop's bus does,
# and a monitor of every call on it; the keyring's prompts are shown by gcr-prompter on the
# test's Xvfb (under openbox). Source after lib.sh; a script makes its work folder
# (`e2e_work_folder ... wm_pid bus_pid monitor_pid answer_pid keyring_pid`), names the launcher
# program $launcher and the site fake $site_fake, and calls `keyring_tests_begin`.

# Once the work folder is made: the homes go with it (and with what still runs) at exit; the
# site fake starts, its switch that turns the keyring off is undone (the keyring is what is
# tested), and a window manager runs for the prompts.
keyring_tests_begin() {
  work_root="$work"
  trap 'busy_stop; work="$work_root"; e2e_cleanup' EXIT
  e2e_require_site_fake "$site_fake"
  unset VELDORAN_NO_SECRET_SERVICE
  openbox >"$work/openbox.log" 2>&1 &
  wm_pid=$!
}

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

# The keyring as a desktop that does not unlock it at login has it (automatic login, a reboot): the
# daemon ended, and a new one reading the keyring's file, which it loads locked. Such a keyring
# shows its items' attributes only hashed.
reload_keyring_locked() {
  if [[ -n "$keyring_pid" ]]; then
    kill "$keyring_pid" 2>/dev/null
    wait "$keyring_pid" 2>/dev/null
    keyring_pid=""
  fi
  for _ in $(seq 1 100); do
    keyring_running || break
    sleep 0.1
  done
  gnome-keyring-daemon --components=secrets --foreground </dev/null >>"$work/keyring-out" 2>&1 &
  keyring_pid=$!
  for _ in $(seq 1 100); do
    keyring_running && break
    sleep 0.1
  done
  keyring_running || fail "the keyring's new daemon did not start"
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
  echo "$run_name (${SECONDS} s): first screen $first, prompts $prompts (windows $windows), stores $stores," \
    "unlocks $unlocks, keyrings asked for $creates"
  ((creates == 0)) || fail "$run_name: the launcher asked for a new keyring $creates times"
  ((prompts <= 1 && windows <= 1)) || fail "$run_name: $prompts keyring prompts ($windows windows)"
  ((stores <= 1)) || fail "$run_name: $stores attempts to store the key"
  local lines
  # The launcher logs to its standard output.
  lines=$(grep -c "the keyring is not used" "$work/out")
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


# Another program's item of the launcher's purpose, stored over the Secret Service without
# libsecret: label $1, secret $2, schema's name $3 (none at all when not given); one of that label
# stored before is replaced. gnome-keyring 42 shows an item stored without a schema's name with
# the generic one after its next write in a later second (lib/other_items.py).
other_item_store() { /usr/bin/python3 "$e2e_lib_dir/other_items.py" store "$@"; }
# Every item of the launcher's purpose as the keyring shows it, one a line, tab-separated:
# "locked" or "unlocked", its schema's name ("-" for none), label, secret ("-" while locked).
purpose_items() { /usr/bin/python3 "$e2e_lib_dir/other_items.py" list; }

# The process of the keyring's prompter (gcr-prompter, started by the home's bus for a prompt).
prompter_pid() {
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.GetConnectionUnixProcessID org.gnome.keyring.SystemPrompter \
    2>/dev/null | sed -n 's/^(uint32 \([0-9]*\),)$/\1/p'
}

# Fails the case $1 when the standard error kept in the file $2 holds a GLib critical or warning.
no_glib_complaints() {
  if grep -E "CRITICAL|WARNING \*\*" "$2"; then
    fail "$1: a GLib critical or warning on standard error"
  fi
}

# Waits up to $1 tenths of a second for a keyring prompt to show: sets $prompt_up to its window.
await_prompt() {
  prompt_up=""
  for _ in $(seq 1 "${1:-200}"); do
    prompt_up="$(prompt_windows | head -1)"
    [[ -n "$prompt_up" ]] && return 0
    sleep 0.1
  done
  return 1
}

# Types the keyring's password into the prompt window $1 and confirms, as the player does.
type_password() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1
  xdotool type --delay 40 player-password 2>/dev/null
  xdotool key Return 2>/dev/null
}

# The launcher's items in the keyring as the Secret Service lists them: "<unlocked> <locked>".
our_items() {
  gdbus call --session "${secret_service[@]}" -m org.freedesktop.Secret.Service.SearchItems \
    "{'purpose': 'session-protection'}" 2>/dev/null |
    node -e '
      const t = require("fs").readFileSync(0, "utf8");
      const lists = [...t.matchAll(/\[([^\]]*)\]/g)].map((m) => (m[1].match(/\//g) ? m[1].split(",").length : 0));
      console.log((lists[0] || 0) + " " + (lists[1] || 0));'
}

# Keeps every core busy (the keyring's races show under load) until busy_stop; niced, so that
# the launcher and the keyring still get their turns on a small machine.
busy_pids=()
busy_start() {
  local _core
  for _core in $(seq 1 "$(nproc)"); do
    nice -n 10 bash -c 'while :; do :; done' &
    busy_pids+=($!)
  done
}
busy_stop() {
  # A bare `wait` would wait for every child of the script.
  ((${#busy_pids[@]})) || return 0
  kill "${busy_pids[@]}" 2>/dev/null
  wait "${busy_pids[@]}" 2>/dev/null
  busy_pids=()
}

# --- "Удалить всё" (for scripts that name $uninstall and $root, the install folder) -----------

removal_title="Veldoran — удаление"

# The install folder again (a removal before took it), from a launcher start that is signed out:
# no saved login, nothing asked of the keyring. $1 names the case.
reinstall() {
  run_start "$1: launcher" keyring_first_screen.js
  run_end
  ((prompts == 0)) || fail "$1: the signed-out launcher prompted"
  [[ -e "$root/.veldoran-install.json" ]] || fail "$1: no install folder to remove"
}

# The removal's result window (titled "Veldoran"), when it shows. The search's pattern alone also
# takes the removal's other windows, whose titles go on after a non-ASCII dash.
result_window() {
  local wid
  for wid in $(xdotool search --onlyvisible --pid "$removal_pid" --name '^Veldoran'); do
    [[ "$(xdotool getwindowname "$wid")" == Veldoran ]] && echo "$wid" && return
  done
}

# The window's "Удалить всё", then the keyring's prompt answered with $1 after $2 seconds (none
# when not given): escape or password; closed: its window goes without an answer (the prompter
# ends); gone: the keyring's daemon ends instead; none: no prompt is to come (the keyring is
# unlocked, or holds nothing of ours). Sets $said to the result window's text and $waiting to
# what the removal's own window said while the prompt was up. The screen is saved as
# $waiting_shot.png while the prompt is up, and as $key_stays_shot.png with the result of an
# escape, when those are set. Whatever the answer, Uninstall's standard error holds no GLib
# critical or warning.
remove_in_window() {
  local answer="$1" delay="${2:-0}" wid prompter
  before=$(wc -l <"$work/calls")
  "$uninstall" --target="$root/Uninstall" >"$work/$answer.out" 2>&1 &
  removal_pid=$!
  wid="$(timeout 20 xdotool search --sync --onlyvisible --pid "$removal_pid" \
    --name "^$removal_title\$" | head -1)"
  [[ -n "$wid" ]] || fail "$answer: no question window"
  sleep 0.6
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  xdotool mousemove $((X + 28 + 214)) $((Y + 300 + 20)) click 1
  waiting=""
  if [[ $answer == none ]]; then
    :
  elif await_prompt 200; then
    sleep "$delay"
    waiting="$(e2e_window_text "$removal_title" "$removal_pid" | head -1)"
    [[ -n "${waiting_shot:-}" ]] && e2e_shot "$waiting_shot"
    [[ -n "$(result_window)" ]] && fail "$answer: a result while the keyring's prompt is up"
    if [[ $answer == password ]]; then
      type_password "$prompt_up"
    elif [[ $answer == gone ]]; then
      # The keyring's daemon ends with its prompt up (a crash, the session's end).
      kill "$keyring_pid"
      wait "$keyring_pid" 2>/dev/null
      keyring_pid=""
    elif [[ $answer == closed ]]; then
      # The prompt's window goes without an answer: its prompter ends (a crash, a kill).
      prompter="$(prompter_pid)"
      [[ -n "$prompter" ]] && kill "$prompter" || fail "$answer: no prompter to end"
    else
      xdotool windowactivate --sync "$prompt_up" >/dev/null 2>&1
      xdotool key Escape
    fi
  else
    fail "$answer: the keyring did not ask to unlock"
  fi
  said="$(e2e_window_text Veldoran "$removal_pid")"
  echo "$answer: while the prompt was up: ${waiting:-no window of ours}; the result says: $said"
  [[ $answer == escape && -n "${key_stays_shot:-}" ]] && e2e_shot "$key_stays_shot"
  wid="$(result_window)"
  if [[ -n "$wid" ]]; then
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    xdotool mousemove $((X + 28 + 214)) $((Y + HEIGHT - 48)) click 1
  fi
  e2e_wait_end "$removal_pid" || fail "$answer: Uninstall did not end"
  removal_pid=""
  local prompts_expected=1
  [[ $answer == none ]] && prompts_expected=0
  (($(calls Prompt Prompt "$before") == prompts_expected)) ||
    fail "$answer: not $prompts_expected prompts"
  no_glib_complaints "$answer" "$work/$answer.out"
}
