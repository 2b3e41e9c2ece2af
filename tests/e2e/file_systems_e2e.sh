#!/usr/bin/env bash
# `Uninstall` where a file system tells less than the removal needs, with the real `Update` and
# `Uninstall` on scratch homes whose folders are loop-mounted ext4 images and tmpfs mounts (in a
# mount namespace of the test's own: nothing mounted outlives it); the whole home, or the whole
# disk, in snapshots (every entry with its kind, size and link target, every file's SHA-256).
#   no-birth      "Удалить всё" on a root on ext4 with 128-byte inodes, which keeps no birth
#                 time, a file of its build undeletable: the result names the build as not
#                 removed; while its window is open the player removes the build and makes a
#                 folder of theirs under its name, which ext4 gives the freed inode; once the
#                 window is closed and a minute would be up, the home is as the player left it
#   unknown-birth the self-deleting script `Uninstall` wrote (taken while it waits), run on a
#                 folder made anew with the identity a folder has where no birth time is kept:
#                 it removes nothing. On that ext4 where this machine can mount; everywhere with
#                 `stat` telling no birth time, as such a file system has it tell
#   same-disk     a root installed on disk A at ~/usb; A unmounted and disk B mounted there (the
#                 same loop device: the same device number, as any second USB stick gets) with
#                 the player's empty ~/usb/games: the removal of another root leaves disk B as it
#                 was and A's note in place; A mounted again and its root removed, the home is as
#                 before both installs
#   tmpfs-again   the same with a tmpfs at ~/usb mounted again
# Where this machine cannot mount (no privileges, as in many CI runners) the cases on mounts say
# SKIP; the unit tests of made_folders hold the rule for another file system at the same device.
#
#   file_systems_e2e.sh <Update> <Uninstall> <site fake> <package maker>
set -uo pipefail

# A mount namespace of its own where one can be made, so that a run cut short leaves no mount.
if [[ "${VELDORAN_E2E_MOUNT_NS:-}" != 1 ]]; then
  export VELDORAN_E2E_MOUNT_NS=1
  if unshare --mount --propagation private true 2>/dev/null; then
    exec unshare --mount --propagation private bash "$0" "$@"
  fi
fi

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 400 "$0" "$@"
e2e_arguments updater uninstaller site_fake maker -- "$@"

e2e_work_folder site_pid uninstall_pid sleeper_pid script_pid
e2e_private_accessibility_bus
# shellcheck source=lib/scratch_home.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/scratch_home.sh"
command -v xdotool >/dev/null || fail "xdotool is missing (scripts/setup.sh installs it)"

# Unmounted at the end whatever happened, the deepest first (also where no namespace could be
# made for the run).
mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" 2>/dev/null; done
  mounted=()
}
trap 'unmount_all; e2e_cleanup' EXIT

# Mounts an ext4 image ($1, made with the mkfs.ext4 options $3…) at $2, on the loop device named
# by $loop_device when set; sets $loop_device to the one it is on.
mount_image() {
  local image="$1" at="$2"
  shift 2
  if [[ ! -e "$image" ]]; then
    truncate -s 64M "$image" && mkfs.ext4 -q -F -b 4096 "$@" "$image" 2>/dev/null || return 1
  fi
  # A loop device let go by an unmount a moment ago may still be busy.
  for _ in $(seq 1 20); do
    mount -o "loop${loop_device:+=$loop_device}" "$image" "$at" 2>>"$work/mount-err" && break
    [[ -z "$loop_device" ]] && return 1
    sleep 0.2
  done
  # Taken by another program meanwhile: on another device (which the case then tells).
  findmnt -n --mountpoint "$at" >/dev/null || mount -o loop "$image" "$at" 2>>"$work/mount-err" ||
    return 1
  mounted+=("$at")
  loop_device="$(findmnt -n -o SOURCE --target "$at")"
}

unmount() {
  umount "$1" || return 1
  local i
  for i in "${!mounted[@]}"; do [[ "${mounted[i]}" == "$1" ]] && unset 'mounted[i]'; done
  mounted=("${mounted[@]}")
}

can_mount=0
can_mount_ext4=0
mkdir -p "$work/probe"
if mount -t tmpfs veldoran-probe "$work/probe" 2>/dev/null; then
  umount "$work/probe"
  can_mount=1
  command -v mkfs.ext4 >/dev/null && command -v chattr >/dev/null &&
    loop_device="" mount_image "$work/probe.img" "$work/probe" &&
    unmount "$work/probe" && can_mount_ext4=1
fi
rm -f "$work/probe.img"
echo "mounting here: tmpfs $can_mount, ext4 on a loop device $can_mount_ext4"

# A fresh home $work/$1 whose download folder holds the real `Update`.
new_player_home() {
  e2e_new_home "$1"
  # The windows' accessibility socket in the work folder, not in the home.
  export XDG_RUNTIME_DIR="$work/a11y"
  export VELDORAN_LAUNCH_RECORD="$work/$1-launched"
  mkdir -p "$HOME/Downloads"
  cp "$updater" "$HOME/Downloads/Update"
}

