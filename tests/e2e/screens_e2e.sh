#!/usr/bin/env bash
# End-to-end look of the screens whose controls are ours: the real launcher under Xvfb against
# the site fake. The scenario measures each state in the real engine; this script saves a
# screenshot of each in the output folder:
#   auth-full.png       the login box with pending banner, resend button, error and help link
#   auth-full-end.png   the same, the login screen scrolled to its end
#   notify-question.png the one-time notifications question over the main application
#   main-controls.png   the main application with both drop-down lists, one focused
#   select-open.png     the version list opened by a real click
#
#   screens_e2e.sh <Veldoran program> <veldoran-site-fake program> <scenario.js> <output folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 170 "$0" "$@"
e2e_arguments launcher site_fake scenario outdir -- "$@"

e2e_work_folder launcher_pid site_pid

e2e_require_site_fake "$site_fake"
e2e_private_folders
e2e_start_launcher "$launcher" "$scenario"

for step in auth-full auth-full-end notify-question main-controls; do
  if e2e_wait_report "\"step\":\"$step\""; then
    sleep 0.5
    e2e_shot_painted "$step"
  else
    fail "the page never reached $step"
    break
  fi
done

# Open the version list with a real click: the page's coordinates plus the window's place.
command -v xdotool >/dev/null || fail "xdotool is missing (scripts/setup.sh installs it)"
if [[ $failed -eq 0 ]]; then
  at="$(grep '^TEST-REPORT .*"step":"main-controls"' "$work/out" | grep -o '"select":{[^}]*}')"
  field() { grep -o "\"$1\":[0-9]*" <<<"$at" | cut -d: -f2; }
  x="$(field x)" y="$(field y)" list_left="$(field left)" list_width="$(field width)"
  list_bottom="$(field bottom)"
  window_id="$(xwininfo -root -tree | awk '/"Veldoran": .* 1024x680/ && !id {id = $1} END {print id}')"
  if [[ -n "$x" && -n "$y" && -n "$window_id" ]]; then
    left="$(xwininfo -id "$window_id" | awk '/Absolute upper-left X/ {print $4}')"
    top="$(xwininfo -id "$window_id" | awk '/Absolute upper-left Y/ {print $4}')"
    xdotool mousemove $((left + x)) $((top + y)) click 1
    sleep 1.5
    e2e_shot_painted select-open
    xdotool key Escape
    # The opened list sits under the field, one row about 23 px high: the chosen first row in
    # the focus ring's gold, the second dark like the page, not GTK's default white list.
    row_colour() {
      convert "$outdir/select-open.png" -crop "$((list_width - 16))x10+$((left + list_left + 8))+$((top + list_bottom + $1))" \
        -scale 1x1! -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:
    }
    read -r r1 g1 b1 <<<"$(row_colour 8)"
    read -r r2 g2 b2 <<<"$(row_colour 31)"
    echo "opened list: chosen row $r1,$g1,$b1; next row $r2,$g2,$b2"
    ((r1 > 150 && g1 > 120 && b1 < 120 && r1 > b1 + 60)) || fail "the chosen row is not gold: $r1,$g1,$b1"
    ((r2 + g2 + b2 < 150)) || fail "the list is not dark: $r2,$g2,$b2"
  else
    fail "no place to click the version list: at=$at window=$window_id"
  fi
fi
e2e_wait_report '"pass"'
report="$(grep '^TEST-REPORT .*"pass"' "$work/out" | tail -1)"
if [[ "$report" != *'"pass":true'* ]]; then
  fail "scenario: ${report:-no report}"
else
  grep '^TEST-REPORT .*"step"' "$work/out" | cut -d' ' -f2-
fi

e2e_exit_if_failed
echo "screenshots: $outdir/auth-full.png $outdir/auth-full-end.png $outdir/notify-question.png" \
  "$outdir/main-controls.png"
echo "PASS"
