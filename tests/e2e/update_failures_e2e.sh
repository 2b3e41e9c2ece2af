#!/usr/bin/env bash
# How the real `Update` tells a failure, read from its real window over the accessibility bus:
# the window's heading names the step that failed (the check, the download, the install), then
# one plain Russian sentence says why, beginning with a capital letter; a full disk names the
# install folder whose disk it is. The technical text goes to standard error (and to the log of a
# root that stays; a failed first install takes its new root away again).
# Each case on a fresh scratch home, `Update` run from the player's «Загрузки» (it installs into
# the launcher's usual root), against the site fake:
#   cut, reset       the package's connection closed or reset half way, after "Установить"
#   disk-download    the usual root on a 1 MiB tmpfs that fills while the package comes
#   disk-unpack      the same disk filling while a package that fits is unpacked
#   not-a-zip        a package that is no archive (a portal's page): the window says the
#                    download is damaged, standard error keeps the archive reader's words
#   digest           a package whose SHA-256 is not the one the site announces: the same
#                    family of words, the digests on standard error
#   home-8k …        the whole home on a small tmpfs left with 8, 10, 12 and 16 KiB, and 6 MiB
#   home-6144k       free: the first install fails where a write finds no room (the record, the
#                    note of the folders made, the download, the copy into the new build), the
#                    window names the full disk, and the home is as it was before (no record, no
#                    folder made for the root, no note in ~/.config/veldoran-registry.json)
#   check-offline    the check failing on a home with no install folder yet: the site out of
#   check-tls        reach, or its certificate not trusted; nothing is made, and standard error
#                    holds the technical text that no log keeps
# The tmpfs is mounted in a mount namespace of the run's own (unshare), seen by nobody else.
# Screenshots in the output folder as update-failure-<case>.png.
#
#   update_failures_e2e.sh <Update> <site fake> <package maker> <screenshot folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 340 "$0" "$@"
e2e_arguments updater site_fake maker outdir -- "$@"

e2e_work_folder site_pid program_pid
# shellcheck source=lib/scratch_home.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/scratch_home.sh"
e2e_private_accessibility_bus
command -v xdotool >/dev/null || fail "xdotool is missing (scripts/setup.sh installs it)"

hint="Повторите позже или скачайте лаунчер с veldoran.net/launcher."
check_line="Проверьте подключение к интернету."

# A fresh home for case $case whose «Загрузки» holds `Update`, as the player downloaded it.
fresh_home() {
  e2e_new_downloads_home "$case"
  cp "$updater" "$HOME/Загрузки/Update"
}

# Starts `Update` from «Загрузки» in the background ($program_pid), standard error in
# $work/$case.err; with arguments, they are a command the program runs in first (unshare …).
start_update() {
  VELDORAN_ERROR_BOX='' "$@" "$HOME/Загрузки/Update" >"$work/$case.out" 2>"$work/$case.err" &
  program_pid=$!
}

# Presses "Установить" in the prompt.
install_from_prompt() {
  if find_window "Veldoran — обновление"; then
    click_bottom_row 130
  else
    fail "$case: no prompt"
  fi
}

# Waits (up to $1 s) for the error window, saves the screen, checks that the window says the
# heading $2 (or one of the headings it separates by "|") and then the reason $3 (and the hint),
# and closes it.
expect_error_window() {
  local said first
  if ! await_window "Veldoran — ошибка" "$1"; then
    fail "$case: no error window"
    return
  fi
  e2e_shot "update-failure-$case"
  said="$(e2e_window_text "Veldoran — ошибка")"
  first="${said%%$'\n'*}"
  [[ "|$2|" == *"|$first|"* && "${said#*$'\n'}" == "$3"$'\n\n'"$hint" ]] ||
    fail "$case: the window says:
$said
--- instead of:
$2
$3"
  click_bottom_row 250
}