# The real `Update` from the download folder without a window, into root $1.
install_from_downloads() {
  (cd "$HOME/Downloads" && timeout 60 ./Update --headless "--target=$1/Veldoran") \
    >>"$work/$case-update.out" 2>&1
  expect_exit "$case Update into $1" $? 0
  [[ "$(installed_version "$1")" == 1.2.0 ]] || fail "$case: no build installed in $1"
}

# The real `Uninstall` put in root $1, started with its window: "Удалить всё" ($2 = everything) or
# "Только лаунчер" chosen, then its result window left open (its text in $result_text) while
# the self-deleting script waits for it.
uninstall_through_window() {
  cp "$uninstaller" "$1/Uninstall"
  "$1/Uninstall" >>"$work/$case-uninstall.out" 2>&1 &
  uninstall_pid=$!
  if ! find_window "Veldoran — удаление"; then
    fail "$case: no choice window"
    return 1
  fi
  # "Только лаунчер" the first of three buttons 52 pixels apart, "Удалить всё" the second.
  local y=268
  [[ $2 == everything ]] && y=320
  xdotool mousemove $((left + 242)) $((top + y)) click 1
  if ! find_window Veldoran; then
    fail "$case: no result window"
    return 1
  fi
  result_text="$(e2e_window_text Veldoran | tail -n +2)"
}

# Closes the result window and waits for `Uninstall` to end, then (up to a minute) for the
# script it left to end.
close_result_and_wait() {
  click_bottom_row 242
  e2e_wait_end "$uninstall_pid"
  expect_exit "$case Uninstall" $? 0
  uninstall_pid=""
  for _ in $(seq 1 600); do
    pgrep -f "$TMPDIR/veldoran-uninstall-" >/dev/null || return 0
    sleep 0.1
  done
  fail "$case: the self-deleting script still runs"
}

# The home's snapshot without the waiting script's file.
home_snapshot() { tree_snapshot "$HOME" | grep -v 'veldoran-uninstall-[0-9]*\.sh'; }

publish 1.2.0

# --- no-birth: a build handed to the script, made anew by the player --------------------------
case=no-birth
if ((can_mount_ext4)); then
  new_player_home "$case"
  mkdir -p "$HOME/Games"
  loop_device="" mount_image "$work/$case.img" "$HOME/Games" -I 128 ||
    fail "$case: the image did not mount: $(cat "$work/mount-err")"
  root="$HOME/Games/Veldoran"
  install_from_downloads "$root"
  build="$root/app-1.2.0"
  [[ "$(stat -c %W "$build")" == 0 ]] || fail "$case: the image keeps birth times"
  echo ours >"$build/locked.dat"
  chattr +i "$build/locked.dat" || fail "$case: no way to make a file undeletable"
  if uninstall_through_window "$root" everything; then
    [[ "$result_text" == *$'\n\nНе удалось удалить: app-1.2.0'* ]] ||
      fail "$case: the result does not name the build: $result_text"
    # The player removes the build and makes a folder of theirs under its name. ext4 gives a new
    # entry the lowest free inode: folders made meanwhile hold any lower one freed by the
    # removal, until the new folder has the build's.
    inode="$(stat -c %i "$build")"
    chattr -i "$build/locked.dat"
    rm -rf "$build"
    tries=0
    while mkdir "$build" && [[ "$(stat -c %i "$build")" != "$inode" ]] && ((++tries < 100)); do
      mv "$build" "$root/мои-папки-$tries"
    done
    if [[ "$(stat -c %i "$build")" == "$inode" ]]; then
      echo "$case: the folder made anew has the build's inode ($tries made aside first)"
    else
      fail "$case: no folder of the player's got the build's inode"
    fi
    echo "мой мир" >"$build/my-save.txt"
    before="$(home_snapshot)"
    close_result_and_wait
    [[ "$(cat "$build/my-save.txt" 2>/dev/null)" == "мой мир" ]] ||
      fail "$case: the player's file in the folder made anew went"
    [[ "$(home_snapshot)" == "$before" ]] ||
      fail "$case: the home changed: $(diff <(echo "$before") <(home_snapshot))"
    grep -q "^left $build: " "$root/updates/updater.log" 2>/dev/null ||
      fail "$case: no line in the log says the build was left"
  fi
  unmount "$HOME/Games"
else
  echo "SKIP $case: this machine cannot mount an ext4 image"
fi

# --- unknown-birth: the script itself never removes a folder without a birth time -------------
case=unknown-birth
new_player_home "$case"
place="$HOME/Games"
mkdir -p "$place"
shim=""
if ((can_mount_ext4)); then
  loop_device="" mount_image "$work/$case.img" "$place" -I 128 ||
    fail "$case: the image did not mount: $(cat "$work/mount-err")"
else
  # `stat` as on a file system that keeps no birth time: it prints 0 for one.
  shim="$work/shim"
  mkdir -p "$shim"
  cat >"$shim/stat" <<'SH'
#!/bin/sh
if [ "$1" = -c ] && [ "$2" = %d:%i:%.9W ]; then
  shift 2
  exec /usr/bin/stat -c %d:%i:0.000000000 "$@"
