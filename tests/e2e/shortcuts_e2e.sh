#!/usr/bin/env bash
# The launcher's shortcuts and the icon they name, with the real programs on install roots and
# data folders of the test's own:
#   update     `Update` installs a build: the menu entry, the desktop entry the user keeps and
#              the icon in the hicolor theme that both name
#   quiet      `Uninstall --quiet` removes both entries and the icon, not another program's icon
#   launcher   the same through the window's "Только лаунчер"
#
#   shortcuts_e2e.sh <Update> <Uninstall> <site fake> <package maker> <the icon's source PNG>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 170 "$0" "$@"
e2e_arguments updater uninstaller site_fake maker icon_source -- "$@"

e2e_work_folder site_pid uninstall_pid
command -v xdotool >/dev/null || fail "xdotool is missing (scripts/setup.sh installs it)"

"$maker" top 1.2.0 "$work/published.zip" >/dev/null || exit 1
e2e_private_folders
e2e_start_site_fake "$site_fake" --launcher-version 1.2.0 --launcher-package "$work/published.zip" ||
  { fail "the site fake did not start"; exit 1; }

# A user of its own under $work/$1 with build 1.0.0 installed in $root, a desktop entry kept
# from earlier and another program's icon in the theme.
new_user() {
  local base="$work/$1"
  export HOME="$base/home" APPDATA="$base/roaming" LOCALAPPDATA="$base/local"
  export XDG_DATA_HOME="$base/home/.local/share" TMPDIR="$base/tmp"
  export VELDORAN_LAUNCH_RECORD="$base/launched"
  unset USERPROFILE
  root="$LOCALAPPDATA/Veldoran"
  menu="$XDG_DATA_HOME/applications/Veldoran.desktop"
  desktop="$HOME/Desktop/Veldoran.desktop"
  icon="$XDG_DATA_HOME/icons/hicolor/128x128/apps/veldoran.png"
  other_icon="$XDG_DATA_HOME/icons/hicolor/128x128/apps/other.png"
  mkdir -p "$root/app-1.0.0" "$HOME/Desktop" "$TMPDIR" "$(dirname "$other_icon")"
  printf '#!/bin/sh\n' >"$root/app-1.0.0/Veldoran"
  chmod +x "$root/app-1.0.0/Veldoran"
  ln -s app-1.0.0 "$root/app-current"
  echo '{"version": "1.0.0"}' >"$root/current.json"
  cp "$updater" "$root/Update"
  # Its record, as an install of ours writes it (the stand-in script proves nothing by itself).
  printf '{"entries": ["Update", "app-1.0.0", "app-current", "current.json", "updates"]}' \
    >"$root/.veldoran-install.json"
  printf '[Desktop Entry]\nType=Application\nName=Old\nExec=/old/place/Veldoran\n' >"$desktop"
  cp "$icon_source" "$other_icon"
}

# `Update` checks the site, finds 1.2.0 and installs it without a window.
install_build() {
  "$root/Update" --headless >"$work/$case-update.out" 2>&1 ||
    fail "$case: Update ended with $?: $(cat "$work/$case-update.out")"
  [[ "$(readlink "$root/app-current")" == "$root/app-1.2.0" ]] ||
    fail "$case: build 1.2.0 is not current: $(readlink "$root/app-current")"
  # The package brings its own stand-in programs; the real uninstaller is the one tested.
  cp "$uninstaller" "$root/Uninstall"
}

shortcuts_written() {
  local entry
  for entry in "$menu" "$desktop"; do
    grep -qx "Exec=\"$root/Update\"" "$entry" 2>/dev/null ||
      fail "$case: $entry does not start Update: $(cat "$entry" 2>&1)"
    grep -qx 'Icon=veldoran' "$entry" 2>/dev/null || fail "$case: $entry names no icon"
  done
  cmp -s "$icon" "$icon_source" || fail "$case: the icon is not in the theme: $icon"
  [[ "$(file -b "$icon" 2>/dev/null)" == 'PNG image data, 128 x 128'* ]] ||
    fail "$case: the icon is not a 128 × 128 PNG: $(file -b "$icon" 2>&1)"
}

shortcuts_gone() {
  local file
  for file in "$menu" "$desktop" "$icon"; do
    [[ -e "$file" || -L "$file" ]] && fail "$case: $file is still there"
  done
  cmp -s "$other_icon" "$icon_source" || fail "$case: another program's icon went"
}

# --- update, then quiet -------------------------------------------------------------------------
case=quiet
new_user "$case"
install_build
shortcuts_written
"$root/Uninstall" --quiet >"$work/$case-uninstall.out" 2>&1 ||
  fail "$case: Uninstall ended with $?: $(cat "$work/$case-uninstall.out")"
shortcuts_gone

# --- update, then "Только лаунчер" in the window ----------------------------------------------
case=launcher
new_user "$case"
install_build
shortcuts_written
"$root/Uninstall" >"$work/$case-uninstall.out" 2>&1 &
uninstall_pid=$!
# Clicks the middle of the 428-pixel button whose top is $2 in the window titled exactly $1.
click_button() {
  local id
  id="$(timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -1)"
  [[ -n "$id" ]] || { fail "$case: no window \"$1\""; return 1; }
  sleep 0.6
  eval "$(xdotool getwindowgeometry --shell "$id")"
  xdotool mousemove $((X + 28 + 214)) $((Y + $2 + 20)) click 1
}
click_button "Veldoran — удаление" 248
click_button "Veldoran" 290
e2e_wait_end "$uninstall_pid"
rc=$?
if [[ $rc -eq 124 ]]; then
  fail "$case: Uninstall did not end"
elif [[ $rc -ne 0 ]]; then
  fail "$case: Uninstall ended with $rc"
fi
uninstall_pid=""
shortcuts_gone
[[ -d "$root" ]] || fail "$case: the install root went with the launcher only"

[[ $failed -eq 0 ]] || exit 1
echo "PASS"
