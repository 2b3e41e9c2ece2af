#!/usr/bin/env bash
# End-to-end launch: the real launcher under Xvfb signs in and plays through the page's
# bridge against loopback stand-ins for everything a launch reaches, with the tiny Java client
# as the game: a custom-mode launch, then a launch on a vanilla-family server (game session,
# the authentication agent first on the Java command line, the join ticket and its
# confirmation, the server list file byte for byte).
#
#   launch_e2e.sh <Veldoran program> <veldoran-launch-fakes program> <scenario.js>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 230 "$0" "$@"
e2e_arguments launcher fakes_program scenario -- "$@"

e2e_work_folder launcher_pid fakes_pid

if ! e2e_start_launch_fakes "$fakes_program"; then
  echo "FAIL: the fakes did not start"; exit 1
fi
e2e_private_folders
e2e_scenario "$scenario"

"$launcher" >"$work/out" 2>"$work/err" &
launcher_pid=$!

for _ in $(seq 1 1500); do
  grep -q '^TEST-REPORT .*"pass"' "$work/out" 2>/dev/null && break
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.1
done
report="$(grep '^TEST-REPORT .*"pass"' "$work/out" | tail -1)"
report="${report#TEST-REPORT }"
[[ -n "$report" ]] || fail "no report from the scenario"

check() {
  local what="$1" script="$2"
  node -e "
    const r = JSON.parse(process.argv[1]);
    const ev = r.events || [];
    const split = (() => { const i = ev.findIndex((e) => e.event === 'launch-closed'); return [ev.slice(0, i + 1), ev.slice(i + 1)]; })();
    const lines = (part) => part.filter((e) => e.event === 'launch-log').map((e) => e.line);
    const order = (part) => part.filter((e) => e.event !== 'launch-log').map((e) => e.event === 'launch-progress' ? e.message : e.event);
    const inOrder = (seen, wanted) => { let at = 0; for (const w of wanted) { at = seen.indexOf(w, at); if (at < 0) return false; at++; } return true; };
    const after = (part, flag) => { const args = lines(part).filter((l) => l.startsWith('[fake] arg ')).map((l) => l.slice(l.indexOf(' = ') + 3)); const i = args.indexOf(flag); return i < 0 ? null : args[i + 1]; };
    const keys = ['ok','pid','version','javaPath','javaMajor','username','gameDir','mediaTools'];
    process.exit(($script) ? 0 : 1);" "$report" || fail "$what"
}

if [[ -n "$report" ]]; then
  check "the scenario passed: $report" "r.pass === true"
  check "custom launch answered ok" "r.custom.ok === true && r.custom.version === '1.20.1' && r.custom.javaMajor === 17"
  check "the launch answer keeps its keys in order" \
    "JSON.stringify(r.order.custom) === JSON.stringify(keys) && JSON.stringify(r.order.vanilla) === JSON.stringify(keys)"
  check "custom launch-started keys in order" \
    "JSON.stringify(split[0].find((e) => e.event === 'launch-started').keys) === JSON.stringify(keys)"
  check "custom events in order" \
    "inOrder(order(split[0]), ['Синхронизация модпака с сайтом…', 'Подготовка 1.20.1…', 'Запуск Minecraft…', 'launch-started', 'launch-closed'])"
  check "custom launch is offline" "after(split[0], '--accessToken') === '0' && after(split[0], '--username') === 'Steve'"
  check "custom launch has no agent" "!lines(split[0]).some((l) => l.startsWith('[agent]'))"
  check "vanilla launch answered ok" "r.vanilla.ok === true && r.vanilla.gameDir.endsWith('/profiles/GRIEF')"
  check "vanilla events in order" \
    "inOrder(order(split[1]), ['Скачивание authlib-injector…', 'Сервер в меню «Сеть» — автоконнект выключен', 'Запуск Minecraft…', 'launch-started', 'launch-closed'])"
  check "the agent ran before the game" \
    "(() => { const l = lines(split[1]); const a = l.indexOf('[agent] premain https://veldoran.net/api/yggdrasil'); return a >= 0 && a < l.indexOf('[fake] started'); })()"
  check "the session token reached the game" "/^ygg/.test(after(split[1], '--accessToken') || '')"
  check "version status ready" "r.status.ready === true && r.status.installed === true"
fi

game="$ProgramData/Veldoran/minecraft/profiles/GRIEF"
expected_dat="$work/expected.dat"
printf '\x0a\x00\x00\x09\x00\x07servers\x0a\x00\x00\x00\x01\x08\x00\x04name\x00\x05Grief\x08\x00\x02ip\x00\x18grief.veldoran.net:25570\x01\x00\x0eacceptTextures\x01\x00\x00' >"$expected_dat"
cmp -s "$expected_dat" "$game/servers.dat" || fail "servers.dat is not the one server byte for byte"
[[ -s "$game/.veldoran-ticket" ]] || fail "no ticket file"
[[ "$(stat -c %a "$game/.veldoran-ticket" 2>/dev/null)" == 600 ]] || fail "the ticket file is readable by others"
[[ -s "$ProgramData/Veldoran/minecraft/.veldoran/authlib-injector.jar" ]] || fail "no agent file"
[[ "$(head -c 2 "$game/resourcepacks/Tessark-Emotes-RP.zip" 2>/dev/null)" == PK ]] ||
  fail "the Tessark servers' resource pack was not installed"

# The confirmation goes out 6 s after the ticket; the fakes list what the site received.
sleep 7
kill -TERM "$fakes_pid" 2>/dev/null
wait "$fakes_pid" 2>/dev/null
fakes_pid=""
grep -q '^POST /api/launcher/generate-ticket$' "$work/fakes" || fail "no ticket request"
grep -q '^POST /api/launcher/verify-rcon-login$' "$work/fakes" || fail "no login confirmation"
[[ $(grep -c '^POST /api/launcher/yggdrasil/session$' "$work/fakes") == 1 ]] || fail "not exactly one session request"
# Served by the site at once: no retries of a missing file hold the launch back.
[[ $(grep -c '^GET /tessark/Tessark-Emotes-RP.zip$' "$work/fakes") == 1 ]] ||
  fail "the resource pack took $(grep -c '^GET /tessark/' "$work/fakes") requests"

if [[ $failed -ne 0 ]]; then
  echo "--- report"; echo "$report" | head -c 20000; echo
  echo "--- launcher stderr"; tail -50 "$work/err"
  echo "--- fakes"; tail -40 "$work/fakes"; tail -20 "$work/fakes-err"
  exit 1
fi
echo "scenario: ${report:0:600}"
echo "PASS"
