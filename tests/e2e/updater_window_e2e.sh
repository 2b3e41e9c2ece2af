#!/usr/bin/env bash
# The window of the real `Update` and `Uninstall` in each of its states, on install roots of the
# test's own against the site fake. Each state is saved as a screenshot, and in each the window's
# four corner pixels show what lies below it (the rounded outline) while the pixels just inside
# them are the window's own:
#   progress        a hand-off waiting for the launcher to end
#   error-network   the hand-off failing on an unreachable site: the check named, the cause in
#                   plain words, and the hint
#   prompt-long     the prompt with a 40-line changelog, which scrolls inside the card
#   error-sha256    the install refusing a package whose digest does not match, in plain words
#   progress-cancel a slow download under way, then "Отмена": the status says "Отмена…" for as
#                   long as the window stays, the download and the run end within three seconds,
#                   as cancelled and without another window
#   progress-closed "×" during a slow download: the window leaves the screen within a second, and
#                   the download and the run end within three seconds as cancelled
#   error-stalled   a download that stops coming: the error in plain words, the technical text
#                   in the log (error-network likewise for a site that cannot be reached)
#   uninstall-choice, uninstall-result, uninstall-stranger   the uninstaller's windows
# Screenshots in the output folder as updater-window-<state>.png.
#
#   updater_window_e2e.sh <Update> <Uninstall> <site fake> <package maker> <screenshot folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 380 "$0" "$@"
e2e_arguments updater uninstaller site_fake maker outdir -- "$@"

e2e_work_folder site_pid program_pid waiting_pid
e2e_private_folders
e2e_private_accessibility_bus
export VELDORAN_NO_SECRET_SERVICE=1
command -v xdotool >/dev/null || fail "xdotool is missing (scripts/setup.sh installs it)"

# (Re)starts the site fake with build 1.2.0 published (extra arguments go to it), its package
# $package when set.
publish() {
  if [[ -n "$site_pid" ]]; then
    kill "$site_pid" 2>/dev/null
    wait "$site_pid" 2>/dev/null
  fi
  rm -f "$work/site"
  e2e_start_site_fake "$site_fake" --launcher-version 1.2.0 \
    --launcher-package "${package:-$work/published.zip}" "$@" ||
    { fail "the site fake did not start"; exit 1; }
}

# A fresh install root $root holding build 1.0.0 behind app-current, with both programs.
new_root() {
  root="$work/roots/$1"
  mkdir -p "$root/app-1.0.0"
  printf '#!/bin/sh\n' >"$root/app-1.0.0/Veldoran"
  chmod +x "$root/app-1.0.0/Veldoran"
  ln -s app-1.0.0 "$root/app-current"
  echo '{"version": "1.0.0"}' >"$root/current.json"
  cp "$updater" "$root/Update"
  cp "$uninstaller" "$root/Uninstall"
  # Its record, as an install of ours writes it (the stand-in script proves nothing by itself).
  printf '{"entries": ["Uninstall", "Update", "app-1.0.0", "app-current", "current.json",
    "updates"]}' >"$root/.veldoran-install.json"
}

# Waits for the window titled exactly $1 and sets $wid, $X, $Y, $WIDTH and $HEIGHT.
find_window() {
  wid="$(timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -1)"
  [[ -n "$wid" ]] || { fail "$state: no window \"$1\""; return 1; }
  # Its first frame.
  sleep 0.8
  eval "$(xdotool getwindowgeometry --shell "$wid")"
}

pixel() { convert "$1" -format "%[pixel:p{$2,$3}]" info: 2>/dev/null; }

# Saves the screen as updater-window-$state.png and checks the window's corners on it.
shoot() {
  e2e_shot "updater-window-$state"
  check_shot
}

