#!/usr/bin/env bash
# End-to-end file dialogs: GTK's open-file dialog over the window (no portal on this bus) for
# the OBS program and for a community image. The driver types each file's path into the
# dialog's location field as a player would; the chosen program is remembered and started, the
# image reaches the site fake, and a dialog closed without a choice answers "cancelled".
# Screenshots of both open dialogs go to the output folder.
#
#   file_pick_e2e.sh <Veldoran program> <veldoran-site-fake program> <scenario.js> <output folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 170 "$0" "$@"
# shellcheck source=lib/dialog.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/dialog.sh"
e2e_arguments launcher site_fake scenario outdir -- "$@"

e2e_work_folder launcher_pid site_pid wm_pid

e2e_require_site_fake "$site_fake" --community-publish
e2e_private_folders
# A window manager places and frames the dialog over the launcher as a desktop would.
openbox >/dev/null 2>&1 &
wm_pid=$!

# A stand-in OBS that leaves a mark in its working folder, and an image named in capitals
# beside files the image filter hides.
obs="$work/obs-studio/bin/obs"
mkdir -p "$(dirname "$obs")" "$work/pictures"
printf '#!/bin/sh\necho started > obs-started\n' >"$obs"
chmod 700 "$obs"
echo notes >"$work/obs-studio/bin/readme.txt"
image="$work/pictures/sunset.PNG"
convert -size 64x36 gradient:'#27406f-#e8c878' "png:$image"
printf 'jpeg' >"$work/pictures/photo.jpg"
printf 'webp' >"$work/pictures/anim.webp"
echo notes >"$work/pictures/notes.txt"

e2e_start_launcher "$launcher" "$scenario"

# Answers the open dialog of round $1 titled $2: the folder of the path $4 typed into the
# location field (the dialog then lists what its filter shows there), a screenshot named $3
# (when given), then the file's name and Enter; Escape when there is no path.
answer_dialog() {
  local round="$1" title="$2" shot="$3" path="$4" window
  if ! e2e_wait_report "\"round\":\"$round\",\"step\":\"open\""; then
    fail "$round: the page did not ask"
    return 1
  fi
  if ! window="$(dialog_window "$title")"; then
    fail "$round: no dialog window titled $title"
    return 1
  fi
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  sleep 0.5
  if [[ -n "$path" ]]; then
    xdotool key ctrl+l
    sleep 0.3
    xdotool type --delay 15 "$(dirname "$path")/"
    sleep 1
  fi
  if [[ -n "$shot" ]]; then
    # The dialog's own frames can trail its mapping by a moment.
    sleep 1.5
    e2e_shot_painted "$shot"
  fi
  if [[ -n "$path" ]]; then
    xdotool type --delay 15 "$(basename "$path")"
    sleep 0.3
    xdotool key Return
  else
    xdotool key Escape
  fi
  e2e_wait_report "\"round\":\"$round\",\"step\":\"closed\"" || fail "$round: no answer after the dialog closed"
}

answer_dialog obs 'Выберите OBS Studio' file-picker-obs "$obs"
answer_dialog image 'Картинка для сообщества' file-picker-image "$image"
answer_dialog cancel 'Картинка для сообщества' '' ''

e2e_wait_report '"pass"'
report="$(grep '^TEST-REPORT .*"pass"' "$work/out" | tail -1)"
report="${report#TEST-REPORT }"
export OBS="$obs"
if [[ -z "$report" ]]; then
  fail "no report from the scenario"
else
  report_check "the scenario passed" "r.pass === true"
  report_check "the program was picked" "r.obs.ok === true && r.obs.path === process.env.OBS"
  report_check "and remembered" "r.obsPath === process.env.OBS"
  report_check "and started" "r.launched.ok === true && r.launched.path === process.env.OBS"
  report_check "the image was published" "r.image.ok === true && r.image.post && r.image.post.id === 1"
  report_check "closed without a choice" "r.cancelled.ok === false && r.cancelled.cancelled === true"
fi
for _ in $(seq 1 50); do
  [[ -f "$work/obs-studio/bin/obs-started" ]] && break
  sleep 0.1
done
[[ -f "$work/obs-studio/bin/obs-started" ]] || fail "the picked OBS did not run in its own folder"

e2e_exit_if_failed
echo "scenario: $report"
echo "PASS"
