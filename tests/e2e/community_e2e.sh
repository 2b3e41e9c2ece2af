#!/usr/bin/env bash
# End-to-end community tab: the real launcher under Xvfb against the site fake's live feed. The
# feed shows its pictures, a like, a comment and a report reach the fake, the viewer opens, and
# the post dialog lists real screenshots of a temporary game folder and publishes one, which
# comes back in the feed. Screenshots of the feed, a thread, the viewer and the dialog (with its
# file source too) go to the output folder.
#
#   community_e2e.sh <Veldoran program> <veldoran-site-fake program> <scenario.js> <output folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 220 "$0" "$@"
e2e_arguments launcher site_fake scenario outdir -- "$@"

e2e_work_folder launcher_pid site_pid

e2e_require_site_fake "$site_fake" --community-demo
e2e_private_folders
# Two screenshots of the "grief" profile, the older one first on disk; the dialog lists the
# newest first.
shots="$ProgramData/Veldoran/minecraft/profiles/grief/screenshots"
mkdir -p "$shots"
convert -size 480x270 gradient:'#27406f-#e8c878' "$shots/2026-01-02_10.00.00.png"
convert -size 320x180 gradient:'#1d5c3a-#c9a254' "$shots/2026-01-03_12.30.00.png"
touch -d '2026-01-02 10:00' "$shots/2026-01-02_10.00.00.png"
touch -d '2026-01-03 12:30' "$shots/2026-01-03_12.30.00.png"

e2e_start_launcher "$launcher" "$scenario"

for step in feed thread viewer file compose; do
  if e2e_wait_report "\"step\":\"$step\""; then
    e2e_shot_painted "community-$step"
  else
    fail "the $step step never showed"
    break
  fi
done
if e2e_final_report; then
  e2e_expect '"feed":["Alex","Borya","Vika"]' "the feed's posts, newest first"
  e2e_expect '"stats":"3 постов в ленте"' "the statistics line"
  e2e_expect '"avatars":3' "the avatars"
  e2e_expect '"likes":"7→8"' "the like counted by the site"
  e2e_expect '"comment":"Отправлено:3"' "the comment"
  e2e_expect '"report":"Жалоба отправлена"' "the report"
  e2e_expect '"viewer":"AlexЗакат у нашей базы — кто узнает место?"' "the viewer's line"
  e2e_expect '"viewerClosed":true' "Escape closing the viewer"
  e2e_expect '"file":"Файл выберете при нажатии «Опубликовать»"' "the file source's note"
  e2e_expect '"shots":["grief/2026-01-03_12.30.00.png","grief/2026-01-02_10.00.00.png"]' \
    "the dialog's screenshots"
  # The site read the multipart form: the caption trimmed and the very picture of the folder.
  e2e_expect '"published":"player:Мой первый пост:320"' "the published screenshot in the feed"
  e2e_expect '"likesKept":"8"' "the like kept by the site"
fi

e2e_exit_if_failed
echo "screenshots: $outdir/community-feed.png $outdir/community-thread.png" \
  "$outdir/community-viewer.png $outdir/community-file.png $outdir/community-compose.png"
echo "PASS"