# Checks the window's corners on the screenshot `shoot` saved (it may have been taken earlier).
check_shot() {
  local shot="$outdir/updater-window-$state.png" below corner x y dx dy
  # Nothing but the screen's own background lies at its top left corner.
  below="$(pixel "$shot" 0 0)"
  for corner in "0 0 1 1" "$((WIDTH - 1)) 0 -1 1" "0 $((HEIGHT - 1)) 1 -1" \
    "$((WIDTH - 1)) $((HEIGHT - 1)) -1 -1"; do
    read -r x y dx dy <<<"$corner"
    [[ "$(pixel "$shot" $((X + x)) $((Y + y)))" == "$below" ]] ||
      fail "$state: the corner ($x, $y) is square: $(pixel "$shot" $((X + x)) $((Y + y)))"
    [[ "$(pixel "$shot" $((X + x + 6 * dx)) $((Y + y + 6 * dy)))" != "$below" ]] ||
      fail "$state: the window is missing inside its corner ($x, $y)"
  done
  ((HEIGHT <= 800)) || fail "$state: the window is taller than the screen: $HEIGHT"
}

# How many pixels of the card (its usual top to the window's last 150 rows) differ between two
# screenshots of the window found last.
card_difference() {
  local crop="444x$((HEIGHT - 122 - 150))+$((X + 28))+$((Y + 122))" count
  convert "$1" -crop "$crop" +repage "$work/card-a.png"
  convert "$2" -crop "$crop" +repage "$work/card-b.png"
  count="$(compare -metric AE "$work/card-a.png" "$work/card-b.png" null: 2>&1)"
  # Anything but a count (a tool's error) is no answer.
  [[ "$count" =~ ^[0-9]+$ ]] && echo "$count" || echo "compare failed: $count"
}

# Closes the window by its close glyph, which every layout has at the same place.
close_window() { xdotool mousemove $((X + 472)) $((Y + 28)) click 1; }

# Waits (up to 20 s) for the program started in the background to end.
wait_program() {
  e2e_wait_end "$program_pid"
  [[ $? -eq 124 ]] && fail "$state: the program did not end"
  program_pid=""
}

"$maker" top 1.2.0 "$work/published.zip" >/dev/null || exit 1
changelog="$(for i in $(seq 1 40); do echo "Строка $i"; done)"
publish --launcher-changelog "$changelog"

# --- The hand-off's progress while the launcher still runs, then its error -------------------
state=progress
new_root job
mkdir -p "$root/updates"
echo '{"currentVersion": "1.0.0"}' >"$root/updates/update-job.json"
sleep 60 &
waiting_pid=$!
VELDORAN_ERROR_BOX='' VELDORAN_CONNECT_TO="veldoran.net:443:127.0.0.1:9;www.veldoran.net:443:127.0.0.1:9" \
  "$root/Update" "--update-job=$root/updates/update-job.json" "--wait-pid=$waiting_pid" &
program_pid=$!
find_window "Veldoran — обновление" && shoot
kill "$waiting_pid"
wait "$waiting_pid" 2>/dev/null
waiting_pid=""
state=error-network
if find_window "Veldoran — ошибка"; then
  shoot
  # The step that failed, then the cause in plain words; libcurl's own text only in the log.
  said="$(e2e_window_text "Veldoran — ошибка")"
  plain=$'^Не удалось проверить обновление\nНе удалось подключиться к серверу (www\\.)?veldoran\\.net\\. Проверьте'
  [[ "$said" =~ $plain ]] || fail "$state: the error says: $said"
  [[ "$said" != *"error sending request"* && "$said" != *"Failed to connect"* ]] ||
    fail "$state: the window shows the technical text: $said"
  close_window
fi
wait_program
grep -q "^update-job FAIL: сеть: .*error sending request for url (.*Failed to connect to 127.0.0.1 port 9" \
  "$root/updates/updater.log" || fail "$state: the log lacks the technical text: $(cat "$root/updates/updater.log")"

