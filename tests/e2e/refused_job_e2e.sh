#!/usr/bin/env bash
# An update job that its root refuses says why. The root is one an earlier build made (no record;
# ours by the legacy rule), and its "updates" folder holds a file of the player's: the job may
# write nothing there, not even its log line, so the real `Update` ends with code 1 and tells the
# reason where it can:
#   quiet     `--quiet` (no window): on standard error
#   headless  `--headless` with errors sent to standard error: there, after the step that failed
#             (the install) and with the site hint
#   window    the hand-off as the launcher starts it: the error window says it, after the step
# In each the player's "updates" and its file stay as they were, and no log is written into it.
#
#   refused_job_e2e.sh <Update> <site fake> <package maker> <a marked stand-in of our launcher>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 200 "$0" "$@"
e2e_arguments updater site_fake maker launcher_stand_in -- "$@"

e2e_work_folder site_pid program_pid
# shellcheck source=lib/scratch_home.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/scratch_home.sh"
e2e_private_accessibility_bus
command -v xdotool >/dev/null || fail "xdotool is missing (scripts/setup.sh installs it)"

"$maker" top 1.3.0 "$work/published.zip" >/dev/null || exit 1
TMPDIR="$work" e2e_require_site_fake "$site_fake" --launcher-version 1.3.0 --launcher-package \
  "$work/published.zip"

for case in quiet headless window; do
  e2e_new_downloads_home "$case"
  export VELDORAN_LAUNCH_RECORD="$work/$case-launched"
  root="$HOME/Apps/Veldoran"
  mkdir -p "$root/app-1.1.0" "$root/updates"
  # A build an earlier version installed: its program carries our build's mark.
  cp "$launcher_stand_in" "$root/app-1.1.0/Veldoran"
  ln -s app-1.1.0 "$root/app-current"
  printf '{\n  "version": "1.1.0",\n  "updatedAt": "2025-06-01T00:00:00+00:00"\n}' \
    >"$root/current.json"
  cp "$updater" "$root/Update"
  echo 'мои заметки' >"$root/updates/заметки.txt"
  players="$(tree_snapshot "$root/updates")"
  job="$work/$case-job.json"
  printf '{\n  "apiBase": "https://veldoran.net",\n  "currentVersion": "1.1.0",\n  "installDir": "%s",\n  "sessionCookie": "",\n  "target": "launcher"\n}' \
    "$root" >"$job"
  why="в папке установки уже есть чужой «updates»: $root/updates"
  # As the error box says it: the step that failed, then why, beginning with a capital letter.
  step="Не удалось установить обновление"
  args=("--update-job=$job" --wait-pid=0 --api=https://veldoran.net --current=1.1.0)
  case "$case" in
    quiet)
      timeout 30 "$root/Update" "${args[@]}" --quiet >"$work/$case.out" 2>&1
      expect_exit "$case" $? 1
      grep -qxF "Veldoran — ошибка: update-job FAIL: $why" "$work/$case.out" ||
        fail "$case: standard error says: $(cat "$work/$case.out")"
      ;;
    headless)
      timeout 30 "$root/Update" "${args[@]}" --headless >"$work/$case.out" 2>&1
      expect_exit "$case" $? 1
      [[ "$(cat "$work/$case.out")" == *"Veldoran — ошибка: $step"$'\n\n'"В${why#в}"* ]] ||
        fail "$case: standard error says: $(cat "$work/$case.out")"
      grep -qF "Повторите позже или скачайте лаунчер с" "$work/$case.out" ||
        fail "$case: no hint: $(cat "$work/$case.out")"
      ;;
    window)
      unset VELDORAN_ERROR_BOX
      "$root/Update" "${args[@]}" >"$work/$case.out" 2>&1 &
      program_pid=$!
      if find_window "Veldoran — ошибка"; then
        shown="$(e2e_window_text "Veldoran — ошибка")"
        [[ "$shown" == "$step"$'\n'"В${why#в}"* ]] || fail "$case: the error window says: $shown"
        # Its close glyph, top right.
        xdotool mousemove $((left + 472)) $((top + 28)) click 1
      else
        fail "$case: no error window: $(cat "$work/$case.out")"
      fi
      e2e_wait_end "$program_pid"
      expect_exit "$case" $? 1
      program_pid=""
      ;;
  esac
  [[ "$(tree_snapshot "$root/updates")" == "$players" ]] ||
    fail "$case: the player's updates changed: $(ls -A "$root/updates" | tr '\n' ' ')"
  [[ "$(installed_version "$root")" == 1.1.0 ]] || fail "$case: the root's build changed"
done

[[ $failed -eq 0 ]] || exit 1
echo "PASS"
