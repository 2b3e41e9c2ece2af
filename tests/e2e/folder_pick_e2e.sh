#!/usr/bin/env bash
# End-to-end folder dialog: the page asks for the game folder, GTK's folder dialog opens over
# the window (no portal on this bus), the window keeps answering meanwhile, and the answer
# comes when the dialog closes; closed without a choice, twice, the settings keep the default
# root. (Choosing and storing a folder is covered by the command's unit test: GTK's dialog
# under Xvfb opens on "Recent", where a typed path does not enable its accept button.)
# A screenshot of the open dialog goes to the output folder.
#
#   folder_pick_e2e.sh <Veldoran program> <scenario.js> <output folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 150 "$0" "$@"
# shellcheck source=lib/dialog.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/dialog.sh"
e2e_arguments launcher scenario outdir -- "$@"

e2e_work_folder launcher_pid
e2e_private_folders
export VELDORAN_NO_SECRET_SERVICE=1
e2e_scenario "$scenario"

"$launcher" >"$work/out" 2>"$work/err" &
launcher_pid=$!

for round in 1 2; do
  if ! e2e_wait_report "\"round\":$round,\"step\":\"open\""; then
    fail "round $round: the page did not ask"
    break
  fi
  if ! window="$(dialog_window 'Папка Minecraft')"; then
    fail "round $round: no dialog window"
    break
  fi
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  sleep 0.5
  if [[ $round == 1 ]]; then
    # The dialog's own frames can trail its mapping by a moment.
    sleep 1.5
    e2e_shot_painted folder-picker
  fi
  xdotool key --window "$window" Escape
  e2e_wait_report "\"round\":$round,\"step\":\"closed\"" || fail "round $round: no answer after the dialog closed"
done
e2e_wait_report '"pass"'
report="$(grep '^TEST-REPORT .*"pass"' "$work/out" | tail -1)"
report="${report#TEST-REPORT }"
if [[ -z "$report" ]]; then
  fail "no report from the scenario"
else
  report_check "the scenario passed" "r.pass === true"
  report_check "the window answered while each dialog was open" \
    "r.probes.length === 2 && r.probes.every((p) => p.version === '1.5.84' && p.ms < 1000 && !p.answered)"
  report_check "closed without a choice" \
    "r.answers.length === 2 && r.answers.every((a) => a.ok === false && a.cancelled === true)"
  report_check "the default root stays" "(typeof r.root === 'string' ? r.root : r.root.path) === process.env.ProgramData + '/Veldoran/minecraft'"
fi

e2e_exit_if_failed
echo "scenario: $report"
echo "PASS"
