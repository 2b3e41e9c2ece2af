#!/usr/bin/env bash
# What a run of the real `Update` that does not get to its end leaves on a scratch home, each
# case compared with a snapshot of the whole home taken before it (every entry with its kind,
# size and link target, every file's SHA-256):
#   cancel-new      the first install from the download folder, "Отмена" in its progress window
#                   while a slow line brings the package: within about two seconds the download
#                   and the run have ended, no window says anything more, the home is as it was
#   close-new       the same with the window closed by its "×"
#   cancel-earlier  "Отмена" during the update of a build installed earlier: the run ends as fast
#                   and lets the install folder go (its lock is free), the home is as it was but
#                   for the log, the old build still starts
#   close-earlier   "×" during that update, with `Uninstall --quiet` started at the click: it
#                   removes the install without waiting for the folder, and the home is as it was
#                   before the first install
#   desktop-close   the first install's progress window closed by the desktop (Alt+F4 under a
#                   window manager) ends the same way as by its "×"
#   disk-new        the first install (`--headless`) on a home whose disk fills while the package
#                   is unpacked: the home is as it was
#   disk-earlier    the update of an earlier build there: the home as it was but for the log, the
#                   old build still starts
#   disk-handoff    a hand-off from the launcher there (an update job): also the package it
#                   downloaded stays, and once there is room the next hand-off installs it without
#                   downloading it again
# The windows are read as a screen reader reads them. The full-disk cases put the home on a small
# tmpfs in a mount namespace of the test's own; where none can be made they are skipped.
#
#   failed_update_e2e.sh <Update> <Uninstall> <site fake> <package maker>
set -uo pipefail

# A mount namespace of the run's own, so that the small disks are seen by nothing else and none
# outlives the run.
if [[ -z "${VELDORAN_E2E_MOUNTS:-}" ]]; then
  export VELDORAN_E2E_MOUNTS=none
  if unshare -m --propagation private true 2>/dev/null; then
    VELDORAN_E2E_MOUNTS=private exec unshare -m --propagation private bash "$0" "$@"
  fi
fi

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 480 "$0" "$@"
e2e_arguments updater uninstaller site_fake maker -- "$@"

e2e_work_folder site_pid program_pid removal_pid openbox_pid
# shellcheck source=lib/scratch_home.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/scratch_home.sh"
e2e_private_accessibility_bus
command -v xdotool >/dev/null || fail "xdotool is missing (scripts/setup.sh installs it)"
command -v flock >/dev/null || fail "flock is missing (util-linux)"

mounted=()
trap 'for disk in "${mounted[@]}"; do umount -l "$disk"; done; e2e_cleanup' EXIT

title="Veldoran — обновление"

# A scratch home for the case $case with its «Загрузки»; the windows' caches and the stand-in
# launcher's record of its starts outside it.
new_case() {
  e2e_new_downloads_home "$case"
  export XDG_CACHE_HOME="$work/$case-cache" VELDORAN_LAUNCH_RECORD="$work/$case-launched"
}

# The home of the case with build 1.0.0 installed by `Update` from the download folder (with the
# real `Update` and `Uninstall` in its package), then build 1.2.0 published ($1…: its programs,
# then "--" and the site fake's arguments).
new_case_with_earlier_build() {
  new_case
  publish 1.0.0 "$updater" "$uninstaller"
  cp "$updater" ~/Загрузки/Update
  (cd ~/Загрузки && timeout 60 ./Update --headless) >"$work/$case-install.out" 2>&1
  expect_exit "$case first install" $? 0
  [[ "$(installed_version "$usual")" == 1.0.0 ]] ||
    fail "$case: build 1.0.0 was not installed: $(cat "$work/$case-install.out")"
  publish 1.2.0 "$@"
}

# The home's snapshot without the entries of its files named $1… (patterns of their paths), which
# a failed update adds to or leaves.
snapshot_but() {
  local pattern="" name
  for name in "$@"; do pattern+="${pattern:+\|}/$name\( \|\$\)"; done
  tree_snapshot "$HOME" | grep -v "$pattern"
}

# The home's snapshot without the install folder's log.
snapshot_but_log() { snapshot_but 'updates/updater\.log'; }

expect_home_but_log() {
  local now
  now="$(snapshot_but_log)"
  [[ "$now" == "$1" ]] || fail "$case: the home changed: $(diff <(echo "$1") <(echo "$now"))"
}

# The old build still starts: its launcher, run as a shortcut runs it, notes its start.
expect_old_build_starts() {
  [[ "$(installed_version "$usual")" == 1.0.0 ]] || fail "$case: the current build is no longer 1.0.0"
  rm -f "$VELDORAN_LAUNCH_RECORD"
  "$usual/app-current/Veldoran" || fail "$case: the old build did not start"
  grep -q "app-current/Veldoran" "$VELDORAN_LAUNCH_RECORD" 2>/dev/null ||
    fail "$case: the old build did not start"
}

