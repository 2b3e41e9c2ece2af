#!/usr/bin/env bash
# `Uninstall` on roots an earlier build installed (no record: what is provably ours is adopted,
# an unpruned older build is not), each with the user's things around it (a game folder with a
# running "game", a program named like ours outside the root, notes inside it):
#   quiet        "--quiet" removes everything without a window; a root left empty goes too
#   everything   the choice window, "Удалить всё", the result: the launcher's entries go, the
#                user's notes stay in the root and are named
#   launcher     "Только лаунчер": the build and records go, user files stay (folders merely
#                named like builds too), the script removes Update and Uninstall after the
#                program has ended, then itself
#   cancel       "--headless" still asks; "Отмена" or the close glyph changes nothing (the root
#                is taken, its record written, only once a choice is made) and logs only the start
#   stranger     a folder without our markers, and the home folder even with them, are left
#                alone, with or without a window
#   weak         a folder whose "current.json" says only {}, and a root named through a link,
#                are left alone
#   worlds       "Удалить всё" keeps the game folder inside the root (the default of installs
#                that began without ProgramData) and says where it is
#   worlds-alone the same with nothing else of the player's in the root: the result says the
#                root stayed, never "everything" and then a path inside it
#   worlds-stored  the chosen game folder inside the data folder stays too, quietly
#   locked       a file in a build that cannot be deleted: the result names the root and the
#                build, and claims nothing more, in both modes
#   long         a root under a long home folder with five screenshots of the player's in it and
#                a game folder with a long name: the result names the game folder whole, first,
#                and counts the names there was no room for
# The result texts are read from the window as a screen reader reads them.
# Screenshots in the output folder: uninstall-choice.png, uninstall-launcher-done.png,
# uninstall-everything-done.png, uninstall-stranger.png, uninstall-everything-worlds.png,
# uninstall-everything-worlds-alone.png, uninstall-locked-everything.png,
# uninstall-locked-launcher.png, uninstall-everything-long.png.
#
#   uninstall_e2e.sh <Uninstall program> <Update program> <output folder> <running stand-in>
#   (the stand-in of a launcher of ours that runs: it sleeps and carries our programs' mark)
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 290 "$0" "$@"
e2e_arguments uninstall_program update_program outdir sleeper -- "$@"

e2e_work_folder uninstall_pid running_pid game_pid lookalike_pid
e2e_private_accessibility_bus
command -v xdotool >/dev/null || fail "xdotool is missing (scripts/setup.sh installs it)"

# A fresh user under $work/$1 with the launcher installed in $root and running from it; the
# root's folder is $2 when given.
install_case() {
  local base="$work/$1"
  export HOME="$base/home" APPDATA="$base/roaming" LOCALAPPDATA="${2:-$base/local}"
  export XDG_DATA_HOME="$base/home/.local/share" XDG_CONFIG_HOME="$base/home/.config"
  export TMPDIR="$base/tmp"
  unset USERPROFILE WAYLAND_DISPLAY ProgramData
  export GDK_BACKEND=x11 NO_COLOR=1
  root="$LOCALAPPDATA/Veldoran"
  game="$base/games/.veldoran"
  mkdir -p "$HOME/Desktop" "$XDG_DATA_HOME/applications" "$TMPDIR" "$root/updates" \
    "$root/app-beta" "$root/app-1.5.80" "$APPDATA/veldoran-launcher" "$game" "$base/elsewhere"
  cp "$sleeper" "$root/app-1.5.84-tmp" && mkdir "$root/app-1.5.84" &&
    mv "$root/app-1.5.84-tmp" "$root/app-1.5.84/Veldoran"
  echo program >"$root/app-1.5.80/Veldoran"
  ln -s app-1.5.84 "$root/app-current"
  echo '{"version": "1.5.84"}' >"$root/current.json"
  echo "Update 1.5.80 start job= pending= root=$root" >"$root/updates/updater.log"
  cp "$uninstall_program" "$root/Uninstall"
  cp "$update_program" "$root/Update"
  echo mine >"$root/notes.txt"
  echo mine >"$root/update"
  echo '{}' >"$APPDATA/veldoran-launcher/settings.json"
  # The key that protects the saved login, where no keyring keeps it.
  mkdir -p "$LOCALAPPDATA/veldoran"
  head -c 32 /dev/urandom >"$LOCALAPPDATA/veldoran/.protect-key"
  echo 'fov:70' >"$game/options.txt"
  cp /bin/sleep "$game/java"
  cp /bin/sleep "$base/elsewhere/Veldoran"
  printf '[Desktop Entry]\n' >"$XDG_DATA_HOME/applications/Veldoran.desktop"
  printf '[Desktop Entry]\n' >"$XDG_DATA_HOME/applications/Other.desktop"
  printf '[Desktop Entry]\n' >"$HOME/Desktop/Veldoran.desktop"
  cat >"$APPDATA/veldoran-registry.json" <<'JSON'
{"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Veldoran": {"DisplayName": "Veldoran"},
 "Software\\Other": {"Name": "other"}}
JSON
  "$root/app-1.5.84/Veldoran" 300 &
  running_pid=$!
  "$game/java" 300 &
  game_pid=$!
  "$base/elsewhere/Veldoran" 300 &
  lookalike_pid=$!
}

