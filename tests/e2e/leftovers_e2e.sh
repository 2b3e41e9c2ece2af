#!/usr/bin/env bash
# "Удалить всё" leaves nothing of ours behind also where an install of ours had nothing to make
# outside its root, where another root went without a removal of its own, and where a run of
# `Update` goes on after the removal: with the real `Update` and `Uninstall --quiet` on scratch
# homes, the whole home (every entry with its kind, size and link target, every file's SHA-256)
# is afterwards as it was before.
#   own-folder  the player's own folder as the root, on a home where the registry store's folder,
#               the menu's and the icon theme's folders are there already: nothing is made for
#               the root, and its note goes with it, the store with it
#   earlier     a root an earlier build left (no record, no note), updated by `Update`, then
#               removed
#   gone-root   two roots installed, one deleted by hand, the other removed: the deleted one's
#               note and the folder made for it go with that removal
#   paused      `Update` stopped (SIGSTOP) while it waits for the site, the root it started for
#               (holding a file of the player's) removed meanwhile, then resumed (SIGCONT): its
#               lines make no "updates" or log in the root the removal left standing
#
#   leftovers_e2e.sh <Update> <Uninstall> <site fake> <package maker> <program stand-in>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 400 "$0" "$@"
e2e_arguments updater uninstaller site_fake maker standin -- "$@"

e2e_work_folder site_pid program_pid holder_pid
# shellcheck source=lib/scratch_home.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/scratch_home.sh"

# A fresh home $work/$1 whose download folder holds the real `Update`; with "furnished", the
# registry store's folder, the menu's and the icon theme's folders are there already, as a
# desktop that ran other programs has them.
new_player_home() {
  e2e_new_home "$1"
  export VELDORAN_LAUNCH_RECORD="$work/$1-launched"
  mkdir -p "$HOME/Downloads"
  cp "$updater" "$HOME/Downloads/Update"
  if [[ "${2:-}" == furnished ]]; then
    mkdir -p "$XDG_DATA_HOME/applications" "$XDG_DATA_HOME/icons/hicolor/128x128/apps"
  fi
}

# The real `Update` from the download folder without a window, into root $1 when given (named as
# the folder of the program to start after the install), else into the usual root.
install_from_downloads() {
  local target=()
  [[ -n "${1:-}" ]] && target=("--target=$1/Veldoran")
  (cd "$HOME/Downloads" && timeout 60 ./Update --headless "${target[@]}") \
    >>"$work/$case-update.out" 2>&1
  expect_exit "$case Update into ${1:-$usual}" $? 0
}

publish 1.2.0

# --- own-folder: nothing made outside the root ------------------------------------------------
case=own-folder
new_player_home "$case" furnished
mkdir -p "$HOME/Games"
before="$(tree_snapshot "$HOME")"
root="$HOME/Games/Veldoran"
mkdir "$root"
install_from_downloads "$root"
[[ "$(installed_version "$root")" == 1.2.0 ]] || fail "$case: no build installed in $root"
[[ -f "$APPDATA/veldoran-registry.json" ]] || fail "$case: no uninstall entry written"
remove_everything "$root"
expect_home_unchanged "$before"

# --- earlier: a root without a record or a note, updated, then removed ------------------------
case=earlier
new_player_home "$case" furnished
before="$(tree_snapshot "$HOME")"
# A build of programs as ours are (the launcher an ELF program that notes its start, the real
# `Update` and `Uninstall`): what an earlier build's install provably is.
mkdir -p "$work/programs"
cp "$standin" "$work/programs/Veldoran"
publish 1.1.0 "$work/programs/Veldoran" "$updater" "$uninstaller"
install_from_downloads
[[ "$(installed_version "$usual")" == 1.1.0 ]] || fail "$case: 1.1.0 was not installed"
# As an earlier build left it: no record in the root, no registry store with notes.
rm -f "$usual/.veldoran-install.json" "$APPDATA/veldoran-registry.json"
publish 1.2.0
install_from_downloads
[[ "$(installed_version "$usual")" == 1.2.0 ]] || fail "$case: the earlier root was not updated"
[[ "$(record_names "$usual")" != none ]] || fail "$case: the earlier root was not taken"
remove_everything "$usual"
expect_home_unchanged "$before"