# Starts the `Update` $1 from its own folder with its window, answers "Установить" and waits (up
# to 20 s) for the download to be under way: the progress window past 0%. Sets the window's
# geometry (find_window).
start_slow_install() {
  local said="" percent=""
  (cd "$(dirname "$1")" && exec ./Update) >"$work/$case-update.out" 2>&1 &
  program_pid=$!
  find_window "$title" || { fail "$case: no prompt"; return 1; }
  click_button_row 130
  for _ in $(seq 1 100); do
    said="$(e2e_window_text "$title" "$program_pid")"
    if [[ "$(head -1 <<<"$said")" == "Установка v1.2.0" ]]; then
      percent="$(tail -2 <<<"$said" | head -1 | tr -d '%')"
      [[ "$percent" =~ ^[0-9]+$ ]] && ((percent > 0 && percent < 60)) && break
    fi
    sleep 0.2
  done
  [[ "$percent" =~ ^[0-9]+$ ]] && ((percent > 0)) ||
    { fail "$case: the download did not start: $said"; return 1; }
  find_window "$title"
}

# Clicks $1 pixels from the left of the row of buttons at the bottom of the prompt or the progress
# window found last, at their usual place or, in a window grown for a longer card, its lowest.
click_button_row() { xdotool mousemove $((left + $1)) $((top + height - 52)) click 1; }

# Stops the install under way by "Отмена" ($1 = button), the close glyph ($1 = close) or the
# desktop's close ($1 = desktop, under a window manager); sets $stopped_at (milliseconds).
stop_install() {
  stopped_at=$(date +%s%3N)
  case "$1" in
    button) click_button_row 242 ;;
    close) xdotool mousemove $((left + 472)) $((top + 28)) click 1 ;;
    desktop) xdotool windowactivate --sync "$wid" key --clearmodifiers alt+F4 ;;
  esac
}

# The run stopped by `stop_install` ends within three seconds of the click, as cancelled (exit
# code 1), with no window of it left on the screen.
expect_stopped() {
  e2e_wait_end "$program_pid" 30
  local rc=$? took=$(($(date +%s%3N) - stopped_at))
  program_pid=""
  if [[ $rc == 124 ]]; then
    fail "$case: Update still ran three seconds after the cancel"
    return
  fi
  expect_exit "$case Update" $rc 1
  echo "$case: Update ended $took ms after the cancel"
}

# --- cancel-new, close-new: a first install stopped on a slow line ------------------------------
for how in button close; do
  [[ $how == button ]] && case=cancel-new || case=close-new
  new_case
  publish 1.2.0 -- --launcher-body slow
  cp "$updater" ~/Загрузки/Update
  before="$(tree_snapshot "$HOME")"
  if start_slow_install ~/Загрузки/Update; then
    stop_install "$how"
    expect_stopped
  fi
  expect_home_unchanged "$before"
done

# --- cancel-earlier: an update stopped by "Отмена" ----------------------------------------------
case=cancel-earlier
new_case_with_earlier_build -- --launcher-body slow
before="$(snapshot_but_log)"
if start_slow_install "$usual/Update"; then
  stop_install button
  expect_stopped
  flock -n -x "$usual" true || fail "$case: the install folder is still held"
fi
expect_home_but_log "$before"
grep -qx "check/update FAIL: отменено" "$usual/updates/updater.log" ||
  fail "$case: the log says: $(cat "$usual/updates/updater.log")"
expect_old_build_starts

# --- close-earlier: "×", and a removal at once ----------------------------------------------------
case=close-earlier
new_case
cp "$updater" ~/Загрузки/Update
before="$(tree_snapshot "$HOME")"
rm ~/Загрузки/Update
new_case_with_earlier_build -- --launcher-body slow
if start_slow_install "$usual/Update"; then
  stop_install close
  "$usual/Uninstall" --quiet >"$work/$case-uninstall.out" 2>&1 &
  removal_pid=$!
  e2e_wait_end "$removal_pid"
  expect_exit "$case Uninstall" $? 0
  removal_pid=""
  took=$(($(date +%s%3N) - stopped_at))
  echo "$case: the removal ended $took ms after the ×"
  ((took < 5000)) || fail "$case: the removal ended $took ms after the ×: it waited for the folder"
  # Ended by then: by itself, or by the removal (which ends our programs in the folder).
  kill -0 "$program_pid" 2>/dev/null && fail "$case: Update still runs after the removal"
  e2e_wait_end "$program_pid"
  program_pid=""
fi
expect_home_unchanged "$before"

