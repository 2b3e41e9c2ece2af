#!/usr/bin/env bash
# The removal of a launcher run from a build folder (as `bash scripts/run.sh` runs it), with the
# real `Uninstall` beside it, on scratch homes where the launcher's first start installed itself
# into ~/.local/share/Veldoran (which then holds no `Uninstall`):
#   button   the settings screen names the build's `Uninstall` ("~" for the home folder);
#            "Удалить Veldoran…" starts it and "Удалить всё" in its window ends the launcher
#            that started it before anything goes: the data folder and the install root are
#            gone, and stay gone seconds later (a launcher left running writes its settings back)
#   none     no uninstaller beside the launcher nor in the root: the settings say so, and so does
#            the button
#   readme   the command README.md gives for removing from the command line, run as written
#            from the checkout, removes the install and the data folder
# Screenshots in the output folder: removal-settings.png, removal-choice.png,
# removal-done.png, removal-none.png.
#
#   removal_e2e.sh <Veldoran program> <site fake> <scenario.js> <source folder> <output folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 280 "$0" "$@"
e2e_arguments launcher site_fake scenario source outdir -- "$@"

e2e_work_folder launcher_pid site_pid uninstall_pid
# shellcheck source=lib/scratch_home.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/scratch_home.sh"
e2e_private_accessibility_bus
command -v xdotool >/dev/null || fail "xdotool is missing (scripts/setup.sh installs it)"
uninstaller="$(dirname "$launcher")/Uninstall"
[[ -x "$uninstaller" ]] || { echo "FAIL: no Uninstall beside $launcher"; exit 1; }

e2e_require_site_fake "$site_fake"

# A fresh home $work/$1 with a checkout in ~/src/veldoran whose build folder holds the launcher
# and the uninstaller, the way a build leaves them (the launcher alone with "alone").
new_home_with_checkout() {
  e2e_new_home "$1"
  checkout="$HOME/src/veldoran"
  mkdir -p "$checkout/build/launcher"
  cp "$launcher" "$checkout/build/launcher/"
  [[ "${2:-}" == alone ]] || cp "$uninstaller" "$checkout/build/launcher/"
  data="$APPDATA/veldoran-launcher"
}


# --- button -------------------------------------------------------------------------------------
case=button
new_home_with_checkout "$case"
e2e_scenario "$scenario"
"$checkout/build/launcher/Veldoran" >"$work/out" 2>"$work/err" &
launcher_pid=$!
e2e_wait_report '"step":"settings"' && e2e_shot_painted removal-settings
if e2e_final_report; then
  e2e_expect "\"place\":\"~/src/veldoran/build/launcher/Uninstall\"" \
    "$case: the settings do not name the build's uninstaller"
  e2e_expect '"status":"Следуйте инструкциям в окне удаления…"' "$case: the uninstaller's start"
fi
[[ "$(installed_version "$usual")" == 1.5.84 ]] || fail "$case: the first start installed nothing"
web_children="$(pgrep -P "$launcher_pid" | tr '\n' ' ')"
if find_window "Veldoran — удаление"; then
  e2e_shot removal-choice
  # "Удалить всё", the second of the three buttons.
  xdotool mousemove $((left + 28 + 214)) $((top + 300 + 20)) click 1
else
  fail "$case: no uninstaller window"
fi
# The launcher is ended before anything is removed: by the time the result shows, it is gone.
if e2e_wait_end "$launcher_pid"; then
  :
else
  code=$?
  [[ $code == 124 ]] && fail "$case: the launcher that started the removal still runs"
  echo "$case: the launcher ended with $code"
fi
launcher_pid=""
result="$(e2e_window_text Veldoran | tail -n +2)"
[[ "$result" == "Удалено всё в папке установки." ]] || fail "$case: the result says: $result"
e2e_shot removal-done
if find_window Veldoran; then
  click_bottom_row 242
fi
for pid in $web_children; do
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
done
# Long enough for a launcher left running to save its settings and servers again.
sleep 6
[[ ! -e "$data" ]] || fail "$case: the data folder is there: $(ls -A "$data" | tr '\n' ' ')"
[[ ! -e "$usual" ]] || fail "$case: the install root is there: $(ls -A "$usual" | tr '\n' ' ')"
pgrep -f "$checkout/build/launcher/Veldoran" >/dev/null && fail "$case: a launcher still runs"

# --- none ---------------------------------------------------------------------------------------
case=none
new_home_with_checkout "$case" alone
e2e_scenario "$scenario"
: >"$work/out"
"$checkout/build/launcher/Veldoran" >"$work/out" 2>"$work/err" &
launcher_pid=$!
e2e_wait_report '"step":"settings"' && e2e_shot_painted removal-none
if e2e_final_report; then
  e2e_expect '"hint":"Убрать лаунчер с компьютера: программа Uninstall не найдена ни в папке '\
'установки, ни рядом с лаунчером"' "$case: the settings do not say that there is no uninstaller"
  e2e_expect '"place":null' "$case: a place is named"
  e2e_expect '"status":"Uninstall не найден"' "$case: the button's answer"
fi
e2e_stop_launcher

# --- readme -------------------------------------------------------------------------------------
case=readme
new_home_with_checkout "$case"
unset VELDORAN_TEST_SCENARIO
: >"$work/out"
"$checkout/build/launcher/Veldoran" >"$work/out" 2>"$work/err" &
launcher_pid=$!
for _ in $(seq 1 600); do
  grep -q 'page ready' "$work/out" "$work/err" 2>/dev/null && break
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q 'page ready' "$work/out" "$work/err" 2>/dev/null || fail "$case: the launcher never got ready"
e2e_stop_launcher
[[ "$(installed_version "$usual")" == 1.5.84 && -d "$data" ]] ||
  fail "$case: the first start installed nothing"
# The one command of the fenced block in the paragraph on `Uninstall`, as written.
command="$(awk '/^```sh$/ {block = 1; next} /^```$/ {block = 0} block' "$source/README.md" |
  grep -m1 'Uninstall.*--quiet')"
[[ -n "$command" ]] || fail "README.md gives no removal command"
echo "$case: $command"
(cd "$checkout" && bash -c "$command") >"$work/$case.out" 2>&1
expect_exit "$case: the README's command" $? 0
grep -q 'ничего не удалено' "$work/$case.out" && fail "$case: it said: $(cat "$work/$case.out")"
[[ ! -e "$usual" ]] || fail "$case: the install root is there: $(ls -A "$usual" | tr '\n' ' ')"
[[ ! -e "$data" ]] || fail "$case: the data folder is there: $(ls -A "$data" | tr '\n' ' ')"

e2e_exit_if_failed
echo "screenshots: $outdir/removal-settings.png $outdir/removal-choice.png" \
  "$outdir/removal-done.png $outdir/removal-none.png"
echo "PASS"
