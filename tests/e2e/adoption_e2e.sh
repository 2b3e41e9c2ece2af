#!/usr/bin/env bash
# Which folders without a record are ours, and which of their entries, with the real programs on
# scratch homes:
#   earlier     roots an earlier build left, made by our own programs' first runs (never from a
#               list of names): `Update` installs a package of the real programs and starts its
#               launcher; or the launcher run from the build folder installs itself and the
#               installed copy starts once. Each start writes what it writes (self-install,
#               shortcut repair); then the record goes, as earlier builds wrote none. The
#               launcher's next start takes the root whole (its record names every entry, each a
#               shape of ours), `Update --headless` adopts and updates it, and `Uninstall --quiet`
#               removes it all: the home as before the first run
#   look-alike  the player's tools folder (their "current.json", a script named like our
#               program, their own `Update`): `Uninstall --quiet --target` refuses it by name and
#               `Update --headless --target` installs elsewhere; nothing in it changes
#   leftovers   a root where a write of a process that still seems to run was cut short:
#               "Удалить всё" takes the rest, and once that process has ended the next one takes
#               the leftover and the root
#   minute      "Только лаунчер" with its result window open (its script waiting to remove
#               `Update` and `Uninstall`): a reinstall installs, and the script leaves the new
#               programs
#   order       a folder refused for the player's files names the first one a file manager shows
#
#   adoption_e2e.sh <Veldoran> <Update> <Uninstall> <site fake> <package maker>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 900 "$0" "$@"
e2e_arguments launcher updater uninstaller site_fake maker -- "$@"

e2e_work_folder site_pid program_pid writer_pid started_pid
# shellcheck source=lib/scratch_home.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/scratch_home.sh"
command -v xdotool >/dev/null || fail "xdotool is missing (scripts/setup.sh installs it)"

# The whole home, but the launch record of the packages' stand-in launcher (test machinery) and
# the desktop's own cache (GTK's settings cache, "~/.cache/dconf", which any window of the
# session makes; the launcher keeps its web cache in its data folder).
home_snapshot() {
  tree_snapshot "$HOME" | grep -vE '^launched |  \./launched$|^\.cache[ /]|  \./\.cache/'
}

expect_home() {
  local now
  now="$(home_snapshot)"
  [[ "$now" == "$2" ]] || fail "$1: the home differs from before: $(diff <(echo "$2") <(echo "$now"))"
  now="$(cd "$HOME" && find .cache -mindepth 1 ! -path '.cache/dconf' ! -path '.cache/dconf/*' \
    2>/dev/null)"
  [[ -z "$now" ]] || fail "$1: left in the cache folder: $now"
}

expect_same() {
  local now
  now="$(tree_snapshot "$2")"
  [[ "$now" == "$3" ]] || fail "$1: $2 changed: $(diff <(echo "$3") <(echo "$now"))"
}

# The record of root $2 names exactly what is in it; otherwise the entries it left out are
# named, and what "updates" holds (the folder is taken whole or not at all).
expect_record_whole() {
  local names entries
  names="$(record_names "$2")"
  entries="$(root_entries "$2")"
  [[ "$names" == "$entries" ]] && return 0
  fail "$1: not taken as ours: $(comm -13 <(echo "$names") <(echo "$entries") | tr '\n' ' ')" \
    "(record: $(echo $names); updates holds: $(ls -A "$2/updates" 2>&1 | tr '\n' ' '))"
}

expect_installed() {
  [[ "$(installed_version "$2")" == "$3" && -x "$2/app-$3/Veldoran" ]] ||
    fail "$1: $2 does not hold build $3: $(ls -A "$2" 2>&1 | tr '\n' ' ')"
}

startup_log() { echo "$APPDATA/veldoran-launcher/startup.log"; }

