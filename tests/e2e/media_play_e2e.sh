#!/usr/bin/env bash
# End-to-end: a screenshot the game takes is in the media library. The real launcher under
# Xvfb, against the launch stand-ins, plays Tessark, whose server id «Ванилла» is not ASCII;
# while the tiny Java client runs, this script finds the folder it runs in from the process
# itself (/proc/<pid>/cwd) and writes a PNG into its "screenshots", as the game's F2 does. After
# the game has closed, Медиа, opened with Tessark still selected, must start on the Tessark
# profile, list that picture, preview it and open it in the viewer. Screenshots of the running
# game, the library and the viewer go to the output folder.
#
#   media_play_e2e.sh <Veldoran program> <veldoran-launch-fakes program> <scenario.js> <output folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 300 "$0" "$@"
e2e_arguments launcher fakes_program scenario outdir -- "$@"

e2e_work_folder launcher_pid fakes_pid

if ! e2e_start_launch_fakes "$fakes_program"; then
  echo "FAIL: the fakes did not start"; exit 1
fi
e2e_private_folders

# The tiny client reads what to do from the folder it runs in: for the server id «Ванилла»
# that is "_______" (one "_" per letter). Told to wait there, it runs until "stop.txt" appears.
profiles="$ProgramData/Veldoran/minecraft/profiles"
mkdir -p "$profiles/_______"
echo wait >"$profiles/_______/fake-mode.txt"

e2e_start_launcher "$launcher" "$scenario"

shot_name="2026-12-15_19.00.00.png"
game_folder=""
if e2e_wait_report '"step":"running"'; then
  e2e_shot_painted media-play-running
  # This test's game: the tiny client working in this test's profiles (another run on the
  # machine, a demo's for one, may have a tiny client of its own running).
  game_pid=""
  for candidate in $(pgrep -f 'veldoran.fake.GameClient'); do
    if [[ "$(readlink "/proc/$candidate/cwd")" == "$profiles/"* ]]; then
      game_pid="$candidate"
      break
    fi
  done
  if [[ -z "$game_pid" ]]; then
    fail "the tiny client is not running"
  else
    game_folder="$(readlink "/proc/$game_pid/cwd")"
    # Gold sun on a dusk gradient, as the game would save it.
    mkdir -p "$game_folder/screenshots"
    convert -size 854x480 gradient:'#1b2a4a'-'#d98c4a' -fill '#f3d27a' \
      -draw 'circle 427,300 427,220' "$game_folder/screenshots/$shot_name"
    touch "$game_folder/stop.txt"
  fi
else
  fail "the game never ran"
fi
if e2e_wait_report '"step":"library"'; then
  e2e_shot_painted media-play-library
fi
if e2e_wait_report '"step":"viewer"'; then
  e2e_shot_painted media-play-viewer
fi
echo "game folder: ${game_folder:-none}"
[[ "$game_folder" == "$profiles/_______" ]] || fail "the game ran in '${game_folder}'"
if e2e_final_report; then
  e2e_expect '"profile":"grief"' "the library opened on the Tessark profile"
  e2e_expect "\"names\":[\"$shot_name\"]" "the game's screenshot in the library"
  e2e_expect '"kinds":["Скриншот"]' "the card's kind"
  e2e_expect '"stats":"1 файл(ов) · ' "the stats line"
  e2e_expect "\"viewerName\":\"$shot_name\"" "the viewer's file"
  e2e_expect '"viewerWidth":1920' "the picture fitted to the viewer"
fi
# The launcher read the picture where the game wrote it and left it there.
[[ -f "$game_folder/screenshots/$shot_name" ]] || fail "the game's screenshot is gone"

if [[ $failed -ne 0 ]]; then
  echo "--- fakes"; tail -20 "$work/fakes-err"
fi
e2e_exit_if_failed
echo "screenshots: $outdir/media-play-running.png $outdir/media-play-library.png" \
  "$outdir/media-play-viewer.png"
echo "PASS"