# Ends what install_case started that is still running.
end_case() {
  local pid
  for pid in "$running_pid" "$game_pid" "$lookalike_pid"; do
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  running_pid="" game_pid="" lookalike_pid=""
}

gone() { [[ ! -e "$1" && ! -L "$1" ]] || fail "$case: $1 is still there"; }
kept() { [[ -e "$1" || -L "$1" ]] || fail "$case: $1 was removed"; }
alive() { kill -0 "$1" 2>/dev/null || fail "$case: $2 was stopped"; }
stopped() {
  for _ in $(seq 1 50); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  fail "$case: $2 still runs"
}
registry_key() { grep -c 'Uninstall\\\\Veldoran' "$APPDATA/veldoran-registry.json"; }

# The user's things that no mode touches.
users_things_kept() {
  kept "$game/options.txt"
  alive "$game_pid" "the game"
  alive "$lookalike_pid" "a program of our name outside the root"
  kept "$XDG_DATA_HOME/applications/Other.desktop"
  grep -q 'Software\\\\Other' "$APPDATA/veldoran-registry.json" || fail "$case: another key went"
}

# The window titled exactly $1, once it is shown: prints its id, left and top.
window_at() {
  local id
  id="$(timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -1)"
  [[ -n "$id" ]] || return 1
  sleep 0.6
  eval "$(xdotool getwindowgeometry --shell "$id")"
  echo "$id $X $Y"
}


# Clicks "Закрыть" of the result window, at the window's bottom however tall its text made it;
# $1 names a screenshot taken first. The window's text is kept in $result_text.
close_result() {
  local at id left top
  result_text=""
  at="$(window_at Veldoran)" || {
    fail "$case: no result window"
    return 1
  }
  read -r id left top <<<"$at"
  result_text="$(e2e_window_text Veldoran | tail -n +2)"
  [[ -n "${1:-}" ]] && e2e_shot "$1"
  eval "$(xdotool getwindowgeometry --shell "$id")"
  xdotool mousemove $((left + 28 + 214)) $((top + HEIGHT - 48)) click 1
}

# Clicks the middle of the 428 × 40 button whose top is $2 in the window titled $1.
click_button() {
  local at id left top
  at="$(window_at "$1")" || {
    fail "$case: no window \"$1\""
    return 1
  }
  read -r id left top <<<"$at"
  [[ -n "${3:-}" ]] && e2e_shot "$3"
  xdotool mousemove $((left + 28 + 214)) $((top + $2 + 20)) click 1
}

# Waits (up to 20 s) for Uninstall to end.
wait_uninstall() {
  e2e_wait_end "$uninstall_pid"
  local rc=$?
  if [[ $rc -eq 124 ]]; then
    fail "$case: Uninstall did not end"
  elif [[ $rc -ne 0 ]]; then
    fail "$case: exit code $rc"
  fi
  uninstall_pid=""
}

# The entries left in the root, sorted, on one line.
root_entries() { ls -A "$root" 2>/dev/null | LC_ALL=C sort | tr '\n' ' '; }

# In the root, the user's two notes, unchanged, the folder named like a build and the older
# build an earlier install left unpruned (not provably ours), and nothing else.
only_notes_left() {
  [[ "$(root_entries)" == "app-1.5.80 app-beta notes.txt update " ]] ||
    fail "$case: the root holds $(root_entries)"
  [[ "$(cat "$root/notes.txt" "$root/update" 2>/dev/null)" == $'mine\nmine' ]] ||
    fail "$case: the user's notes changed"
}