# --- desktop-close: the window manager's close ---------------------------------------------------
case=desktop-close
openbox >/dev/null 2>&1 &
openbox_pid=$!
new_case
publish 1.2.0 -- --launcher-body slow
cp "$updater" ~/Загрузки/Update
before="$(tree_snapshot "$HOME")"
if start_slow_install ~/Загрузки/Update; then
  stop_install desktop
  expect_stopped
fi
expect_home_unchanged "$before"
kill "$openbox_pid"
wait "$openbox_pid" 2>/dev/null
openbox_pid=""

# --- The full disk --------------------------------------------------------------------------------
# A package of 1.2.0 whose launcher is 4 MB that do not compress.
mkdir -p "$work/bulk"
head -c 4000000 /dev/urandom >"$work/bulk/Veldoran"
chmod +x "$work/bulk/Veldoran"

# Puts the home of the case on a tmpfs of its own; false where none can be mounted.
new_disk_case() {
  [[ "$VELDORAN_E2E_MOUNTS" == private ]] || return 1
  mkdir -p "$work/$case"
  mount -t tmpfs -o size=48m,mode=0755 veldoran-test "$work/$case" || return 1
  mounted+=("$work/$case")
}

# Fills the home's disk with a file of the player's so that the package can be downloaded but not
# unpacked beside it: its size and a megabyte and a half stay free.
fill_disk() {
  local package free
  rm -f "$HOME/filler"
  package=$(stat -c %s "$work/published-1.2.0.zip")
  free=$(df --output=avail -B1 "$HOME" | tail -1)
  head -c $((free - package - 1500000)) /dev/zero >"$HOME/filler"
}

# The run ($1: what it is) ended as failed ($2: its exit code) for want of room.
expect_disk_full() {
  expect_exit "$case $1" "$2" 1
  grep -Eq "No space left on device|не хватает места" "$work/$case-update.out" \
    "$usual/updates/updater.log" 2>/dev/null ||
    fail "$case: $1 did not fail for the full disk: $(cat "$work/$case-update.out")"
  echo "$case: $1 failed for the full disk"
}

case=disk-new
if new_disk_case; then
  new_case
  publish 1.2.0 "$work/bulk/Veldoran"
  cp "$updater" ~/Загрузки/Update
  fill_disk
  before="$(tree_snapshot "$HOME")"
  (cd ~/Загрузки && timeout 60 ./Update --headless) >"$work/$case-update.out" 2>&1
  expect_disk_full "Update" $?
  expect_home_unchanged "$before"

  case=disk-earlier
  new_disk_case
  new_case_with_earlier_build "$work/bulk/Veldoran"
  fill_disk
  before="$(snapshot_but_log)"
  timeout 60 "$usual/Update" --headless >"$work/$case-update.out" 2>&1
  expect_disk_full "Update" $?
  expect_home_but_log "$before"
  expect_old_build_starts

  # The same home: the package the hand-off downloaded stays for the next one.
  case=disk-handoff
  echo '{"currentVersion": "1.0.0"}' >"$usual/updates/update-job.json"
  fill_disk
  before="$(snapshot_but 'updates/updater\.log' 'updates/Veldoran-1\.2\.0\.zip')"
  job=("$usual/Update" "--update-job=$usual/updates/update-job.json" --quiet)
  logged=$(wc -l <"$usual/updates/updater.log")
  timeout 60 "${job[@]}" >"$work/$case-update.out" 2>&1
  expect_disk_full "the hand-off" $?
  tail -n +$((logged + 1)) "$usual/updates/updater.log" | grep -q "^download https://" ||
    fail "$case: the hand-off found a package it had not downloaded"
  now="$(snapshot_but 'updates/updater\.log' 'updates/Veldoran-1\.2\.0\.zip')"
  [[ "$now" == "$before" ]] || fail "$case: the home changed: $(diff <(echo "$before") <(echo "$now"))"
  cmp -s "$usual/updates/Veldoran-1.2.0.zip" "$work/published-1.2.0.zip" ||
    fail "$case: the downloaded package did not stay"
  expect_old_build_starts
  rm "$HOME/filler"
  logged=$(wc -l <"$usual/updates/updater.log")
  timeout 60 "${job[@]}" >"$work/$case-again.out" 2>&1
  expect_exit "$case the next hand-off" $? 0
  [[ "$(installed_version "$usual")" == 1.2.0 ]] ||
    fail "$case: the next hand-off did not install: $(cat "$work/$case-again.out")"
  said="$(tail -n +$((logged + 1)) "$usual/updates/updater.log")"
  grep -qx "using cached zip" <<<"$said" && ! grep -q "^download " <<<"$said" ||
    fail "$case: the next hand-off did not install the package it had: $said"
else
  echo "SKIP: the full-disk cases: no tmpfs can be mounted here"
fi

[[ $failed -eq 0 ]] || exit 1
echo "PASS"