# Waits for the run to end with code 1, and checks that its standard error holds the run's
# failure line as the log keeps it, the technical text matching $1.
expect_failed_run() {
  e2e_wait_end "$program_pid"
  local rc=$?
  program_pid=""
  expect_exit "$case" "$rc" 1
  grep -Eq "^Veldoran — ошибка: check/update FAIL: $1" "$work/$case.err" ||
    fail "$case: standard error lacks the technical text: $(cat "$work/$case.err")"
}

"$maker" top 1.2.0 "$work/published.zip" >/dev/null || exit 1

# --- The package's connection cut or reset half way ---------------------------------------------
for case in cut reset; do
  offer 1.2.0 "$work/published.zip" --launcher-body "$case"
  fresh_home
  start_update
  install_from_prompt
  expect_error_window 30 "Не удалось скачать обновление" \
    "Соединение с сервером оборвалось во время скачивания. $check_line"
  expect_failed_run "io: error decoding response body: "
  # A first install that failed gives its new root back whole, its log too: standard error keeps
  # the technical text.
  [[ -e "$usual" ]] && fail "$case: the failed first install left $usual: $(ls -A "$usual")"
done

# --- A full disk: the usual root on a small tmpfs, filling while the package comes and while a
# package that fits is unpacked ------------------------------------------------------------------
head -c 3000000 /dev/urandom >"$work/big.bin"
# 4 MB of zeros unpacked from a package of a few kilobytes.
head -c 4000000 /dev/zero >"$work/Uninstall"
"$maker" top 1.2.0 "$work/unpacks-big.zip" "$work/Uninstall" >/dev/null || exit 1
for case in disk-download disk-unpack; do
  if [[ $case == disk-download ]]; then
    offer 1.2.0 "$work/big.bin"
    step="Не удалось скачать обновление"
    technical="io: No space left on device"
  else
    offer 1.2.0 "$work/unpacks-big.zip"
    step="Не удалось установить обновление"
    technical=".*No space left on device"
  fi
  fresh_home
  mkdir -p "$XDG_DATA_HOME"
  # The usual root's parent is the small disk, for this run only.
  start_update unshare -m --propagation private sh -c \
    'mount -t tmpfs -o size=1m veldoran-full "$1" && shift && exec "$@"' sh "$XDG_DATA_HOME"
  install_from_prompt
  expect_error_window 30 "$step" \
    "На диске не хватает места. Освободите место на диске с папкой:"$'\n'"$usual"
  expect_failed_run "$technical"
  # The tmpfs went with the run: nothing of it is left on the real disk.
  [[ -z "$(ls -A "$XDG_DATA_HOME")" ]] || fail "$case: the small disk's files are on the real one"
done

# --- A damaged package and one that is not the published one ------------------------------------
printf '<html><body>Вход в сеть Wi-Fi</body></html>\n' >"$work/portal-page.zip"
for case in not-a-zip digest; do
  if [[ $case == not-a-zip ]]; then
    offer 1.2.0 "$work/portal-page.zip"
    reason="Скачанный файл обновления повреждён: его не удалось распаковать. Установка остановлена."
    technical=".*Unrecognized archive format"
  else
    offer 1.2.0 "$work/published.zip" --launcher-sha256 "$(printf '0%.0s' {1..64})"
    reason="Скачанный файл обновления повреждён: он не совпадает с файлом на сайте (испорчен при \
скачивании или подменён). Установка остановлена."
    technical="SHA-256 не совпал \(ожидали 0{64}, получили [0-9a-f]{64}\)"
  fi
  fresh_home
  start_update
  install_from_prompt
  expect_error_window 30 "Не удалось установить обновление" "$reason"
  expect_failed_run "$technical"
  [[ -e "$usual" ]] && fail "$case: the failed first install left $usual: $(ls -A "$usual")"
done