# Waits (up to a minute) until the launcher $started_pid has set itself up and, when given, the
# file $1 is there.
wait_launcher_ready() {
  for _ in $(seq 1 600); do
    if grep -q 'setup ok$' "$(startup_log)" 2>/dev/null && [[ -z "${1:-}" || -e "$1" ]]; then
      return 0
    fi
    kill -0 "$started_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Ends the launcher $started_pid (not a child of this script when `Update` started it) and waits
# for it and its web processes.
stop_launcher() {
  local children pid
  children="$(pgrep -P "$started_pid")"
  kill "$started_pid" 2>/dev/null
  for pid in "$started_pid" $children; do
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  done
  wait "$started_pid" 2>/dev/null
  started_pid=""
}

# Starts the launcher program $1 as a player does, once: it runs until it has set itself up (and
# $2 is there, when given), then ends.
run_launcher_once() {
  rm -f "$(startup_log)"
  "$1" >>"$work/$case-launcher.out" 2>&1 &
  started_pid=$!
  wait_launcher_ready "${2:-}" || fail "$case: $1 did not start: $(cat "$(startup_log)" 2>&1)"
  stop_launcher
}

# The real programs in root $1, where an update leaves the package's own stand-ins.
real_programs() {
  cp "$updater" "$1/Update"
  cp "$uninstaller" "$1/Uninstall"
}

marker_of() { echo "$1/updates/.shortcut-fix-v2"; }

# --- earlier: roots an earlier build left, made by running our programs ------------------------
# Makes the root $usual of the fixture $1 on a fresh home ($before: the home before it).
make_earlier_root() {
  e2e_new_downloads_home "$case"
  before="$(home_snapshot)"
  if [[ $1 == installed ]]; then
    # `Update` from the download folder installs the package of the real programs and starts
    # the launcher it installed: that start installs itself and repairs the shortcuts.
    publish 1.5.84 "$launcher" "$updater" "$uninstaller"
    cp "$updater" ~/Загрузки/Update
    rm -f "$(startup_log)"
    (cd ~/Загрузки && ./Update --headless) >"$work/$case-install.out" 2>&1
    expect_exit "$case install" $? 0
    rm ~/Загрузки/Update
    for _ in $(seq 1 100); do
      started_pid="$(pgrep -u "$(id -u)" -f "^$usual/app-1.5.84/Veldoran --veldoran-after-update")"
      [[ -n "$started_pid" ]] && break
      sleep 0.1
    done
    if [[ -n "$started_pid" ]]; then
      wait_launcher_ready "$(marker_of "$usual")" ||
        fail "$case: the installed launcher did not start: $(cat "$(startup_log)" 2>&1)"
      stop_launcher
    else
      fail "$case: the install started no launcher: $(cat "$work/$case-install.out")"
    fi
  else
    # The launcher run where it was built installs itself; the installed copy, started from its
    # menu entry's place, repairs the shortcuts.
    run_launcher_once "$launcher"
    run_launcher_once "$usual/app-current/Veldoran" "$(marker_of "$usual")"
  fi
  [[ "$(cat "$(marker_of "$usual")" 2>/dev/null)" == 1 ]] ||
    fail "$case: the launcher's start left no repair marker: $(ls -A "$usual/updates" 2>&1)"
  [[ -e "$usual/.veldoran-install.json" ]] || fail "$case: this build wrote no record"
  rm -f "$usual/.veldoran-install.json"
  echo "$case: $(root_entries "$usual" | tr '\n' ' ')/ updates: $(ls -A "$usual/updates" | tr '\n' ' ')"
}

# Puts the fixture's home back as it was made.
keep_home() { rm -rf "$work/$case-fixture" && cp -a "$HOME" "$work/$case-fixture"; }
restore_home() { rm -rf "$HOME" && cp -a "$work/$case-fixture" "$HOME"; }

# The root's own `Uninstall`, else the built one run in the root.
uninstall_quietly() {
  if [[ -x "$usual/Uninstall" ]]; then
    "$usual/Uninstall" --quiet
  else
    (cd "$usual" && "$uninstaller" --quiet)
  fi
}

for how in installed self; do
  case="earlier-$how"
  make_earlier_root "$how"
  keep_home

  # The launcher's next start takes the root whole: every entry a shape of ours.
  run_launcher_once "$usual/app-current/Veldoran"
  expect_record_whole "$case start" "$usual"

  # `Update` adopts and updates it; its `Uninstall` then removes it all.
  restore_home
  publish 1.5.90
  if [[ -x "$usual/Update" ]]; then
    (cd "$usual" && ./Update --headless) >"$work/$case-update.out" 2>&1
  else
    cp "$updater" ~/Загрузки/Update
    (cd ~/Загрузки && ./Update --headless) >"$work/$case-update.out" 2>&1
    rm ~/Загрузки/Update
  fi
  expect_exit "$case Update" $? 0
  expect_installed "$case Update" "$usual" 1.5.90
  expect_record_whole "$case Update" "$usual"
  real_programs "$usual"
  "$usual/Uninstall" --quiet >"$work/$case-uninstall-1.out" 2>&1
  expect_exit "$case Uninstall after Update" $? 0
  expect_home "$case Uninstall after Update" "$before"

  # `Uninstall` on the root as it was left removes it all.
  restore_home
  uninstall_quietly >"$work/$case-uninstall-2.out" 2>&1
  expect_exit "$case Uninstall" $? 0
  expect_home "$case Uninstall" "$before"
done

# --- look-alike: the player's tools folder is never taken ----------------------------------------
case=look-alike
e2e_new_downloads_home "$case"
publish 1.2.0
tools="$HOME/projects/veldoran-tools"
mkdir -p "$tools/app-1.0"
printf '{"version":"1.0","city":"Omsk"}' >"$tools/current.json"
printf '#!/bin/sh\necho "инструменты $*"\n' >"$tools/app-1.0/Veldoran"
echo 'исходники' >"$tools/app-1.0/source.txt"
printf '#!/bin/sh\ngit pull\n' >"$tools/Update"
echo 'заметки' >"$tools/notes.txt"
chmod 755 "$tools/app-1.0/Veldoran" "$tools/Update"
tools_before="$(tree_snapshot "$tools")"
"$uninstaller" --quiet "--target=$tools/Uninstall" >"$work/$case-uninstall.out" 2>&1
expect_exit "$case Uninstall" $? 0
grep -qF "Это не папка установки Veldoran, ничего не удалено:
$tools" "$work/$case-uninstall.out" ||
  fail "$case: Uninstall said: $(cat "$work/$case-uninstall.out")"
expect_same "$case Uninstall" "$tools" "$tools_before"
"$updater" --headless "--target=$tools/Update" >"$work/$case-update.out" 2>&1
expect_exit "$case Update" $? 0
expect_same "$case Update" "$tools" "$tools_before"
expect_installed "$case Update elsewhere" "$usual" 1.2.0

# --- leftovers: what a writer that still seems to run left goes once it has ended --------------
case=leftovers
e2e_new_downloads_home "$case"
mkdir -p "$HOME/Games"
before="$(home_snapshot)"
root="$HOME/Games/Veldoran"
mkdir -p "$root"
cp "$updater" "$root/Update"
(cd "$root" && ./Update --headless) >"$work/$case-install.out" 2>&1
expect_exit "$case install" $? 0
expect_installed "$case install" "$root" 1.2.0
real_programs "$root"
# A write of "current.json" cut short; its process number now belongs to a program that runs.
sleep 300 &
writer_pid=$!
leftover="$root/.current.json.$writer_pid.0123456789abcdef.tmp"
echo '{' >"$leftover"
"$root/Uninstall" --quiet >"$work/$case-uninstall-1.out" 2>&1
expect_exit "$case first Uninstall" $? 0
[[ "$(root_entries "$root")" == "$(basename "$leftover")" ]] ||
  fail "$case: after the first Uninstall the root holds $(root_entries "$root" | tr '\n' ' ')"
kill "$writer_pid"
wait "$writer_pid" 2>/dev/null
writer_pid=""
"$uninstaller" --quiet "--target=$root/Uninstall" >"$work/$case-uninstall-2.out" 2>&1
expect_exit "$case second Uninstall" $? 0
[[ -e "$root" ]] && fail "$case: the root stayed: $(ls -A "$root" 2>&1 | tr '\n' ' ')" \
  "$(cat "$work/$case-uninstall-2.out")"
expect_home "$case" "$before"

# --- minute: a reinstall while "Только лаунчер" waits for its window -----------------------------
case=minute
e2e_new_downloads_home "$case"
publish 1.2.0
cp "$updater" ~/Загрузки/Update
(cd ~/Загрузки && ./Update --headless) >"$work/$case-install.out" 2>&1
expect_exit "$case install" $? 0
real_programs "$usual"
"$usual/Uninstall" >"$work/$case-uninstall.out" 2>&1 &
program_pid=$!
if find_window "Veldoran — удаление"; then
  # "Только лаунчер", the first of the three.
  xdotool mousemove $((left + 242)) $((top + 268)) click 1
  if find_window Veldoran; then
    # The result window is open: the script waits to remove the programs it was handed.
    [[ -e "$usual/Update" && -e "$usual/Uninstall" ]] ||
      fail "$case: the programs went before the window closed"
    (cd ~/Загрузки && ./Update --headless) >"$work/$case-reinstall.out" 2>&1
    expect_exit "$case reinstall" $? 0
    grep -F 'чужой' "$work/$case-reinstall.out" && fail "$case: the reinstall was refused"
    expect_installed "$case reinstall" "$usual" 1.2.0
    click_bottom_row 242
  else
    fail "$case: no result window"
  fi
else
  fail "$case: no choice window"
fi
e2e_wait_end "$program_pid"
program_pid=""
# The script has had time to wake.
sleep 2
for _ in $(seq 1 50); do
  pgrep -u "$(id -u)" -f "veldoran-uninstall-" >/dev/null || break
  sleep 0.1
done
# The package's own stand-ins, which the reinstall put in place.
for program in Update Uninstall; do
  [[ "$(cat "$usual/$program" 2>/dev/null)" == "$(printf '#!/bin/sh\nexit 0')" ]] ||
    fail "$case: the reinstall's $program went with the script"
done
expect_installed "$case after the script" "$usual" 1.2.0
expect_record_whole "$case after the script" "$usual"

# --- order: the file named is the first a file manager shows ------------------------------------
case=order
e2e_new_home "$case"
mkdir -p "$HOME/stuff/album" "$(dirname "$usual")"
echo 'Z' >"$HOME/stuff/Zeta.txt"
echo 'заметки' >"$HOME/stuff/notes.txt"
echo 'фото' >"$HOME/stuff/album/p1.jpg"
# The usual root is a file of the player's: no folder takes the build, and both are named.
echo mine >"$usual"
cp "$updater" "$HOME/stuff/Update"
(cd "$HOME/stuff" && ./Update --headless) >"$work/$case.out" 2>&1
expect_exit "$case" $? 1
grep -qF "в ней есть другие файлы, например «album»" "$work/$case.out" ||
  fail "$case: Update said: $(cat "$work/$case.out")"

exit "$failed"