# What everything mode leaves outside the root: none of ours, all of the user's.
everything_gone() {
  gone "$APPDATA/veldoran-launcher"
  gone "$LOCALAPPDATA/veldoran"
  gone "$XDG_DATA_HOME/applications/Veldoran.desktop"
  gone "$HOME/Desktop/Veldoran.desktop"
  [[ "$(registry_key)" == 0 ]] || fail "$case: the uninstall entry is still there"
  stopped "$running_pid" "the launcher from the root"
  users_things_kept
}

readonly choice_title="Veldoran — удаление"
readonly launcher_only_y=248 everything_y=300 cancel_y=352 close_y=290

# --- quiet ----------------------------------------------------------------------------------
case=quiet
install_case "$case"
# The quiet uninstall entry's form.
# Nothing of the user's in the root this time, and no build of an earlier install left
# unpruned (not provably ours, so it would stay): the root goes with the launcher's entries.
rm -r "$root/notes.txt" "$root/update" "$root/app-beta" "$root/app-1.5.80"
"$root/Uninstall" /S >"$work/$case.out" 2>&1 &
uninstall_pid=$!
sleep 0.5
xdotool search --onlyvisible --name "Veldoran" >/dev/null 2>&1 && fail "$case: a window opened"
wait_uninstall
gone "$root"
everything_gone
[[ -z "$(ls -A "$TMPDIR")" ]] || fail "$case: a script was written though nothing was locked"
end_case

# --- everything, through the window -------------------------------------------------------------
case=everything
install_case "$case"
"$root/Uninstall" >"$work/$case.out" 2>&1 &
uninstall_pid=$!
click_button "$choice_title" $everything_y uninstall-choice
close_result uninstall-everything-done
wait_uninstall
only_notes_left
everything_gone
end_case

# --- launcher only ----------------------------------------------------------------------------
case=launcher
install_case "$case"
# Named like builds, yet the user's: no program of ours in them.
mkdir -p "$root/app-2024-photos" "$root/app-3"
echo photo >"$root/app-2024-photos/beach.jpg"
"$root/Uninstall" >"$work/$case.out" 2>&1 &
uninstall_pid=$!
click_button "$choice_title" $launcher_only_y
# While the result window is open the script waits for Uninstall.
if at="$(window_at Veldoran)"; then
  e2e_shot uninstall-launcher-done
  kept "$root/Uninstall"
  kept "$root/Update"
  ls "$TMPDIR"/veldoran-uninstall-*.sh >/dev/null 2>&1 || fail "$case: no script while waiting"
fi
click_button "Veldoran" $close_y
wait_uninstall
for name in app-1.5.84 app-current current.json; do gone "$root/$name"; done
for name in app-1.5.80 app-beta notes.txt update app-2024-photos/beach.jpg app-3; do
  kept "$root/$name"
done
kept "$APPDATA/veldoran-launcher/settings.json"
kept "$LOCALAPPDATA/veldoran/.protect-key"
gone "$XDG_DATA_HOME/applications/Veldoran.desktop"
gone "$HOME/Desktop/Veldoran.desktop"
[[ "$(registry_key)" == 0 ]] || fail "$case: the uninstall entry is still there"
stopped "$running_pid" "the launcher from the root"
users_things_kept
# The log went with "updates" and is there again with the lines written after that.
log="$root/updates/updater.log"
grep -q '^Update 1.5.80 start' "$log" 2>/dev/null && fail "$case: the old log survived"
grep -q "^removed $root/app-current\$" "$log" || fail "$case: no removal lines in the log"
grep -q "^scheduled delete via $TMPDIR/veldoran-uninstall-[0-9]*.sh\$" "$log" ||
  fail "$case: no script line in the log"
for _ in $(seq 1 100); do
  [[ ! -e "$root/Uninstall" && ! -e "$root/Update" && -z "$(ls -A "$TMPDIR")" ]] && break
  sleep 0.1
done
gone "$root/Uninstall"
gone "$root/Update"
[[ -z "$(ls -A "$TMPDIR")" ]] || fail "$case: the script is still there: $(ls -A "$TMPDIR")"
end_case