fi
exec /usr/bin/stat "$@"
SH
  chmod +x "$shim/stat"
fi
root="$place/Veldoran"
install_from_downloads "$root"
# "Только лаунчер" hands `Update` and `Uninstall` to the script, which waits for the window.
if uninstall_through_window "$root" launcher; then
  for script in "$TMPDIR"/veldoran-uninstall-*.sh; do
    cp "$script" "$work/script.sh" 2>/dev/null && break
  done
  [[ -s "$work/script.sh" ]] || fail "$case: no script while the window is open"
  close_result_and_wait
fi
if [[ -s "$work/script.sh" ]]; then
  folder="$root/мои-сохранения"
  mkdir "$folder"
  echo "мой мир" >"$folder/my-save.txt"
  id="$(PATH="${shim:+$shim:}$PATH" stat -c %d:%i:%.9W "$folder")"
  [[ "$id" == *:0.000000000 ]] || fail "$case: the folder's identity tells a birth time: $id"
  before="$(home_snapshot)"
  # The process the script waits for: it ends by itself (one ended at once, before it ran
  # `sleep`, would run this script's exit trap).
  sleep 1 &
  sleeper_pid=$!
  PATH="${shim:+$shim:}$PATH" sh "$work/script.sh" "$sleeper_pid" "$id" "$folder" &
  script_pid=$!
  wait "$sleeper_pid" 2>/dev/null
  sleeper_pid=""
  e2e_wait_end "$script_pid"
  script_pid=""
  [[ "$(cat "$folder/my-save.txt" 2>/dev/null)" == "мой мир" ]] ||
    fail "$case: the folder without a birth time went"
  [[ "$(home_snapshot)" == "$before" ]] ||
    fail "$case: the home changed: $(diff <(echo "$before") <(home_snapshot))"
fi
((can_mount_ext4)) && unmount "$place"

# --- same-disk, tmpfs-again: another file system at the device number of the noted one --------
# Installs a root on the file system mounted at ~/usb by $1 and another root in ~/Games, mounts
# another file system there with $2 (at the same device number) where the player makes an empty
# "games", and removes the other root: that disk stays as it was, and the note of the first root
# with it. $3 (when given) mounts the first file system again; its root is then removed, and the
# whole home is as it was before both installs.
another_disk_case() {
  local mount_first="$1" mount_second="$2" again="${3:-}" usb="$HOME/usb" device disk_before key
  mkdir -p "$usb"
  $mount_first "$usb" || {
    fail "$case: the first file system did not mount: $(cat "$work/mount-err")"
    return
  }
  device="$(stat -c %d "$usb")"
  local home_before
  home_before="$(tree_snapshot "$HOME")"
  install_from_downloads "$usb/games/Veldoran"
  install_from_downloads "$HOME/Games/Veldoran"
  # As the store's JSON writes the key: each backslash doubled.
  key="MadeFolders\\\\$usb/games/Veldoran\""
  grep -qF "$key" "$APPDATA/veldoran-registry.json" || fail "$case: no note of the root on $usb"
  unmount "$usb" || fail "$case: $usb did not unmount"
  $mount_second "$usb" || {
    fail "$case: the second file system did not mount: $(cat "$work/mount-err")"
    return
  }
  if [[ "$(stat -c %d "$usb")" != "$device" ]]; then
    echo "SKIP $case: the second file system was given another device number"
    unmount "$usb"
    return
  fi
  mkdir "$usb/games"
  disk_before="$(tree_snapshot "$usb")"
  remove_everything "$HOME/Games/Veldoran"
  [[ ! -e "$HOME/Games" ]] || fail "$case: the other root's folders stayed"
  [[ "$(tree_snapshot "$usb")" == "$disk_before" ]] ||
    fail "$case: the other disk changed: $(diff <(echo "$disk_before") <(tree_snapshot "$usb"))"
  grep -qF "$key" "$APPDATA/veldoran-registry.json" 2>/dev/null ||
    fail "$case: the note of the root on the disk not mounted went"
  unmount "$usb"
  [[ -n "$again" ]] || return
  $again "$usb" || {
    fail "$case: the first file system did not mount again: $(cat "$work/mount-err")"
    return
  }
  remove_everything "$usb/games/Veldoran"
  expect_home_unchanged "$home_before"
  unmount "$usb"
}

case=same-disk
if ((can_mount_ext4)); then
  new_player_home "$case"
  loop_device=""
  disk_a() { mount_image "$work/a.img" "$1"; }
  disk_b() { mount_image "$work/b.img" "$1"; }
  another_disk_case disk_a disk_b disk_a
else
  echo "SKIP $case: this machine cannot mount an ext4 image"
fi

case=tmpfs-again
if ((can_mount)); then
  new_player_home "$case"
  a_tmpfs() { mount -t tmpfs veldoran-usb "$1" && mounted+=("$1"); }
  another_disk_case a_tmpfs a_tmpfs
else
  echo "SKIP $case: this machine cannot mount a tmpfs"
fi

unmount_all
e2e_exit_if_failed
echo "PASS"