# --- The prompt with a long changelog, scrolled -----------------------------------------------
state=prompt-long
new_root prompt
"$root/Update" &
program_pid=$!
if find_window "Veldoran — обновление"; then
  shoot
  ((HEIGHT > 360)) || fail "$state: the card did not grow for the long changelog"
  cp "$outdir/updater-window-$state.png" "$work/unscrolled.png"
  # The wheel over the card's text.
  xdotool mousemove $((X + 200)) $((Y + 220)) click --repeat 4 --delay 50 5
  sleep 0.5
  state=prompt-scrolled
  shoot
  difference="$(card_difference "$work/unscrolled.png" "$outdir/updater-window-$state.png")"
  [[ "$difference" =~ ^[1-9][0-9]*$ ]] || fail "$state: the wheel did not scroll: $difference"
  # Home scrolls back to the top: the card as it was at first.
  xdotool key Home
  sleep 0.5
  e2e_shot "updater-window-prompt-home"
  difference="$(card_difference "$work/unscrolled.png" "$outdir/updater-window-prompt-home.png")"
  [[ "$difference" == 0 ]] || fail "$state: Home did not scroll back to the start: $difference"
  close_window
fi
wait_program
[[ "$(readlink "$root/app-current")" == app-1.0.0 ]] || fail "$state: closing the prompt installed"

# --- A package whose digest does not match ----------------------------------------------------
state=error-sha256
publish --launcher-changelog "Новый экран серверов." --launcher-sha256 "$(printf 'c%.0s' $(seq 1 64))"
new_root sha
VELDORAN_ERROR_BOX='' "$root/Update" &
program_pid=$!
# "Установить" where the prompt has it for a short changelog.
find_window "Veldoran — обновление" && xdotool mousemove $((X + 130)) $((Y + 290)) click 1
if find_window "Veldoran — ошибка"; then
  shoot
  # Plain words; the digests stay on standard error.
  said="$(e2e_window_text "Veldoran — ошибка")"
  [[ "$said" == *"Скачанный файл обновления повреждён: он не совпадает с файлом на сайте"* &&
    "$said" != *cccccccc* ]] || fail "$state: the window says: $said"
  close_window
fi
wait_program

# --- "Отмена" and "×" while a slow download runs ------------------------------------------------
# A package of 3 MB that takes about twelve seconds to arrive.
head -c 3000000 /dev/urandom >"$work/slow.zip"
package="$work/slow.zip" publish --launcher-changelog "Новый экран серверов." --launcher-body slow

# The progress window's percent and status line: the last two lines of its text.
progress_percent() { e2e_window_text "Veldoran — обновление" | tail -2 | head -1 | tr -d '%'; }
progress_status() { e2e_window_text "Veldoran — обновление" | tail -1; }

# Starts the default check in a fresh root named $1, presses "Установить" and waits (up to 20 s)
# for the download to be under way: the progress window past 0%; sets $wid and its geometry.
start_slow_install() {
  new_root "$1"
  VELDORAN_ERROR_BOX='' "$root/Update" >"$work/$1.out" 2>&1 &
  program_pid=$!
  find_window "Veldoran — обновление" || return 1
  xdotool mousemove $((X + 130)) $((Y + 290)) click 1
  local percent=""
  for _ in $(seq 1 100); do
    if [[ "$(e2e_window_text "Veldoran — обновление" | head -1)" == "Установка v1.2.0" ]]; then
      percent="$(progress_percent)"
      [[ "$percent" =~ ^[0-9]+$ ]] && ((percent > 0 && percent < 60)) && break
    fi
    sleep 0.2
  done
  [[ "$percent" =~ ^[0-9]+$ ]] && ((percent > 0)) || {
    fail "$state: the download did not start: $(e2e_window_text "Veldoran — обновление")"
    return 1
  }
  find_window "Veldoran — обновление"
}

