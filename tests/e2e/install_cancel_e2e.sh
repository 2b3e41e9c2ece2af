#!/usr/bin/env bash
# «Отмена» in the real `Update`'s progress window once the install has begun: the window neither
# offers nor acknowledges a cancel it would not honour. Before the install step «Отмена» is
# available (and cancels, as updater_window_e2e.sh shows); from it on «Отмена» is unavailable as
# a screen reader reads it, a click on it or on «×» and the desktop's close (Alt+F4 under a window
# manager, openbox) change nothing (the status never says «Отмена…», the window stays) and the
# run ends as the window let one expect: the new build installed and started. Each case in an install root of the test's own holding build 1.0.0,
# against the site fake publishing 1.2.0 in a package that carries 6 MB that do not compress,
# its unpacking slowed by a slow disk under the unpacking folder (tests/shims/slow_write.c) so
# that the step lasts some seconds:
#   prompt    after «Установить»: the package coming slowly, then «Проверка и установка…»
#   job       a hand-off from the launcher (an update job): the package, then «Установка…»
#   pending   a pending install, which has nothing to cancel: «Отмена» unavailable from the
#             window's first frame
# Screenshots in the output folder: install-cancel-<case>-download.png (before the install step,
# where the case has one) and install-cancel-<case>-install.png (after the click on «Отмена»).
#
#   install_cancel_e2e.sh <Update> <site fake> <package maker> <slow write shim> <screenshot folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 300 "$0" "$@"
e2e_arguments updater site_fake maker shim outdir -- "$@"

e2e_work_folder site_pid program_pid openbox_pid
# shellcheck source=lib/scratch_home.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/scratch_home.sh"
e2e_private_folders
e2e_private_accessibility_bus
export VELDORAN_NO_SECRET_SERVICE=1 VELDORAN_ERROR_BOX=''
export VELDORAN_LAUNCH_RECORD="$work/launched"
command -v xdotool >/dev/null || fail "xdotool is missing (scripts/setup.sh installs it)"
openbox >/dev/null 2>&1 &
openbox_pid=$!

title="Veldoran — обновление"
# What the slow disk holds back: the unpacking folder of `Update` (updates/.extract-<pid>).
slow_disk=(env "LD_PRELOAD=$shim" VELDORAN_SLOW_WRITE_PATH=/updates/.extract- VELDORAN_SLOW_WRITE_MS=80)

head -c 6000000 /dev/urandom >"$work/Uninstall"
sha="$("$maker" top 1.2.0 "$work/big.zip" "$work/Uninstall")" || exit 1
e2e_require_site_fake "$site_fake" --launcher-version 1.2.0 --launcher-package "$work/big.zip" \
  --launcher-changelog "Новый экран серверов." --launcher-body slow

# A fresh install root $root holding build 1.0.0 (`installed_root`), no launch recorded yet.
new_root() {
  root="$work/roots/$1"
  installed_root "$root"
  rm -f "$VELDORAN_LAUNCH_RECORD"
}

# The progress window, once shown (`find_window`: $wid, $left, $top, $height).
progress_window() { find_window "$title" || { fail "$case: no window \"$title\""; return 1; }; }

# The progress window's buttons as a screen reader tells them, and its status line (the last
# line of its text).
buttons() { e2e_window_text --buttons "$title" "$program_pid"; }
status() { e2e_window_text "$title" "$program_pid" | tail -1; }

# Waits (up to $2 s) for a status line matching the pattern $1; true when one came.
wait_status() {
  local deadline=$((SECONDS + $2)) now
  while ((SECONDS < deadline)); do
    now="$(status)"
    [[ "$now" =~ $1 ]] && return 0
    kill -0 "$program_pid" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}

# Before the install step: «Отмена» is offered.
expect_cancel_offered() {
  local said
  said="$(buttons)"
  [[ "$said" == "Отмена: available" ]] || fail "$case: before the install step the buttons are: $said"
  e2e_shot "install-cancel-$case-download"
}

