#!/usr/bin/env bash
# «Выйти» that cannot be saved, in the real launcher as the player's account (lib/player.sh)
# against the site fake: the player signs in through the form, then their settings folder
# becomes read-only for them (as a read-only disk would refuse the write). The page says that
# the sign-out was not done and why, in one notice whose text does not repeat its title, and
# stays on the main screen, as the file, which still holds the session, says. With the folder
# theirs again, «Выйти» signs out: the form shows and the file holds no session. A screenshot
# of the refusal lands in <output folder>/refused-sign-out.png.
#
#   refused_sign_out_e2e.sh <Veldoran> <site fake> <refused sign-out scenario.js> <output folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 170 "$0" "$@"
e2e_arguments launcher site_fake scenario outdir -- "$@"

# shellcheck source=lib/player.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/player.sh"

player_home sign-out
player_record
folder="$(dirname "$settings")"
mode="$(stat -c %a "$folder")"

player_start
if e2e_wait_report '"step":"signed-in"'; then
  has_session || fail "the sign-in left no session in the file: $(record_of)"
  chmod 555 "$folder"
else
  fail "the sign-in did not reach the main screen"
fi
if e2e_wait_report '"step":"refused"'; then
  report="$(grep '^TEST-REPORT .*"step":"refused"' "$work/out")"
  echo "refused: $report"
  e2e_shot_painted refused-sign-out
  has_session || fail "the refused sign-out took the session from the file: $(record_of)"
  e2e_expect '"screen":"main"' "the screen left the main application; the file holds the session"
  notices="$(e2e_report_value notices)"
  # A save the page itself makes while the folder is read-only is refused as truly, under its own
  # title; the sign-out's refusal is said once.
  node -e 'const n = JSON.parse(process.argv[1]);
    const out = n.filter(([title]) => title === "Выход не выполнен");
    process.exit(out.length === 1 && out[0][1].includes("Permission denied") &&
      !out[0][1].startsWith(out[0][0]) &&
      n.every(([title]) => title === "Выход не выполнен" || title === "Настройки не сохранены")
      ? 0 : 1);' \
    "$notices" ||
    fail "the page does not say once, with the cause, that the sign-out was not done: $notices"
  chmod "$mode" "$folder"
else
  fail "no answer to the first «Выйти»"
fi
e2e_final_report
e2e_stop_launcher
e2e_expect '"screen":"form"' "«Выйти» with the folder given back did not show the form"
has_session && fail "the sign-out with the folder given back left the session in the file"
stop_player_bus

e2e_exit_if_failed
echo "PASS"
