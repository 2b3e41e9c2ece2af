#!/usr/bin/env bash
# A fresh install by the real `Update` from a download folder, then "Удалить всё" (`Uninstall
# --quiet` of the installed root), leaves the home as it was: the whole scratch home (every entry
# with its kind, size and link target, every file's SHA-256) is the same afterwards, the `Update`
# the player downloaded included. Nothing of ours stays: no registry store or lock file, no
# shortcut, icon or folder made for them, no folder made for the install root; and every folder
# that was there before stays, also an empty one where ours would go.
#   downloads  the localised "Загрузки" named by user-dirs.dirs, as a player's desktop has it
#   bare       a home holding only its "Downloads" (no ~/.config, no ~/.local)
#   own        the player's own empty ~/.local/share/icons and ~/.local/share/applications
# and on every other path:
#   desktop    a Russian desktop ("Рабочий стол" in user-dirs.dirs) keeping a Veldoran.desktop:
#              the install rewrites it to start the installed `Update`, the removal takes it
#   folder     a home without ~/.config, the root a folder the player made with `Update` in it
#   again      a bare home: "Только лаунчер" through the window, a reinstall, then "Удалить всё"
#   roots      eight roots installed side by side (four below one "Games" made for them), removed
#              one by one: each removal leaves the others installed, the last one leaves the
#              home as it was
#   fifo       a FIFO at the registry store's name: `Update` and `Uninstall` neither hang nor
#              touch it, and `Update` logs that it left it alone
#   launcher   a bare home: the launcher started from the download folder installs itself (its
#              data folder needs ~/.config), then "Удалить всё" in its root
#
#   home_e2e.sh <Update> <Uninstall> <site fake> <package maker> <Veldoran>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 600 "$0" "$@"
e2e_arguments updater uninstaller site_fake maker launcher -- "$@"

e2e_work_folder site_pid program_pid launcher_pid
# shellcheck source=lib/scratch_home.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/scratch_home.sh"

"$maker" top 1.2.0 "$work/published.zip" >/dev/null || exit 1
e2e_require_site_fake "$site_fake" --launcher-version 1.2.0 --launcher-package \
  "$work/published.zip"

for case in downloads bare own; do
  if [[ $case == bare ]]; then
    e2e_new_home "$case"
    rmdir "$XDG_CONFIG_HOME"
    downloads="$HOME/Downloads"
    mkdir -p "$downloads"
  else
    e2e_new_downloads_home "$case"
    downloads="$HOME/Загрузки"
  fi
  [[ $case == own ]] && mkdir -p "$XDG_DATA_HOME/icons" "$XDG_DATA_HOME/applications"
  # The stand-in launcher the installed build starts notes its start outside the home.
  export VELDORAN_LAUNCH_RECORD="$work/$case-launched"
  cp "$updater" "$downloads/Update"
  before="$(tree_snapshot "$HOME")"

  (cd "$downloads" && ./Update --headless) >"$work/$case-update.out" 2>&1
  expect_exit "$case Update" $? 0
  [[ "$(installed_version "$usual")" == 1.2.0 ]] ||
    fail "$case: no build installed in $usual: $(cat "$work/$case-update.out")"
  # What the install writes outside its root, each checked so that its removal means something.
  for written in "$XDG_DATA_HOME/applications/Veldoran.desktop" \
    "$XDG_DATA_HOME/icons/hicolor/128x128/apps/veldoran.png" "$APPDATA/veldoran-registry.json"; do
    [[ -f "$written" ]] || fail "$case: Update did not write $written"
  done

  # The package brings a stand-in; the real uninstaller is the one tested.
  cp "$uninstaller" "$usual/Uninstall"
  "$usual/Uninstall" --quiet >"$work/$case-uninstall.out" 2>&1
  expect_exit "$case Uninstall" $? 0
  now="$(tree_snapshot "$HOME")"
  [[ "$now" == "$before" ]] ||
    fail "$case: the home changed: $(diff <(echo "$before") <(echo "$now"))"
