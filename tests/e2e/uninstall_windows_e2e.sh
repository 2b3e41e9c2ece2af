#!/usr/bin/env bash
# The windows of `Uninstall` when another program of ours is at the same install root:
#   twice          two question windows on one root (the player clicked "Удалить Veldoran…"
#                  twice): "Удалить всё" in the first, then a choice in the second, which says
#                  the launcher is already removed (the root gone, or left with the player's
#                  file only) and removes nothing more
#   wait-cancel    "Удалить всё" while another program holds the root lock (an `Update`
#                  downloading): a window says at once what the removal waits for; its "Отмена"
#                  ends the run, the home byte for byte as it was
#   wait-release   the same, and the holder finishes: the removal goes on and the root goes
#   wait-update    the holder is a real `Update` downloading a build from the site fake (slowly):
#                  the removal waits in its window until the update has ended, then removes
#   wait-timeout   the holder keeps the root for more than half a minute: the busy text, nothing
#                  removed
# The texts are read from the real windows as a screen reader reads them. Screenshots in the
# output folder: uninstall-twice.png, uninstall-twice-already.png, uninstall-waiting.png.
#
#   uninstall_windows_e2e.sh <Uninstall> <Update> <site fake> <package maker> <output folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 280 "$0" "$@"
e2e_arguments uninstall_program update_program site_fake maker outdir -- "$@"

e2e_work_folder first_pid second_pid holder_pid site_pid
e2e_private_accessibility_bus
command -v xdotool >/dev/null || fail "xdotool is missing (scripts/setup.sh installs it)"
command -v flock >/dev/null || fail "flock is missing (util-linux)"

title="Veldoran — удаление"
readonly everything_y=300 launcher_only_y=248

# A fresh user under $work/$1 with an install root $root of ours (its record names every entry)
# and the launcher's data folder.
new_case() {
  case="$1"
  local base="$work/$1"
  export HOME="$base/home" APPDATA="$base/roaming" LOCALAPPDATA="$base/local"
  export XDG_DATA_HOME="$base/home/.local/share" XDG_CONFIG_HOME="$base/home/.config"
  export TMPDIR="$base/tmp"
  unset USERPROFILE WAYLAND_DISPLAY ProgramData
  export GDK_BACKEND=x11 NO_COLOR=1 VELDORAN_NO_SECRET_SERVICE=1
  root="$LOCALAPPDATA/Veldoran"
  mkdir -p "$HOME" "$TMPDIR" "$root/app-1.0.0" "$root/updates" "$APPDATA/veldoran-launcher"
  printf '#!/bin/sh\n' >"$root/app-1.0.0/Veldoran"
  chmod +x "$root/app-1.0.0/Veldoran"
  ln -s app-1.0.0 "$root/app-current"
  echo '{"version": "1.0.0"}' >"$root/current.json"
  cp "$uninstall_program" "$root/Uninstall"
  cp "$update_program" "$root/Update"
  printf '{"entries": ["Uninstall", "Update", "app-1.0.0", "app-current", "current.json",
    "updates"]}' >"$root/.veldoran-install.json"
  echo '{}' >"$APPDATA/veldoran-launcher/settings.json"
}

# Every entry under the case's folder with its kind, size, link target and content digest; not
# the accessibility library's sockets in ~/.cache, which any window of a GTK program makes.
snapshot() {
  (cd "$work/$case" &&
    find . ! -path './tmp*' ! -path './home/.cache*' -printf '%p %y %s %l\n' | LC_ALL=C sort &&
    find . -type f ! -path './tmp*' ! -path './home/.cache*' -exec md5sum {} + | LC_ALL=C sort)
}

# The window titled $title of the process $1, once shown: sets $wid, $X, $Y, $WIDTH, $HEIGHT.
window_of() {
  wid="$(timeout 20 xdotool search --sync --all --onlyvisible --pid "$1" --name "^$title\$" \
    2>/dev/null | head -1)"
  [[ -n "$wid" ]] || return 1
  sleep 0.6
  eval "$(xdotool getwindowgeometry --shell "$wid")"
}

