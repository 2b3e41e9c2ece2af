#!/usr/bin/env bash
# End-to-end media tab: the real launcher under Xvfb against the site fake (the player is
# approved for media mode), with two real screenshots and a replay where the game of the
# "adventure" profile's server (id "Adventure") writes them in a temporary game folder. The tab appears, the library lists the files with thumbnails, the
# viewer shows the picture, "Копировать изображение" puts it on the clipboard (read back here
# through GTK), the viewer deletes a screenshot from the disk, "Открыть папку" fails (no program
# opens folders here) beside stats that stay whole, and the guides open in their order.
# Screenshots of the library, the viewer, the confirmation, the folder's error and the guides go
# to the output folder.
#
#   media_e2e.sh <Veldoran program> <veldoran-site-fake program> <scenario.js> <output folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 220 "$0" "$@"
e2e_arguments launcher site_fake scenario outdir -- "$@"

e2e_work_folder launcher_pid site_pid

e2e_require_site_fake "$site_fake" --media-demo
e2e_private_folders

game="$work/game"
shots="$game/profiles/Adventure/screenshots"
replays="$game/profiles/Adventure/replay_recordings"
mkdir -p "$shots" "$replays" "$APPDATA/veldoran-launcher"
cat >"$APPDATA/veldoran-launcher/settings.json" <<JSON
{"mcRoot": "$game", "mcRootSetupDone": true, "notificationsPromptDone": true,
 "mediaProfile": "adventure"}
JSON
# Gold top-left quarter on blue: the clipboard must give back these pixels.
convert -size 640x360 xc:'#3366cc' -fill '#e8c878' -draw 'rectangle 0,0 319,179' \
  "$shots/2026-12-14_18.30.00.png"
convert -size 800x450 gradient:'#10151e'-'#c9a254' "$shots/2026-12-13_21.05.12.png"
head -c 4096 /dev/urandom >"$replays/2026-12-12_20-00-00.mcpr"
touch -d '-1 hour' "$shots/2026-12-14_18.30.00.png"
touch -d '-1 day' "$shots/2026-12-13_21.05.12.png"
touch -d '-2 days' "$replays/2026-12-12_20-00-00.mcpr"

# No program here opens folders: xdg-open says that a tool it needs is missing.
mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 3\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

e2e_start_launcher "$launcher" "$scenario"

if e2e_wait_report '"step":"library"'; then
  e2e_shot_painted media-library
else
  fail "the media library never showed its files"
fi
clipboard=""
if e2e_wait_report '"step":"viewer"'; then
  e2e_shot_painted media-viewer
  # The launcher owns the clipboard while it runs: GTK's own reader asks it for the image.
  clipboard="$(timeout 20 /usr/bin/python3 - <<'PY'
import gi
gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, Gtk
pix = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_image()
if pix is None:
    print('none')
else:
    data = pix.get_pixels()
    stride = pix.get_rowstride()
    n = pix.get_n_channels()
    def px(x, y):
        o = y * stride + x * n
        return '%02x%02x%02x' % (data[o], data[o + 1], data[o + 2])
    print('%dx%d %s %s' % (pix.get_width(), pix.get_height(), px(10, 10), px(600, 300)))
PY
)"
fi
if e2e_wait_report '"step":"prompt"'; then
  e2e_shot_painted media-prompt
fi
if e2e_wait_report '"step":"confirm"'; then
  e2e_shot_painted media-confirm
fi
if e2e_wait_report '"step":"folder-error"'; then
  e2e_shot_painted media-folder-error
fi
if e2e_wait_report '"step":"guides"'; then
  e2e_shot_painted media-guides
fi
if e2e_wait_report '"step":"gallery"'; then
  e2e_shot_painted media-gallery
fi
if e2e_wait_report '"step":"settings"'; then
  e2e_shot_painted media-settings
fi
echo "clipboard: ${clipboard:-nothing}"
if e2e_final_report; then
  e2e_expect '"title":"Медиатека Veldoran"' "the toolbar title"
  e2e_expect '"kinds":["Скриншот","Скриншот","Replay"]' "the cards, newest first"
  e2e_expect '"stats":"3 файл(ов) · ' "the stats line"
  e2e_expect '"thumbWidth":384' "the thumbnail's size"
  e2e_expect '"viewerName":"2026-12-14_18.30.00.png"' "the viewer's file"
  e2e_expect '"viewerMeta":"' "the viewer's line"
  e2e_expect '1/2"' "the viewer's position"
  e2e_expect '"viewerWidth":1920' "the picture fitted to the viewer's size"
  e2e_expect '"copy":"Скопировано в буфер обмена"' "the copy's status"
  e2e_expect '"viewerAfterPrompt":true' "Escape on the question closed the viewer too"
  e2e_expect '"question":"Удалить «2026-12-13_21.05.12.png» без возможности восстановления?"' \
    "the delete question"
  e2e_expect '"after":["2026-12-14_18.30.00.png","2026-12-12_20-00-00.mcpr"]' "the list after delete"
  e2e_expect '"folderError":"Не удалось открыть папку: xdg-open не нашёл программу' \
    "the folder's error"
  e2e_expect '"statsAfterError":"2 файл(ов) · ' "the stats beside the folder's error"
  e2e_expect '"statsWhole":true' "the stats line whole beside the folder's error"
  e2e_expect '"sections":["Быстрый старт","OBS Studio","Где лежат файлы","Правила сервера"]' \
    "the guides' order"
  e2e_expect '"blockInView":true' "the settings screen scrolled to its media block"
  e2e_expect '"gallery":"Скриншоты: Скриншотов пока нет. В игре нажмите F2."' "the overlay's gallery"
fi
[[ "$clipboard" == "640x360 e8c878 3366cc" ]] || fail "the clipboard holds '${clipboard}'"
[[ -e "$shots/2026-12-13_21.05.12.png" ]] && fail "the deleted screenshot is still on the disk"
[[ -e "$shots/2026-12-14_18.30.00.png" ]] || fail "the kept screenshot is gone"

e2e_exit_if_failed
echo "screenshots: $outdir/media-library.png $outdir/media-viewer.png $outdir/media-confirm.png" \
  "$outdir/media-folder-error.png $outdir/media-guides.png $outdir/media-gallery.png" \
  "$outdir/media-settings.png"
echo "PASS"