# --- A first install on a home whose disk is nearly full ----------------------------------------
# Run in a mount namespace of its own: the home (as fresh_home made it) moved onto a tmpfs, the
# tmpfs filled to leave exactly $1 bytes, the home's snapshot taken before and after the program
# (the rest of the arguments) runs. 97: the disk could not be set up.
cat >"$work/nearly-full-home.sh" <<'SCRIPT'
free=$1
shift
skeleton="$work/$case-skeleton"
mkdir -p "$skeleton" && cp -a "$HOME/." "$skeleton/" || exit 97
mount -t tmpfs -o size=64m veldoran-home "$HOME" || exit 97
cp -a "$skeleton/." "$HOME/" || exit 97
block=$(stat -f -c '%S' "$HOME")
available() { echo $(($(stat -f -c '%a' "$HOME") * block)); }
fallocate -l $(($(available) - free)) "$HOME/filler" || exit 97
# Whole blocks: 10 KiB leave the 8 KiB of two pages.
[[ $(available) == $((free / block * block)) ]] || exit 97
tree_snapshot "$HOME" >"$work/$case.before"
"$@"
rc=$?
tree_snapshot "$HOME" >"$work/$case.after"
exit $rc
SCRIPT
export -f tree_snapshot
export work

# Unpacked and staged, a package of 2.5 MB that does not compress takes more than 6 MiB.
mkdir -p "$work/incompressible"
head -c 2500000 /dev/urandom >"$work/incompressible/Uninstall"
"$maker" top 1.2.0 "$work/big-files.zip" "$work/incompressible/Uninstall" >/dev/null || exit 1
offer 1.2.0 "$work/big-files.zip"
for free in 8192 10240 12288 16384 6291456; do
  case="home-$((free / 1024))k"
  fresh_home
  # The caches any window keeps stay off the small disk: they would take its room.
  export case XDG_CACHE_HOME="$work/$case-cache"
  start_update unshare -m --propagation private bash "$work/nearly-full-home.sh" "$free"
  install_from_prompt
  expect_error_window 30 "Не удалось скачать обновление|Не удалось установить обновление" \
    "На диске не хватает места. Освободите место на диске с папкой:"$'\n'"$usual"
  expect_failed_run ".*No space left on device"
  if [[ ! -s "$work/$case.after" ]]; then
    fail "$case: the small disk was not set up: $(cat "$work/$case.err")"
  elif ! cmp -s "$work/$case.before" "$work/$case.after"; then
    fail "$case: the home changed: $(diff "$work/$case.before" "$work/$case.after")"
  fi
done
unset XDG_CACHE_HOME

# --- The check failing before anything is installed ---------------------------------------------
# The home but the caches GTK and fontconfig keep for any window (~/.cache).
home_snapshot() { tree_snapshot "$HOME" | grep -v -e '^\.cache\(/\| \)' -e '  \./\.cache/'; }

for case in check-offline check-tls; do
  offer 1.2.0 "$work/published.zip"
  fresh_home
  before="$(home_snapshot)"
  if [[ $case == check-offline ]]; then
    # The site's names lead to a port where no one listens.
    start_update env \
      VELDORAN_CONNECT_TO="veldoran.net:443:127.0.0.1:9;www.veldoran.net:443:127.0.0.1:9"
    reason="Не удалось подключиться к серверу www.veldoran.net. $check_line"
    technical="сеть: https://www\.veldoran\.net/.*: error sending request for url .*Failed to connect to"
  else
    # The site's certificate is signed by a CA this system does not trust.
    start_update env -u VELDORAN_EXTRA_CA
    reason="Не удалось установить защищённое соединение с сервером www.veldoran.net. Проверьте, \
верны ли дата и время на компьютере."
    technical="сеть: https://www\.veldoran\.net/.*: error sending request for url .*(SSL|certificate)"
  fi
  expect_error_window 30 "Не удалось проверить обновление" "$reason"
  expect_failed_run "$technical"
  [[ -e "$usual" ]] && fail "$case: the check made $usual"
  [[ "$(home_snapshot)" == "$before" ]] ||
    fail "$case: the home changed: $(diff <(echo "$before") <(home_snapshot))"
done

[[ $failed -eq 0 ]] || exit 1
echo "PASS"
