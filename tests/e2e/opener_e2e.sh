#!/usr/bin/env bash
# End-to-end: opening a link or the game folder with an opener that stays in the foreground
# (as some do until the browser is closed) must not freeze the window. A stand-in xdg-open on
# the search path records each target and stays 3 s; a target ending in "/fail" makes it
# fail. The scenario checks the round trips; this script checks what reached the opener.
#
#   opener_e2e.sh <Veldoran program> <scenario.js>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 150 "$0" "$@"
e2e_arguments launcher scenario -- "$@"

e2e_work_folder launcher_pid
e2e_private_folders
e2e_scenario "$scenario"

mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >>'$work/opened'
sleep 3
case "\$1" in */fail) exit 3 ;; esac
exit 0
SCRIPT
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

"$launcher" >"$work/out" 2>"$work/err" &
launcher_pid=$!

for _ in $(seq 1 900); do
  grep -q '^TEST-REPORT ' "$work/out" 2>/dev/null && break
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.1
done
report="$(grep -m1 '^TEST-REPORT ' "$work/out" | cut -d' ' -f2-)"
if [[ -z "$report" ]]; then
  fail "no test report from the page"
elif [[ "$report" != *'"pass":true'* ]]; then
  fail "scenario failures: $report"
else
  echo "scenario: $report"
fi

expected="https://veldoran.net/stay
$work/programdata/Veldoran/minecraft
https://veldoran.net/fail"
opened="$(cat "$work/opened" 2>/dev/null)"
[[ "$opened" == "$expected" ]] || fail "the opener got: $opened"

e2e_exit_if_failed
echo "PASS"
