#!/usr/bin/env bash
# The demo as a player without a display meets it: `scripts/run.sh --demo` headless, on the
# build under test, tours every screen by clicks against the demo's stand-ins and fails when a
# screen does not answer as it should (friend requests accepted and declined, a message and a
# sticker sent, the server quest checked among them), then accepts the update and follows the
# build it installs. The stand-ins' record shows that the changes reached the site; their log
# holds each request (the update's download among them) and nothing secret; the updated build's
# output is kept; the terminal shows the demo's own lines and nothing of what its private buses
# print (that goes to the demo's buses.log); and nothing the demo started outlives it, the game
# that was still running when the tour ended included.
#
#   demo_e2e.sh <scripts/run.sh> <build folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 470 "$0" "$@"
e2e_arguments run_script build -- "$@"

e2e_work_folder
# A scratch home; the demo keeps its own launcher folders in the build folder's "demo".
e2e_private_folders

# As a player starts it on a machine without a display, on the build under test (already built,
# so no set-up and no build): it makes its own Xvfb and session bus.
env -u DISPLAY -u WAYLAND_DISPLAY VELDORAN_RUN_BUILT=1 VELDORAN_RUN_BUILD="$build" \
  bash "$run_script" --demo >"$work/run" 2>&1
status=$?
cat "$work/run"
[[ $status -eq 0 ]] || fail "the demo's tour ended with $status"

# The terminal holds the demo's login line and the screenshots' paths, never the chatter of the
# buses ("Activating service name='org.a11y.Bus'", "Failed to set fd limit …"): that has a log.
others=""
while IFS= read -r line; do
  [[ "$line" == "Veldoran demo: log in as "* || "$line" =~ ^"$build"/demo-[a-z]+\.png$ ]] ||
    others+="$line"$'
'
done <"$work/run"
[[ -z "$others" ]] || fail "the terminal shows more than the demo's own lines:
$others"
[[ -f "$build/demo/buses.log" ]] || fail "the buses' output has no log in the demo's folder"

for stage in login friends answered conversation stickers sent settings removal rewards update updated; do
  grep -qx "$build/demo-$stage.png" "$work/run" || fail "no screenshot of the $stage stage"
done
# The stand-ins list the site's requests when they stop.
for request in "POST /api/friends/accept" "POST /api/friends/decline" \
  "POST /api/friends/messages/Alex"; do
  grep -qx "$request" "$build/demo/fakes.json" || fail "the site never got $request"
done

tour="$(grep '^TEST-REPORT .*"pass":true' "$build/demo/launcher.log" | tail -1)"
[[ "$tour" == *'"quest":"Сыграйте 30 минут на сервере Tessark"'* ]] ||
  fail "the server quest's check does not name the server by its card"
# The game was still running when the tour ended, so the demo's stop is what must end it.
[[ "$tour" == *'"game":"Игра запущена"'* ]] || fail "the game had ended before the tour did"

# The stand-ins' log: one line per request, "METHOD host path status", the update's download
# among them, and never the password, the session cookie, a query or a body.
log="$build/demo/fakes.log"
grep -qx 'GET veldoran.net /builds/Veldoran-1.5.90.zip 200' "$log" ||
  fail "the stand-ins' log lacks the update's download"
grep -qx 'GET veldoran.net /api/launcher/rust-beta/version 200' "$log" ||
  fail "the stand-ins' log lacks the update check"
malformed="$(grep -cvE '^[A-Z]+ [^ ]+ /[^ ?]* [0-9]{3}$' "$log")"
[[ "$malformed" == 0 ]] || fail "$malformed lines of the stand-ins' log are not requests"
if grep -qiE 'password1|veldoran\.sid|cookie' "$log"; then
  fail "the stand-ins' log holds a secret"
fi
# The build the update installed printed to the demo's folder, not to nowhere.
grep -q '^TEST-REPORT .*"step":"updated"' "$build/demo/detached.log" ||
  fail "the updated build's output is not in the demo's folder"

# Nothing the demo started outlives it: no process works in or runs from the demo's folder.
demo_folder="$(readlink -f "$build/demo")"
leftovers="$(find /proc/[0-9]*/cwd /proc/[0-9]*/exe -maxdepth 0 \
  \( -lname "$demo_folder" -o -lname "$demo_folder/*" \) 2>/dev/null |
  sed 's|^/proc/\([0-9]*\)/.*|\1|' | sort -u)"
if [[ -n "$leftovers" ]]; then
  fail "left running after the demo ended:
$(ps -o pid=,args= -p "${leftovers//$'\n'/,}" | cut -c1-160)"
  # This test's own demo started them: they go now.
  for leftover in $leftovers; do
    kill -KILL "$leftover" 2>/dev/null
  done
fi

if [[ $failed -ne 0 ]]; then
  echo "--- launcher log"; tail -60 "$build/demo/launcher.log"
  echo "--- stand-ins' log"; tail -20 "$build/demo/fakes.log"
  echo "--- what the launcher started on its own printed"; tail -40 "$build/demo/detached.log"
  exit 1
fi
echo "PASS"
