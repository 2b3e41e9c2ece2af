#!/usr/bin/env bash
# End-to-end play: the real launcher under Xvfb, driven by clicks, against loopback stand-ins
# for the site, the game's hosts, the Java runtime service and the agent's index: login, the
# servers with their status, a picked server, Play, the install confirmation, the progress, the
# tiny Java client running, then the client crashing and the crash dialog. A screenshot of each
# stage goes to the output folder.
#
#   play_e2e.sh <Veldoran program> <veldoran-launch-fakes program> <scenario.js> <output folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 280 "$0" "$@"
e2e_arguments launcher fakes_program scenario outdir -- "$@"

e2e_work_folder launcher_pid fakes_pid

# The game hosts answer slowly enough for the progress to be seen.
if ! e2e_start_launch_fakes "$fakes_program" --delay-ms 700; then
  echo "FAIL: the fakes did not start"; exit 1
fi
e2e_private_folders
e2e_scenario "$scenario"

# The tiny client reads what to do from its working folder: run until told, then crash.
game="$ProgramData/Veldoran/minecraft/profiles/RPG"
mkdir -p "$game"
echo "wait-crash" >"$game/fake-mode.txt"

"$launcher" >"$work/out" 2>"$work/err" &
launcher_pid=$!

for step in servers picked install progress running crash; do
  if ! e2e_wait_report "\"step\":\"$step\""; then
    fail "the scenario never reached \"$step\""
    break
  fi
  e2e_shot_painted "play-$step"
  if [[ "$step" == running ]]; then
    pgrep -f 'veldoran.fake.GameClient' >/dev/null || fail "the tiny client is not running"
    touch "$game/stop.txt"
  fi
done
e2e_wait_report '"pass"'
report="$(grep '^TEST-REPORT .*"pass"' "$work/out" | tail -1)"
report="${report#TEST-REPORT }"

check() {
  local what="$1" script="$2"
  node -e "
    const r = JSON.parse(process.argv[1]);
    process.exit(($script) ? 0 : 1);" "$report" 2>/dev/null || fail "$what"
}
if [[ -z "$report" ]]; then
  fail "no report from the scenario"
else
  check "the scenario passed" "r.pass === true"
  check "the estimate names the time" "/^Скорость установки зависит от скорости вашего интернета/.test(r.estimate)"
  # The version list it times has a real one's size: the time is the minutes of a real install,
  # not the hundred hours that a tiny list answered late would give.
  check "the estimate is plausible" "/\\(примерно (\\d+ мин|1 ч( \\d+ мин)?)\\)$/.test(r.estimate)"
  check "the install was followed" "r.progress.length > 0 && r.progressShown"
  check "the running game's button" "r.running.play === 'Игра запущена' && r.running.disabled && !r.running.progressShown"
  check "the crash dialog" "r.crash.title === 'Minecraft завершился с ошибкой' && r.crash.code === '1'"
  check "the crash file is named" "r.crash.crashFile === 'К crash-репорту приложится файл crash-2026-12-14_13.00.00-client.txt'"
  check "the error line" "r.crash.error === r.crash.message && r.crash.message.length > 0"
  check "Play usable again" "r.crash.play === 'Играть' && !r.crash.disabled"
fi

if [[ $failed -ne 0 ]]; then
  echo "--- report"; echo "${report:0:20000}"; echo
  echo "--- launcher stderr"; tail -60 "$work/err"
  echo "--- fakes"; tail -20 "$work/fakes-err"
  exit 1
fi
echo "scenario: ${report:0:800}"
echo "PASS"
