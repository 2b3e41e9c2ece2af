#!/usr/bin/env bash
# What the real `Update`, and the launcher's own update check, say when the site's name answers
# with something that is not the site's answer: a network's sign-in page (a hotel's or a
# station's Wi-Fi answers every request with it until the player signs in through a browser),
# and data without the build's version. The window reads in plain Russian that something else
# came and that the network may ask for a sign-in through a browser; the technical cause goes to
# standard error and, in an install folder that stays, to updates/updater.log. Cases, each on a
# fresh scratch home against the site fake:
#   check-page, check-version   a first install: `Update` run from the player's «Загрузки»; the
#                               failed check makes nothing, so no log keeps the cause
#   job-page, job-version       a hand-off from the installed build 1.0.0 (an update job): the
#                               progress window, then the error; the log keeps the cause
#   launcher-page, launcher-version   the launcher's Settings → "Проверить": the status line in
#                               plain words, the cause in the launcher's log
# Screenshots in the output folder as site-answer-<case>.png.
#
#   site_answer_e2e.sh <Update> <Veldoran> <site fake> <check scenario.js> <screenshot folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 300 "$0" "$@"
e2e_arguments updater launcher site_fake scenario outdir -- "$@"

e2e_work_folder site_pid program_pid launcher_pid
# shellcheck source=lib/scratch_home.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/scratch_home.sh"
e2e_private_accessibility_bus
command -v xdotool >/dev/null || fail "xdotool is missing (scripts/setup.sh installs it)"

hint="Повторите позже или скачайте лаунчер с veldoran.net/launcher."
plain="Вместо ответа сайта пришло что-то другое, например веб-страница. Так бывает в сети, \
которая сначала просит войти через браузер (в гостинице, на вокзале): откройте в браузере \
любой сайт и войдите в сеть."

printf '%s\n' '<!doctype html><html><head><meta charset="utf-8"><title>Вход в сеть</title></head>' \
  '<body><h1>Wi-Fi вокзала</h1><p>Чтобы выйти в интернет, войдите.</p><a href="/login">Войти</a>' \
  '</body></html>' >"$work/page.html"
printf '{"changelog":"Новый экран серверов.","sha256":"%s","format":"zip",%s}\n' \
  "$(printf 'a%.0s' $(seq 1 64))" '"downloadUrl":"https://veldoran.net/downloads/launcher/Veldoran-1.2.0.zip"' \
  >"$work/version.json"

# The answer file of a case (page or version), and what its cause looks like in the technical text.
answer_file() { [[ $1 == *-page ]] && echo "$work/page.html" || echo "$work/version.json"; }
cause_of() {
  if [[ $1 == *-page ]]; then
    echo "ответ сервера: Failed to read JSON: .*last read: '<'"
  else
    echo "ответ сервера: Failed to read JSON: .*version"
  fi
}

# Waits (up to 60 s: the check asks every address three times) for the error window, saves the
# screen, checks that it names the check and says $plain with the hint and nothing technical, and
# closes it.
expect_plain_window() {
  local said
  if ! await_window "Veldoran — ошибка" 60; then
    fail "$case: no error window"
    return
  fi
  e2e_shot "site-answer-$case"
  said="$(e2e_window_text "Veldoran — ошибка")"
  [[ "$said" == "Не удалось проверить обновление"$'\n'"$plain"$'\n\n'"$hint" ]] ||
    fail "$case: the window says:
$said"
  [[ "$said" != *JSON* && "$said" != *"ответ сервера"* && "$said" != *"Ответ сервера"* ]] ||
    fail "$case: the window shows the technical text"
  click_bottom_row 250
}

# Waits for the run to end with code 1; its standard error holds the failure line $1 followed by
# the case's technical cause.
expect_cause_on_stderr() {
  e2e_wait_end "$program_pid"
  local rc=$?
  program_pid=""
  expect_exit "$case" "$rc" 1
  grep -Eq "^Veldoran — ошибка: $1$(cause_of "$case")" "$work/$case.err" ||
    fail "$case: standard error lacks the cause: $(cat "$work/$case.err")"
}

# --- A first install: `Update` from «Загрузки» ---------------------------------------------------
for case in check-page check-version; do
  restart_site --version-answer "$(answer_file "$case")"
  e2e_new_downloads_home "$case"
  cp "$updater" "$HOME/Загрузки/Update"
  VELDORAN_ERROR_BOX='' "$HOME/Загрузки/Update" >"$work/$case.out" 2>"$work/$case.err" &
  program_pid=$!
  expect_plain_window
  expect_cause_on_stderr "check/update FAIL: "
  [[ -e "$usual" ]] && fail "$case: the failed check made $usual"
done

# --- A hand-off from the installed build -----------------------------------------------------------
for case in job-page job-version; do
  restart_site --version-answer "$(answer_file "$case")"
  e2e_new_home "$case"
  # The installed build in the usual root, and the hand-off job the launcher writes there.
  installed_root "$usual"
  echo '{"apiBase": "https://veldoran.net", "currentVersion": "1.0.0"}' \
    >"$usual/updates/update-job.json"
  VELDORAN_ERROR_BOX='' "$usual/Update" "--update-job=$usual/updates/update-job.json" \
    >"$work/$case.out" 2>"$work/$case.err" &
  program_pid=$!
  expect_plain_window
  expect_cause_on_stderr "update-job FAIL: "
  grep -Eq "^update-job FAIL: $(cause_of "$case")" "$usual/updates/updater.log" ||
    fail "$case: the log lacks the cause: $(cat "$usual/updates/updater.log")"
  [[ "$(readlink "$usual/app-current")" == app-1.0.0 ]] || fail "$case: the installed build changed"
done

# --- The launcher's own check ----------------------------------------------------------------------
e2e_private_folders
for case in launcher-page launcher-version; do
  restart_site --version-answer "$(answer_file "$case")"
  e2e_start_launcher "$launcher" "$scenario"
  if e2e_wait_report '"step":"settings"'; then
    e2e_shot_painted "site-answer-$case"
  fi
  e2e_wait_report '"pass"'
  report="$(grep '^TEST-REPORT .*"pass"' "$work/out" | tail -1)"
  echo "$case scenario: ${report:-no report}"
  [[ "$report" == *'"pass":true'* ]] || fail "$case: ${report:-no report}"
  # The launcher's log (its standard output) keeps what came.
  if [[ $case == *-page ]]; then
    grep -q "launcher update check: not the site's answer error=.*last read: '<'" "$work/out" ||
      fail "$case: the launcher's log lacks the cause"
  else
    grep -q "launcher update check: not the site's answer error=the answer has no version text" \
      "$work/out" || fail "$case: the launcher's log lacks the cause"
  fi
  e2e_stop_launcher
done

[[ $failed -eq 0 ]] || exit 1
echo "PASS"
