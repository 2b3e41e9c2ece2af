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
#
#   home_e2e.sh <Update> <Uninstall> <site fake> <package maker>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 170 "$0" "$@"
e2e_arguments updater uninstaller site_fake maker -- "$@"

e2e_work_folder site_pid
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

[[ $failed -eq 0 ]] || exit 1
echo "PASS"
