#!/usr/bin/env bash
# Rasterises the page's own drawings (scripts/art/*.svg) into the PNG files the page and the
# tray use. Run after changing a drawing; the PNG files are kept in the repository.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
art="$here/scripts/art"
ui="$here/ui"
mkdir -p "$ui/assets/covers"
rsvg-convert -w 128 -h 128 "$art/logo.svg" -o "$ui/logo.png"
rsvg-convert -w 1280 -h 850 "$art/background.svg" -o "$ui/assets/covers/background.png"
rsvg-convert -w 32 -h 32 "$art/logo.svg" -o "$ui/assets/tray-icon.png"
rsvg-convert -w 16 -h 16 "$art/logo.svg" -o "$ui/assets/tray-icon-16.png"
for cover in tessark mmorpg techno adventure; do
  rsvg-convert -w 640 -h 360 "$art/cover-$cover.svg" -o "$ui/assets/covers/$cover-cover.png"
done