# Clicks the 428-pixel-wide button whose top is $2 in the window of the process $1 ($2 "last":
# the bottom row of a message, however tall its text made it).
click_in() {
  window_of "$1" || {
    fail "$case: no window of $1"
    return 1
  }
  local y="$2"
  [[ $y == last ]] && y=$((HEIGHT - 68))
  xdotool mousemove $((X + 28 + 214)) $((Y + y + 20)) click 1
}

# Waits (up to 20 s) for the program $1 to end with 0.
ended() {
  e2e_wait_end "$1"
  local rc=$?
  [[ $rc -eq 0 ]] || fail "$case: Uninstall $1 ended with $rc"
}

# Holds the root lock as another program of ours does, until $work/release-$case appears.
hold_root() {
  flock -x "$root" bash -c 'while [[ ! -e "$1" ]]; do sleep 0.1; done' _ "$work/release-$case" &
  holder_pid=$!
  for _ in $(seq 1 50); do flock -n -x "$root" true || break; sleep 0.1; done
  flock -n -x "$root" true && fail "$case: the root could not be held"
}

release_root() {
  touch "$work/release-$case"
  wait "$holder_pid" 2>/dev/null
  holder_pid=""
}

# --- twice: two question windows; the first removes everything, the second knows it ----------
for second_choice in everything launcher; do
  new_case "twice-$second_choice"
  # With the player's own file in the root, the root stays after the first removal.
  [[ $second_choice == launcher ]] && echo mine >"$root/notes.txt"
  "$root/Uninstall" >"$work/$case-first.out" 2>&1 &
  first_pid=$!
  window_of "$first_pid" && xdotool windowmove "$wid" 60 120
  "$root/Uninstall" >"$work/$case-second.out" 2>&1 &
  second_pid=$!
  window_of "$second_pid" && xdotool windowmove "$wid" 720 120
  [[ "$(e2e_window_text "$title" "$second_pid" | head -1)" == "Что удалить?" ]] ||
    fail "$case: the second window does not ask"
  [[ $second_choice == everything ]] && e2e_shot uninstall-twice
  click_in "$first_pid" $everything_y
  # The first one's result, closed.
  title=Veldoran click_in "$first_pid" last
  ended "$first_pid"
  first_pid=""
  before="$(snapshot)"
  if [[ $second_choice == everything ]]; then
    [[ ! -e "$root" ]] || fail "$case: the first removal left the root: $(ls -A "$root")"
    click_in "$second_pid" $everything_y
    expected="Veldoran уже удалён, папки установки больше нет:
$root"
  else
    [[ "$(ls -A "$root")" == notes.txt ]] || fail "$case: the root holds $(ls -A "$root")"
    click_in "$second_pid" $launcher_only_y
    expected="Veldoran уже удалён из этой папки, ничего не удалено:
$root"
  fi
  said="$(e2e_window_text "$title" "$second_pid")"
  [[ $second_choice == everything ]] && e2e_shot uninstall-twice-already
  [[ "$said" == "$title"$'\n'"$expected" ]] || fail "$case: the second window says: $said"
  [[ "$said" != *"не папка установки"* ]] || fail "$case: the root is called a stranger's"
  click_in "$second_pid" last
  ended "$second_pid"
  second_pid=""
  [[ "$(snapshot)" == "$before" ]] ||
    fail "$case: the second run changed files: $(diff <(echo "$before") <(snapshot))"
  grep -q "уже удалён" "$work/$case-second.out" || fail "$case: nothing on standard error"
done