# Checks how an install cancelled just now ended: within three seconds, without a window of its own
# left, as cancelled, and with nothing of the new build in the root.
cancelled_end() {
  e2e_wait_end "$program_pid" 30
  local rc=$?
  program_pid=""
  [[ $rc == 124 ]] && fail "$state: Update still ran three seconds after the cancel"
  [[ $rc == 1 ]] || fail "$state: exit code $rc"
  grep -qx "check/update FAIL: отменено" "$root/updates/updater.log" ||
    fail "$state: log: $(cat "$root/updates/updater.log")"
  [[ "$(readlink "$root/app-current")" == app-1.0.0 ]] || fail "$state: the cancelled build went in"
  [[ -z "$(ls "$root/updates" | grep -v -e '^updater\.log$')" ]] ||
    fail "$state: the download left $(ls "$root/updates")"
}

state=progress-cancel
if start_slow_install cancel; then
  # Its corners are checked later: the click comes while the download is still under way.
  e2e_shot "updater-window-$state"
  # "Отмена", the progress layout's one button, at its middle.
  xdotool mousemove $((X + 242)) $((Y + HEIGHT - 52)) click 1
  # While the window stays, its status says the cancel is under way (read beside the wait).
  timeout 2 /usr/bin/python3 "$e2e_lib_dir/window_text.py" "Veldoran — обновление" \
    "$program_pid" >"$work/cancelling" 2>/dev/null &
  reader_pid=$!
  cancelled_end
  wait "$reader_pid"
  said="$(tail -1 "$work/cancelling")"
  [[ -z "$said" || "$said" == "Отмена…" ]] || fail "$state: the status is $said"
  check_shot
fi

state=progress-closed
if start_slow_install closed; then
  close_window
  # Within a second the window is off the screen.
  sleep 1
  xwininfo -id "$wid" 2>/dev/null | grep -q "IsViewable" &&
    fail "$state: the window is still on the screen a second after ×"
  e2e_shot "updater-window-$state"
  cancelled_end
fi

# --- A download that stops coming (a byte a second): after the half minute of the low-speed
# limit the error names the download and says why in plain words, the technical text in the log --
state=error-stalled
publish --launcher-changelog "Новый экран серверов." --launcher-body trickle
new_root stalled
VELDORAN_ERROR_BOX='' "$root/Update" >"$work/stalled.out" 2>&1 &
program_pid=$!
find_window "Veldoran — обновление" && xdotool mousemove $((X + 130)) $((Y + 290)) click 1
said=""
for _ in $(seq 1 60); do
  xdotool search --onlyvisible --name "^Veldoran — ошибка\$" >/dev/null 2>&1 && break
  sleep 1
done
if find_window "Veldoran — ошибка"; then
  shoot
  said="$(e2e_window_text "Veldoran — ошибка")"
  close_window
fi
[[ "$said" == $'Не удалось скачать обновление\nСкачивание остановилось: сервер перестал присылать данные.'* ]] ||
  fail "$state: the error says: $said"
wait_program
grep -q "^check/update FAIL: io: error .*: operation timed out" "$root/updates/updater.log" ||
  fail "$state: the log lacks the technical text: $(cat "$root/updates/updater.log")"

# --- The uninstaller ----------------------------------------------------------------------------
state=uninstall-choice
new_root uninstall
"$root/Uninstall" >"$work/uninstall.out" 2>&1 &
program_pid=$!
if find_window "Veldoran — удаление"; then
  shoot
  # "Только лаунчер".
  xdotool mousemove $((X + 242)) $((Y + 268)) click 1
fi
state=uninstall-result
if find_window "Veldoran"; then
  shoot
  close_window
fi
wait_program

state=uninstall-stranger
stranger="$work/a folder of the user's own with a rather long name/and another one below it/$(printf 'x%.0s' $(seq 1 90))"
mkdir -p "$stranger"
cp "$uninstaller" "$stranger/Uninstall"
(cd "$stranger" && exec ./Uninstall >"$work/stranger.out" 2>&1) &
program_pid=$!
if find_window "Veldoran — удаление"; then
  shoot
  close_window
fi
wait_program

[[ $failed -eq 0 ]] || exit 1
echo "PASS"
