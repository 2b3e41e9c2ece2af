#!/usr/bin/env bash
# End-to-end: the unread badge of the tray icon. With a StatusNotifierWatcher stand-in on the
# test bus, the page sets the count to 3: the item's pixels, read as a panel reads them, carry
# the blue dot in their upper-right corner; the count 0 gives the same image without the dot,
# pixel for pixel the icon the item started with. The item offers the same sizes all along, so
# that a panel never shows the icon larger or smaller after the first badge.
#
#   tray_badge_e2e.sh <Veldoran program> <scenario.js>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 120 "$0" "$@"
# shellcheck source=lib/tray.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/tray.sh"
e2e_arguments launcher scenario -- "$@"

e2e_work_folder launcher_pid watcher_pid
e2e_private_folders
e2e_scenario "$scenario"

e2e_start_tray_watcher
"$launcher" >"$work/out" 2>"$work/err" &
launcher_pid=$!
e2e_wait_tray_item || fail "no tray item registered with the watcher"

# The colour of one pixel of an image as "#RRGGBB".
png_pixel() { convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-F]\{6\}' | head -1; }

e2e_tray pixmap "$work/plain.pam" || fail "the item has no pixels"
sizes="$(e2e_tray sizes)"
[[ -n "$sizes" ]] || fail "the item offers no pixmap"
# The sizes a panel reads now are those it read at first; $1 says when.
same_sizes() {
  local now
  now="$(e2e_tray sizes)"
  [[ "$now" == "$sizes" ]] || fail "$1 the icon has the sizes \"$now\", at first \"$sizes\""
}
# Waits until the item's pixels differ from the image $1 and writes them to $2.
next_icon() {
  for _ in $(seq 1 50); do
    e2e_tray pixmap "$2" && ! cmp -s "$1" "$2" && return 0
    sleep 0.1
  done
  return 1
}

if e2e_wait_report '"phase":"three"'; then
  grep -q '"answer":{"count":3,"ok":true}' "$work/out" || fail "answer to the count 3"
  if next_icon "$work/plain.pam" "$work/badged.pam"; then
    same_sizes "with the badge"
    width="$(identify -format %w "$work/badged.pam")"
    dot="$(png_pixel "$work/badged.pam" $((width - 4)) 4)"
    [[ "$dot" == "#2020EB" ]] || fail "no badge dot at the icon's corner ($dot, width $width)"
  else
    fail "the count 3 did not change the tray icon"
  fi
else
  fail "no report of the count 3"
fi

if e2e_wait_report '"phase":"zero"'; then
  if next_icon "$work/badged.pam" "$work/restored.pam"; then
    same_sizes "after the badge"
    cmp -s "$work/plain.pam" "$work/restored.pam" ||
      fail "the count 0 did not give back the pixels the icon started with"
    [[ "$(png_pixel "$work/restored.pam" $((width - 4)) 4)" != "#2020EB" ]] ||
      fail "the count 0 kept the dot"
    # Only the dot's pixels (a disc of radius 3: 29 of them) differ.
    compare -metric AE "$work/badged.pam" "$work/restored.pam" null: 2>"$work/diff"
    [[ "$(cat "$work/diff")" -ge 1 && "$(cat "$work/diff")" -le 29 ]] ||
      fail "the plain icon differs from the badged one in $(cat "$work/diff") pixels"
  else
    fail "the count 0 did not change the tray icon"
  fi
else
  fail "no report of the count 0"
fi

e2e_exit_if_failed
echo "PASS"