done

command -v xdotool >/dev/null || fail "xdotool is missing (scripts/setup.sh installs it)"

# --- desktop: the entry on a localised desktop is ours to rewrite and to remove ----------------
case=desktop
e2e_new_downloads_home "$case"
export VELDORAN_LAUNCH_RECORD="$work/$case-launched"
desktop="$HOME/Рабочий стол"
mkdir -p "$desktop"
cp "$updater" ~/Загрузки/Update
before="$(tree_snapshot "$HOME")"
printf '[Desktop Entry]\nType=Application\nName=Veldoran\nExec=/removed/place/Update\n' \
  >"$desktop/Veldoran.desktop"
(cd ~/Загрузки && timeout 60 ./Update --headless) >"$work/$case-update.out" 2>&1
expect_exit "$case Update" $? 0
grep -qxF "Exec=\"$usual/Update\"" "$desktop/Veldoran.desktop" ||
  fail "$case: the desktop entry was not rewritten: $(cat "$desktop/Veldoran.desktop")"
[[ -e "$HOME/Desktop" ]] && fail "$case: an English desktop folder was made"
remove_everything "$usual"
expect_home_unchanged "$before"

# --- folder: the root was there, ~/.config was not ---------------------------------------------
case=folder
e2e_new_home "$case"
rmdir "$XDG_CONFIG_HOME"
export VELDORAN_LAUNCH_RECORD="$work/$case-launched"
mkdir -p "$HOME/Games"
before="$(tree_snapshot "$HOME")"
root="$HOME/Games/Veldoran"
mkdir "$root"
cp "$updater" "$root/Update"
(cd "$root" && timeout 60 ./Update --headless) >"$work/$case-update.out" 2>&1
expect_exit "$case Update" $? 0
[[ "$(installed_version "$root")" == 1.2.0 ]] || fail "$case: no build installed in $root"
[[ -f "$APPDATA/veldoran-registry.json" ]] || fail "$case: no uninstall entry written"
remove_everything "$root"
expect_home_unchanged "$before"

# --- again: launcher only, a reinstall, everything ----------------------------------------------
case=again
e2e_new_home "$case"
rmdir "$XDG_CONFIG_HOME"
export VELDORAN_LAUNCH_RECORD="$work/$case-launched"
mkdir -p "$HOME/Downloads"
cp "$updater" "$HOME/Downloads/Update"
before="$(tree_snapshot "$HOME")"
(cd "$HOME/Downloads" && timeout 60 ./Update --headless) >"$work/$case-update-1.out" 2>&1
expect_exit "$case first Update" $? 0
cp "$uninstaller" "$usual/Uninstall"
"$usual/Uninstall" >"$work/$case-uninstall.out" 2>&1 &
program_pid=$!
launcher_only_through_window "$case"
e2e_wait_end "$program_pid"
expect_exit "$case launcher-only Uninstall" $? 0
program_pid=""
# Its script removes the programs once it has ended.
for _ in $(seq 1 100); do [[ -e "$usual/Update" || -e "$usual/Uninstall" ]] || break; sleep 0.1; done
[[ -e "$usual/Update" || -e "$usual/Uninstall" ]] && fail "$case: the programs stayed"
[[ -e "$XDG_DATA_HOME/applications/Veldoran.desktop" ]] && fail "$case: the menu entry stayed"
(cd "$HOME/Downloads" && timeout 60 ./Update --headless) >"$work/$case-update-2.out" 2>&1
expect_exit "$case reinstall" $? 0
[[ "$(installed_version "$usual")" == 1.2.0 ]] || fail "$case: not installed again"
remove_everything "$usual"
expect_home_unchanged "$before"