# --- cancel, by the button and by the close glyph ---------------------------------------------
for how in button glyph; do
  case="cancel-$how"
  install_case "$case"
  before="$(cd "$work/$case" && find . ! -path './tmp*' -printf '%p %s %l\n' | sort)"
  "$root/Uninstall" --headless >"$work/$case.out" 2>&1 &
  uninstall_pid=$!
  if [[ $how == button ]]; then
    click_button "$choice_title" $cancel_y
  elif at="$(window_at "$choice_title")"; then
    read -r _ left top <<<"$at"
    xdotool mousemove $((left + 472)) $((top + 28)) click 1
  else
    fail "$case: no choice window"
  fi
  wait_uninstall
  after="$(cd "$work/$case" && find . ! -path './tmp*' -printf '%p %s %l\n' | sort)"
  # Only the log grew, by its start line: no record was written for a choice never made.
  diff <(grep -v updater.log <<<"$before") <(grep -v updater.log <<<"$after") >/dev/null ||
    fail "$case: files changed: $(diff <(echo "$before") <(echo "$after"))"
  [[ "$(cat "$root/updates/updater.log")" == "Update 1.5.80 start job= pending= root=$root
Uninstall 1.5.84 start quiet=false root=$root" ]] || fail "$case: log: $(cat "$root/updates/updater.log")"
  alive "$running_pid" "the launcher"
  users_things_kept
  [[ -z "$(ls -A "$TMPDIR")" ]] || fail "$case: a script was written"
  end_case
done

# --- a folder that is not ours ------------------------------------------------------------------
case=stranger
install_case "$case"
stranger="$HOME/Downloads"
mkdir -p "$stranger/app-beta"
cp "$uninstall_program" "$stranger/Uninstall"
echo mine >"$stranger/notes.txt"
before="$(find "$stranger" "$HOME" -printf '%p %s\n' | sort)"
(cd "$stranger" && ./Uninstall --quiet >"$work/$case-quiet.out" 2>&1)
grep -q "Это не папка установки Veldoran, ничего не удалено:" "$work/$case-quiet.out" &&
  grep -qx "$stranger" "$work/$case-quiet.out" ||
  fail "$case: quiet run said: $(cat "$work/$case-quiet.out")"
(cd "$stranger" && exec ./Uninstall >"$work/$case.out" 2>&1) &
uninstall_pid=$!
click_button "$choice_title" $close_y uninstall-stranger
wait_uninstall
after="$(find "$stranger" "$HOME" -printf '%p %s\n' | sort)"
[[ "$before" == "$after" ]] || fail "$case: files changed: $(diff <(echo "$before") <(echo "$after"))"
# The home folder itself, even holding our markers, is never a root.
cp "$uninstall_program" "$HOME/Uninstall"
echo '{"version": "1.5.84"}' >"$HOME/current.json"
before="$(find "$HOME" -printf '%p %s\n' | sort)"
"$HOME/Uninstall" --quiet >"$work/$case-home.out" 2>&1
grep -qx "$HOME" "$work/$case-home.out" || fail "$case: home run said: $(cat "$work/$case-home.out")"
after="$(find "$HOME" -printf '%p %s\n' | sort)"
[[ "$before" == "$after" ]] || fail "$case: home changed: $(diff <(echo "$before") <(echo "$after"))"
kept "$root/current.json"
kept "$XDG_DATA_HOME/applications/Veldoran.desktop"
[[ "$(registry_key)" == 1 ]] || fail "$case: the uninstall entry of the real root went"
alive "$running_pid" "the launcher of the real root"
end_case

# --- weak marks: a "current.json" saying {} is no install, and a link names another folder ------
case=weak
install_case "$case"
weak="$HOME/Documents/project"
mkdir -p "$weak/app-1"
echo '{}' >"$weak/current.json"
echo mine >"$weak/notes.txt"
echo mine >"$weak/app-1/Veldoran"
cp "$uninstall_program" "$weak/Uninstall"
before="$(find "$weak" -printf '%p %s\n' | sort)"
(cd "$weak" && ./Uninstall --quiet >"$work/$case.out" 2>&1)
grep -qx "$weak" "$work/$case.out" || fail "$case: said: $(cat "$work/$case.out")"
after="$(find "$weak" -printf '%p %s\n' | sort)"
[[ "$before" == "$after" ]] || fail "$case: files changed: $(diff <(echo "$before") <(echo "$after"))"
# The real root named through a link, by an uninstaller that lies outside it.
ln -s "$root" "$work/$case/root-link"
mkdir -p "$work/$case/bin"
cp "$uninstall_program" "$work/$case/bin/Uninstall"
"$work/$case/bin/Uninstall" --quiet "--target=$work/$case/root-link/Uninstall" \
  >"$work/$case-link.out" 2>&1
grep -qx "$work/$case/root-link" "$work/$case-link.out" ||
  fail "$case: link run said: $(cat "$work/$case-link.out")"
for name in app-1.5.84/Veldoran current.json app-current Uninstall notes.txt; do kept "$root/$name"; done
kept "$work/$case/root-link"
kept "$APPDATA/veldoran-launcher/settings.json"
alive "$running_pid" "the launcher of the real root"
end_case

# --- worlds: the default game folder inside the root stays, and the result says where --------
case=worlds
install_case "$case"
mc="$root/Veldoran/minecraft"
mkdir -p "$mc/saves/Мой мир"
echo level >"$mc/saves/Мой мир/level.dat"
echo 'fov:80' >"$mc/options.txt"
"$root/Uninstall" >"$work/$case.out" 2>&1 &
uninstall_pid=$!
click_button "$choice_title" $everything_y
close_result uninstall-everything-worlds
wait_uninstall
# The game keeps the root: the text says so, never "everything" and then a path inside it.
[[ "$result_text" == "Удалено всё, что установил лаунчер.

Файлы Minecraft сохранены в папке:
$mc

Папка установки не удалена:
$root

В ней остались другие файлы: app-1.5.80, app-beta, notes.txt, update" ]] ||
  fail "$case: the result says: $result_text"
[[ "$(cat "$mc/saves/Мой мир/level.dat" 2>/dev/null)" == level ]] || fail "$case: the world went"
kept "$mc/options.txt"
[[ "$(root_entries)" == "Veldoran app-1.5.80 app-beta notes.txt update " &&
  "$(ls -A "$root/Veldoran")" == minecraft ]] ||
  fail "$case: the root holds more than the game and the notes: $(root_entries)"
gone "$APPDATA/veldoran-launcher"
gone "$XDG_DATA_HOME/applications/Veldoran.desktop"
[[ "$(registry_key)" == 0 ]] || fail "$case: the uninstall entry is still there"
stopped "$running_pid" "the launcher from the root"
users_things_kept
end_case

# --- locked: a file in a build cannot be deleted; the result says what stayed -----------------
# Immutable for root (where the file system has the flag), else a folder without write permission.
lock() {
  if [[ "$(id -u)" == 0 ]]; then
    chattr +i "$1" 2>/dev/null
  else
    chmod a-w "$(dirname "$1")"
  fi
}
unlock() { chattr -i "$1" 2>/dev/null; chmod u+w "$(dirname "$1")" 2>/dev/null; }
for mode in everything launcher; do
  case="locked-$mode"
  install_case "$case"
  # In the current build: the unpruned app-1.5.80 of install_case is not recorded, never removed.
  locked="$root/app-1.5.84/locked.dat"
  echo locked >"$locked"
  if ! lock "$locked"; then
    echo "SKIP $case: no way to make a file undeletable here"
    end_case
    continue
  fi
  "$root/Uninstall" >"$work/$case.out" 2>&1 &
  uninstall_pid=$!
  if [[ $mode == everything ]]; then
    click_button "$choice_title" $everything_y
  else
    click_button "$choice_title" $launcher_only_y
  fi
  # The removal takes a while here (the build is tried again and again): the question leaves the
  # screen at once all the same, instead of standing there frozen.
  sleep 1
  xdotool search --onlyvisible --name "^$choice_title\$" >/dev/null 2>&1 &&
    fail "$case: the question is still on the screen while the files are removed"
  close_result "uninstall-$case"
  wait_uninstall
  kept "$locked"
  unlock "$locked"
  gone "$root/current.json"
  [[ "$result_text" != *"Удалено всё в папке установки."* &&
    "$result_text" != "Лаунчер удалён."* ]] ||
    fail "$case: the result claims too much: $result_text"
  [[ "$result_text" == *$'Папка установки'*$':\n'"$root"$'\n\nНе удалось удалить: app-1.5.84'* ]] ||
    fail "$case: the result does not say what stayed: $result_text"
  end_case
done

# --- long: a real root under a long home folder, the player's screenshots beside it and a game
# folder with a long name: the game folder's line whole, then as many names as fit ----------
case=long
long_user="$(printf 'v%.0s' $(seq 1 24))"
install_case "$case" "$work/$case/home/$long_user/.local/share"
rm -r "$root/notes.txt" "$root/update" "$root/app-beta" "$root/app-1.5.80"
for day in 1 2 3 4 5; do
  echo png >"$root/Снимок экрана от 2026-01-0$day 12-00-00.png"
done
mc="$work/$case/games/minecraft-$(printf 'z%.0s' $(seq 1 120))"
mkdir -p "$mc/saves"
printf '{"mcRoot": "%s", "mcRootSetupDone": true}' "$mc" >"$APPDATA/veldoran-launcher/settings.json"
"$root/Uninstall" >"$work/$case.out" 2>&1 &
uninstall_pid=$!
click_button "$choice_title" $everything_y
close_result uninstall-everything-long
wait_uninstall
whole="Файлы Minecraft сохранены в папке:
$mc

Папка установки не удалена:
$root

В ней остались другие файлы: Снимок экрана от 2026-01-01 12-00-00.png"
[[ "$result_text" == *"$whole"* ]] ||
  fail "$case: the game folder or the root is not whole: $result_text"
[[ "$result_text" =~ \ и\ ещё\ [1-4]$ ]] || fail "$case: the names are not counted: $result_text"
kept "$mc/saves"
end_case

# --- worlds-alone: the game folder is all that is left in the root: the root stayed, and the
# text says so instead of "everything" ----------------------------------------------------------
case=worlds-alone
install_case "$case"
rm -r "$root/notes.txt" "$root/update" "$root/app-beta" "$root/app-1.5.80"
mc="$root/Veldoran/minecraft"
mkdir -p "$mc/saves/World"
echo level >"$mc/saves/World/level.dat"
"$root/Uninstall" >"$work/$case.out" 2>&1 &
uninstall_pid=$!
click_button "$choice_title" $everything_y
close_result uninstall-everything-worlds-alone
wait_uninstall
[[ "$(root_entries)" == "Veldoran " ]] || fail "$case: the root holds $(root_entries)"
[[ "$result_text" == "Удалено всё, что установил лаунчер.

Файлы Minecraft сохранены в папке:
$mc

Папка установки не удалена:
$root" ]] || fail "$case: the result says: $result_text"
end_case

# --- worlds-stored: a chosen game folder inside the data folder stays, quietly ----------------
case=worlds-stored
install_case "$case"
mc="$APPDATA/veldoran-launcher/games"
mkdir -p "$mc/saves/World"
echo level >"$mc/saves/World/level.dat"
printf '{"mcRoot": "%s", "mcRootSetupDone": true}' "$mc" >"$APPDATA/veldoran-launcher/settings.json"
"$root/Uninstall" --quiet >"$work/$case.out" 2>&1
[[ "$(cat "$mc/saves/World/level.dat" 2>/dev/null)" == level ]] || fail "$case: the world went"
gone "$APPDATA/veldoran-launcher/settings.json"
only_notes_left
users_things_kept
end_case

# --- worlds-two: a chosen game folder elsewhere and the default one in the root both stay, and
# the result names them as folders in the plural ---------------------------------------------------
case=worlds-two
install_case "$case"
mkdir -p "$game/saves/Chosen"
echo level >"$game/saves/Chosen/level.dat"
printf '{"mcRoot": "%s", "mcRootSetupDone": true}' "$game" >"$APPDATA/veldoran-launcher/settings.json"
mc="$root/Veldoran/minecraft"
mkdir -p "$mc/saves/Default"
echo level >"$mc/saves/Default/level.dat"
"$root/Uninstall" >"$work/$case.out" 2>&1 &
uninstall_pid=$!
click_button "$choice_title" $everything_y
close_result uninstall-everything-worlds-two
wait_uninstall
[[ "$result_text" == *"Файлы Minecraft сохранены в папках:
$game
$mc

Папка установки не удалена:"* ]] || fail "$case: the result says: $result_text"
for world in "$game/saves/Chosen" "$mc/saves/Default"; do
  [[ "$(cat "$world/level.dat" 2>/dev/null)" == level ]] || fail "$case: $world went"
done
end_case

exit "$failed"
