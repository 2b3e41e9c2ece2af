#!/usr/bin/env bash
# The demo as a player without a display meets it: `scripts/run.sh --demo` headless, on the
# build under test, tours every screen by clicks against the demo's stand-ins and fails when a
# screen does not answer as it should (friend requests accepted and declined, a message and a
# sticker sent among them); then the stand-ins' record shows that the changes reached the site.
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

# run.sh is already inside this test's Xvfb and session bus: it goes straight to the tour.
VELDORAN_RUN_INNER=1 VELDORAN_RUN_DEMO=1 VELDORAN_RUN_BUILD="$build" \
  bash "$run_script" >"$work/run" 2>&1
status=$?
cat "$work/run"
[[ $status -eq 0 ]] || fail "the demo's tour ended with $status"

for stage in friends answered conversation sent update; do
  grep -qx "$build/demo-$stage.png" "$work/run" || fail "no screenshot of the $stage stage"
done
# The stand-ins list the site's requests when they stop.
for request in "POST /api/friends/accept" "POST /api/friends/decline" \
  "POST /api/friends/messages/Alex"; do
  grep -qx "$request" "$build/demo/fakes.json" || fail "the site never got $request"
done

if [[ $failed -ne 0 ]]; then
  echo "--- launcher log"; tail -60 "$build/demo/launcher.log"
  echo "--- stand-ins' errors"; tail -20 "$build/demo/fakes.log"
  exit 1
fi
echo "PASS"