# --- roots: eight roots, removed one by one -----------------------------------------------------
case=roots
e2e_new_downloads_home "$case"
export VELDORAN_LAUNCH_RECORD="$work/$case-launched"
cp "$updater" ~/Загрузки/Update
before="$(tree_snapshot "$HOME")"
roots=()
for i in 1 2 3 4; do roots+=("$HOME/Games/Veldoran-$i"); done
for i in 5 6 7 8; do roots+=("$HOME/place-$i/Veldoran"); done
for root in "${roots[@]}"; do
  # The root named as the folder of the program to start after the install.
  (cd ~/Загрузки && timeout 60 ./Update --headless "--target=$root/Veldoran") \
    >>"$work/$case-update.out" 2>&1
  expect_exit "$case Update into $root" $? 0
  [[ "$(installed_version "$root")" == 1.2.0 ]] || fail "$case: no build installed in $root"
done
# Every other order than that of the installs.
for i in 2 7 0 5 3 6 1 4; do
  remove_everything "${roots[$i]}"
  [[ -e "${roots[$i]}" ]] && fail "$case: ${roots[$i]} stayed"
  roots[$i]=""
  for root in "${roots[@]}"; do
    [[ -z "$root" || "$(installed_version "$root")" == 1.2.0 ]] ||
      fail "$case: $root went with another root"
  done
done
expect_home_unchanged "$before"

# --- fifo: a FIFO at the registry store's name --------------------------------------------------
case=fifo
e2e_new_downloads_home "$case"
export VELDORAN_LAUNCH_RECORD="$work/$case-launched"
store="$APPDATA/veldoran-registry.json"
mkfifo "$store"
cp "$updater" ~/Загрузки/Update
(cd ~/Загрузки && timeout 60 ./Update --headless) >"$work/$case-update.out" 2>&1
expect_exit "$case Update" $? 0
[[ "$(installed_version "$usual")" == 1.2.0 ]] || fail "$case: no build installed"
grep -qF "registry store left alone: $store: not a regular file" "$usual/updates/updater.log" ||
  fail "$case: nothing logged of the store: $(cat "$usual/updates/updater.log")"
remove_everything "$usual"
[[ -e "$usual" ]] && fail "$case: the root stayed"
[[ -p "$store" ]] || fail "$case: the FIFO did not stay as it was"

# --- launcher: its own install and its data folder ---------------------------------------------
case=launcher
e2e_new_home "$case"
rmdir "$XDG_CONFIG_HOME"
# The toolkit's and the graphics driver's caches are theirs, not ours: kept out of the home.
export XDG_CACHE_HOME="$work/$case-cache" VELDORAN_NO_SECRET_SERVICE=1
mkdir -p "$HOME/Downloads"
cp "$launcher" "$HOME/Downloads/Veldoran"
before="$(tree_snapshot "$HOME")"
e2e_scenario "$(dirname "${BASH_SOURCE[0]}")/scenarios/bridge_round_trips.js"
(cd "$HOME/Downloads" && exec ./Veldoran) >"$work/$case-out" 2>"$work/$case-err" &
launcher_pid=$!
for _ in $(seq 1 600); do
  grep -q '^TEST-REPORT ' "$work/$case-out" 2>/dev/null && break
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '^TEST-REPORT ' "$work/$case-out" || fail "$case: the launcher's page did not come up"
kill "$launcher_pid"
wait "$launcher_pid" 2>/dev/null
launcher_pid=""
[[ -L "$usual/app-current" && -f "$usual/current.json" ]] ||
  fail "$case: the launcher did not install itself in $usual"
[[ -d "$APPDATA/veldoran-launcher" ]] || fail "$case: no data folder"
# Started with the root as its folder, as a player who found it there would.
cp "$uninstaller" "$work/Uninstall"
(cd "$usual" && timeout 60 "$work/Uninstall" --quiet) >"$work/$case-uninstall.out" 2>&1
expect_exit "$case Uninstall" $? 0
expect_home_unchanged "$before"

[[ $failed -eq 0 ]] || exit 1
echo "PASS"