# --- gone-root: one root deleted by hand, the other removed -----------------------------------
case=gone-root
new_player_home "$case"
before="$(tree_snapshot "$HOME")"
deleted="$HOME/Games/Veldoran"
removed="$HOME/place/Veldoran"
install_from_downloads "$deleted"
install_from_downloads "$removed"
for root in "$deleted" "$removed"; do
  [[ "$(installed_version "$root")" == 1.2.0 ]] || fail "$case: no build installed in $root"
done
rm -rf "$deleted"
remove_everything "$removed"
[[ -e "$removed" ]] && fail "$case: $removed stayed"
expect_home_unchanged "$before"

# --- paused: `Update` resumed after the removal of its root -----------------------------------
case=paused
new_player_home "$case"
# The usual root takes a build whatever the player keeps there; the player's file stays.
mkdir -p "$usual"
echo "мои заметки" >"$usual/notes.txt"
before="$(tree_snapshot "$HOME")"
install_from_downloads
[[ "$(installed_version "$usual")" == 1.2.0 ]] || fail "$case: no build installed"
# A site that takes the version check's connection and answers nothing until told: `Update`
# waits in it, provably, when it is stopped.
/usr/bin/python3 - "$work/holder" <<'PY' >"$work/holder-out" 2>&1 &
import socket, sys, os, time
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(4)
with open(sys.argv[1] + ".port.tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(sys.argv[1] + ".port.tmp", sys.argv[1] + ".port")
held, _ = listener.accept()
open(sys.argv[1] + ".held", "w").close()
# Bounded: held until told, or for a minute at most.
for _ in range(600):
    if os.path.exists(sys.argv[1] + ".release"):
        break
    time.sleep(0.1)
held.close()
listener.close()
PY
holder_pid=$!
for _ in $(seq 1 100); do [[ -e "$work/holder.port" ]] && break; sleep 0.1; done
port="$(cat "$work/holder.port" 2>/dev/null)"
[[ -n "$port" ]] || fail "$case: the holding site did not start: $(cat "$work/holder-out")"
# Named "localhost", the site has no "www." twin for `Update` to look up as well.
(cd "$HOME/Downloads" && exec timeout 120 ./Update --headless "--api=http://localhost:$port") \
  >"$work/$case-paused.out" 2>&1 &
program_pid=$!
for _ in $(seq 1 200); do [[ -e "$work/holder.held" ]] && break; sleep 0.1; done
[[ -e "$work/holder.held" ]] || fail "$case: Update never asked the site"
# `timeout` runs `Update` as its child: that one is stopped.
paused="$(pgrep -P "$program_pid" -x Update)"
[[ -n "$paused" ]] || fail "$case: no Update to stop"
kill -STOP "$paused"
grep -q '^Update .* start ' "$usual/updates/updater.log" ||
  fail "$case: the run's start line is not in the root's log"
remove_everything "$usual"
[[ "$(ls -A "$usual")" == notes.txt ]] ||
  fail "$case: the removal left: $(ls -A "$usual" | tr '\n' ' ')"
kill -CONT "$paused"
touch "$work/holder.release"
# Its lines after the removal: the check's failure and the launcher it cannot find.
e2e_wait_end "$program_pid"
code=$?
[[ $code == 124 ]] && fail "$case: the resumed Update did not end"
program_pid=""
wait "$holder_pid" 2>/dev/null
holder_pid=""
[[ -e "$usual/updates" ]] &&
  fail "$case: a line made the log again: $(cat "$usual/updates/updater.log" 2>&1)"
expect_home_unchanged "$before"

e2e_exit_if_failed
echo "PASS"