# At the install step (the status matching $1): «Отмена» is unavailable; it and «×» are clicked
# and the desktop closes the window, and for as long as the window stays it neither says
# «Отмена…» nor goes away before the run ends.
press_cancel_at_install_step() {
  if ! wait_status "$1" 90; then
    fail "$case: the install step did not come: $(status)"
    return
  fi
  local said
  said="$(buttons)"
  [[ "$said" == "Отмена: unavailable" ]] || fail "$case: at the install step the buttons are: $said"
  # «Отмена», the progress layout's one button, at its middle.
  click_bottom_row 242
  sleep 0.5
  local now
  now="$(status)"
  [[ "$now" != "Отмена…" ]] || fail "$case: «Отмена» at the install step was acknowledged: $now"
  e2e_shot "install-cancel-$case-install"
  # The close glyph, then the desktop's close.
  xdotool mousemove $((left + 472)) $((top + 28)) click 1
  sleep 0.3
  xdotool windowactivate --sync "$wid" key --clearmodifiers alt+F4 2>/dev/null
  sleep 0.5
  local seen=()
  while kill -0 "$program_pid" 2>/dev/null; do
    now="$(status)" || break
    seen+=("$now")
    [[ "$now" == "Отмена…" ]] && break
    sleep 0.2
  done
  # The clicks came while the install went on: the window was there to read after them.
  echo "$case: after the clicks the window read: ${seen[*]}"
  ((${#seen[@]} > 0)) || fail "$case: the window was gone right after the clicks"
  for now in "${seen[@]}"; do
    [[ "$now" != "Отмена…" ]] || { fail "$case: the window acknowledged the cancel"; break; }
  done
}

# The run ended as the window said it would: code 0, build 1.2.0 in use and started.
expect_installed() {
  e2e_wait_end "$program_pid" 600
  local rc=$?
  program_pid=""
  [[ $rc == 0 ]] || fail "$case: exit code $rc: $(tail -3 "$root/updates/updater.log")"
  [[ "$(basename "$(readlink "$root/app-current")")" == app-1.2.0 ]] ||
    fail "$case: the build in use is $(readlink "$root/app-current")"
  grep -q "app-1.2.0/Veldoran --veldoran-after-update" "$VELDORAN_LAUNCH_RECORD" 2>/dev/null ||
    fail "$case: the new build was not started"
  grep -q "отменено" "$root/updates/updater.log" && fail "$case: the log says cancelled"
  echo "$case: ended with code $rc, the build in use $(basename "$(readlink "$root/app-current")")"
}

# --- After «Установить» --------------------------------------------------------------------------
case=prompt
new_root "$case"
"${slow_disk[@]}" "$root/Update" >"$work/$case.out" 2>&1 &
program_pid=$!
if progress_window; then
  # «Установить» where the prompt has it for a short changelog.
  xdotool mousemove $((left + 130)) $((top + 290)) click 1
  if wait_status '^Скачивание… [1-9]' 30 && progress_window; then
    expect_cancel_offered
  else
    fail "$case: the download did not show: $(status)"
  fi
  press_cancel_at_install_step '^(Проверка и установка…|Распаковка лаунчера…)'
  expect_installed
fi

# --- A hand-off from the launcher ------------------------------------------------------------------
case=job
new_root "$case"
echo '{"apiBase": "https://veldoran.net", "currentVersion": "1.0.0"}' >"$root/updates/update-job.json"
"${slow_disk[@]}" "$root/Update" "--update-job=$root/updates/update-job.json" >"$work/$case.out" 2>&1 &
program_pid=$!
if progress_window; then
  if wait_status '^Скачивание…$' 30; then
    expect_cancel_offered
  else
    fail "$case: the download did not show: $(status)"
  fi
  press_cancel_at_install_step '^(Установка…|Распаковка лаунчера…)'
  expect_installed
fi

# --- A pending install -----------------------------------------------------------------------------
case=pending
new_root "$case"
printf '{"version":"1.2.0","sha256":"%s","source":"%s"}' "$sha" "$work/big.zip" \
  >"$root/updates/pending.json"
"${slow_disk[@]}" "$root/Update" "--apply-pending=$root/updates/pending.json" \
  >"$work/$case.out" 2>&1 &
program_pid=$!
if progress_window; then
  press_cancel_at_install_step '.'
  expect_installed
fi

[[ $failed -eq 0 ]] || exit 1
echo "PASS"