# --- wait: another program holds the root when "Удалить всё" is chosen ------------------------
# Starts Uninstall on the held root, chooses "Удалить всё" and checks that the waiting window
# shows within two seconds of the click.
start_and_wait() {
  "$root/Uninstall" >"$work/$case.out" 2>&1 &
  first_pid=$!
  window_of "$first_pid" || fail "$case: no question"
  before="$(snapshot)"
  click_in "$first_pid" $everything_y
  local clicked=$SECONDS said
  said="$(e2e_window_text "$title" "$first_pid")"
  until [[ "$said" == "Ждём, пока освободится папка установки…"* ]]; do
    ((SECONDS - clicked < 5)) || break
    sleep 0.1
    said="$(e2e_window_text "$title" "$first_pid")"
  done
  ((SECONDS - clicked <= 2)) || fail "$case: the waiting window came after $((SECONDS - clicked)) s"
  [[ "$said" == "Ждём, пока освободится папка установки…
Её сейчас меняет другая программа Veldoran: обновление или ещё одно удаление. Удаление начнётся, как только она закончит. Если за 30 секунд папка не освободится, ничего не будет удалено.

$root

«Отмена» — ничего не удалять." ]] || fail "$case: the waiting window says: $said"
}

new_case wait-cancel
hold_root
start_and_wait
e2e_shot uninstall-waiting
# The window answers while the lock is waited for: "Отмена" ends the run at once.
click_in "$first_pid" last
ended "$first_pid"
first_pid=""
[[ "$(snapshot)" == "$before" ]] ||
  fail "$case: files changed: $(diff <(echo "$before") <(snapshot))"
release_root

# The removal that waited ends as one that did not: its result window, then the root gone.
expect_everything_removed() {
  local said
  said="$(title=Veldoran e2e_window_text Veldoran "$first_pid")"
  [[ "$said" == $'Veldoran\nУдалено всё в папке установки.' ]] || fail "$case: the result says: $said"
  title=Veldoran click_in "$first_pid" last
  ended "$first_pid"
  first_pid=""
  [[ ! -e "$root" ]] || fail "$case: the root is still there: $(ls -A "$root")"
}

new_case wait-release
hold_root
start_and_wait
sleep 1
[[ -e "$root/current.json" ]] || fail "$case: removed while the root was held"
release_root
expect_everything_removed
[[ ! -e "$APPDATA/veldoran-launcher" ]] || fail "$case: the data folder is still there"

new_case wait-timeout
hold_root
start_and_wait
# Half a minute from the first try, then the busy text of a removal that did not wait.
said=""
for _ in $(seq 1 45); do
  said="$(e2e_window_text "$title" "$first_pid")"
  [[ "$said" == *"Ничего не удалено"* ]] && break
  sleep 1
done
[[ "$said" == "$title
Ничего не удалено: папка установки занята другой программой лаунчера. Попробуйте ещё раз, когда она закончит:
$root" ]] || fail "$case: after the wait the window says: $said"
click_in "$first_pid" last
ended "$first_pid"
first_pid=""
release_root
[[ "$(snapshot)" == "$before" ]] ||
  fail "$case: files changed: $(diff <(echo "$before") <(snapshot))"

new_case wait-update
"$maker" top 1.2.0 "$work/package.zip" >/dev/null || fail "$case: no package"
e2e_start_site_fake "$site_fake" --launcher-version 1.2.0 --launcher-package "$work/package.zip" \
  --launcher-body slow || fail "$case: the site fake did not start"
echo '{"currentVersion": "1.0.0"}' >"$root/updates/update-job.json"
"$root/Update" "--update-job=$root/updates/update-job.json" --quiet >"$work/$case-update.out" 2>&1 &
holder_pid=$!
# The update holds the root once its job has begun (the download takes some twelve seconds).
for _ in $(seq 1 50); do flock -n -x "$root" true || break; sleep 0.1; done
flock -n -x "$root" true && fail "$case: the update never held the root"
start_and_wait
kill -0 "$holder_pid" 2>/dev/null || fail "$case: the update ended before the removal waited"
e2e_wait_end "$holder_pid"
rc=$?
holder_pid=""
[[ $rc == 0 ]] || fail "$case: the update ended with $rc: $(cat "$work/$case-update.out")"
expect_everything_removed

exit "$failed"
