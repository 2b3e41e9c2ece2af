#!/usr/bin/env bash
# The real `Update` and `Uninstall` on scratch homes: an install root and each entry in it are
# ours because our install recorded them, never because of their names. Every file of the
# player's is compared byte for byte (kind, size, link target, SHA-256) after each run.
#   names      a download folder (a localised XDG "Загрузки" named by user-dirs.dirs, and a plain
#              folder) holding `Update` and one thing of the player's named like ours: an
#              "updates" folder, "app-2"/"app-1.0" holding a file named Veldoran, "current.json",
#              "app-current", "app.next". `Update --headless` installs into the usual root and
#              leaves the folder whole; `Uninstall --quiet` run there removes nothing
#   later      a plain folder holding only `Update` becomes the root; files the player puts there
#              afterwards under names older installs used ("packages", "app", "icon.ico",
#              "version.json") stay through `Uninstall --quiet` and "Только лаунчер"
#   reinstall  the usual root keeping the game after `Uninstall --quiet` (and one holding a file
#              of the player's, and one where an earlier build's refused reinstall left its log)
#              takes `Update --headless` and, through its prompt, `Update --quiet`
#   refused    a usual root holding the player's own "current.json" takes no build: the run says
#              why and writes nothing into it
#   linked     the usual root is a link to a folder on another disk: the launcher's job naming
#              the link installs
#   legacy     a root an earlier build made without a record (current.json, the build, the
#              app-current link, Update, Uninstall, updates) upgrades and uninstalls cleanly; a
#              player's "app-2" beside it stays
#
#   install_record_e2e.sh <Update> <Uninstall> <site fake> <package maker> <marked stand-in>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 420 "$0" "$@"
e2e_arguments updater uninstaller site_fake maker standin -- "$@"

e2e_work_folder site_pid program_pid
# shellcheck source=lib/scratch_home.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/scratch_home.sh"
command -v xdotool >/dev/null || fail "xdotool is missing (scripts/setup.sh installs it)"

# (Re)starts the site fake offering build $1.
publish() {
  if [[ -n "$site_pid" ]]; then
    kill "$site_pid" 2>/dev/null
    wait "$site_pid" 2>/dev/null
    site_pid=""
  fi
  rm -f "$work/site"
  "$maker" top "$1" "$work/published-$1.zip" >/dev/null || exit 1
  e2e_require_site_fake "$site_fake" --launcher-version "$1" --launcher-package \
    "$work/published-$1.zip"
}

expect_same() {
  local now
  now="$(tree_snapshot "$2")"
  [[ "$now" == "$3" ]] || fail "$1: $2 changed: $(diff <(echo "$3") <(echo "$now"))"
}

expect_installed() {
  [[ "$(installed_version "$2")" == "$3" ]] ||
    fail "$1: $2 does not hold build $3: $(ls -A "$2" 2>&1 | tr '\n' ' ') $(tail -3 "$2/updates/updater.log" 2>/dev/null)"
  [[ -x "$2/app-$3/Veldoran" ]] || fail "$1: no program in $2/app-$3"
}

# Runs the real Uninstall placed in $1 quietly; its output in $work/$case-uninstall.out.
uninstall_quietly() {
  cp "$uninstaller" "$1/Uninstall"
  "$1/Uninstall" --quiet >"$work/$case-uninstall.out" 2>&1
  expect_exit "$case Uninstall" $? 0
}

# The player's things named like ours, one per case: name, then the command that makes it in
# the current folder.
player_things=(
  "updates|mkdir updates && printf 'FW\x00\x01\xff' >updates/router-firmware.bin && echo 'сброс: 30 с' >updates/notes.txt"
  "app-2|mkdir app-2 && echo 'мои заметки' >app-2/Veldoran && printf '\xff\xd8JPEG' >app-2/photo.jpg"
  "app-1.0|mkdir app-1.0 && echo 'мои заметки' >app-1.0/Veldoran && printf '\xff\xd8JPEG' >app-1.0/photo.jpg"
  "current.json|printf '{\"version\": \"2.1\", \"profile\": \"моё\"}\n' >current.json"
  "app-current|mkdir app-current && echo 'альбом' >app-current/album.txt"
  "app.next|mkdir app.next && echo 'план' >app.next/plan.txt"
)

publish 1.2.0

# --- names: a download folder holding Update and one thing of the player's --------------------
for where in xdg plain; do
  for thing in "${player_things[@]}"; do
    name="${thing%%|*}"
    case="names-$where-$name"
    e2e_new_downloads_home "$case"
    if [[ $where == xdg ]]; then folder="$HOME/Загрузки"; else folder="$HOME/stuff"; fi
    mkdir -p "$folder"
    cd "$folder" || exit 1
    bash -c "${thing#*|}" || fail "$case: could not make $name"
    cp "$updater" Update
    before="$(tree_snapshot "$folder")"
    ./Update --headless >"$work/$case-update.out" 2>&1
    expect_exit "$case Update" $? 0
    expect_same "$case Update" "$folder" "$before"
    expect_installed "$case" "$usual" 1.2.0
    cp "$uninstaller" Uninstall
    before="$(tree_snapshot "$folder")"
    ./Uninstall --quiet >"$work/$case-uninstall.out" 2>&1
    expect_exit "$case Uninstall" $? 0
    expect_same "$case Uninstall" "$folder" "$before"
    expect_installed "$case after Uninstall there" "$usual" 1.2.0
    cd "$work" || exit 1
  done
done
# The install those runs made is ours alone: its own Uninstall removes it whole.
uninstall_quietly "$usual"
[[ -e "$usual" ]] && fail "$case: the usual root stayed: $(ls -A "$usual")"

# --- later: files put into a root after it became one ------------------------------------------
# The four things of the player's in $root, as `tree_snapshot` tells them.
later_files() {
  (
    cd "$root" || exit 1
    find packages app icon.ico version.json -printf '%p %y %s\n' 2>&1 | LC_ALL=C sort
    sha256sum packages/thesis-draft.docx app/game-mod.zip icon.ico version.json 2>&1
  )
}
for how in quiet window; do
  case="later-$how"
  e2e_new_downloads_home "$case"
  root="$HOME/Games/Veldoran"
  mkdir -p "$root"
  cp "$updater" "$root/Update"
  (cd "$root" && ./Update --headless) >"$work/$case-update.out" 2>&1
  expect_exit "$case Update" $? 0
  expect_installed "$case" "$root" 1.2.0
  mkdir -p "$root/packages" "$root/app"
  printf 'PK\x03\x04 тезисы' >"$root/packages/thesis-draft.docx"
  printf 'PK\x03\x04 mod' >"$root/app/game-mod.zip"
  printf '\x00\x00\x01\x00icon' >"$root/icon.ico"
  echo '{"mine": true}' >"$root/version.json"
  cp "$uninstaller" "$root/Uninstall"
  players="$(later_files)"
  if [[ $how == quiet ]]; then
    "$root/Uninstall" --quiet >"$work/$case-uninstall.out" 2>&1
    expect_exit "$case Uninstall" $? 0
  else
    "$root/Uninstall" >"$work/$case-uninstall.out" 2>&1 &
    program_pid=$!
    launcher_only_through_window "$case"
    e2e_wait_end "$program_pid"
    expect_exit "$case Uninstall" $? 0
    program_pid=""
  fi
  now="$(later_files)"
  [[ "$now" == "$players" ]] || fail "$case: the player's files changed: $(diff <(echo "$players") <(echo "$now"))"
  [[ -e "$root/app-1.2.0" || -e "$root/current.json" || -L "$root/app-current" ]] &&
    fail "$case: the launcher stayed: $(ls -A "$root")"
done

# --- reinstall: the usual root keeping the game after an uninstall ------------------------------
for how in headless quiet onefile leftover; do
  case="reinstall-$how"
  e2e_new_downloads_home "$case"
  publish 1.2.0
  if [[ $how == onefile ]]; then
    mkdir -p "$usual"
    printf 'мой файл\n' >"$usual/notes.txt"
  elif [[ $how == leftover ]]; then
    # The kept game and what an earlier build's refused reinstall logged there.
    mkdir -p "$usual/Veldoran/minecraft/saves/W" "$usual/updates"
    printf 'level\x00' >"$usual/Veldoran/minecraft/saves/W/level.dat"
    printf 'Update 1.5.84 start job= pending= root=%s\ncheck/update FAIL: папка установки не распознана: %s\n' \
      "$usual" "$usual" >"$usual/updates/updater.log"
  else
    # Installed into the usual root from the root itself, then the game played there.
    mkdir -p "$usual"
    cp "$updater" "$usual/Update"
    (cd "$usual" && ./Update --headless) >"$work/$case-first.out" 2>&1
    expect_exit "$case first Update" $? 0
    expect_installed "$case first" "$usual" 1.2.0
    mc="$usual/Veldoran/minecraft"
    mkdir -p "$mc/saves/Мой мир/region"
    printf 'level\x00\x01' >"$mc/saves/Мой мир/level.dat"
    head -c 4096 /dev/urandom >"$mc/saves/Мой мир/region/r.0.0.mca"
    echo 'fov:80' >"$mc/options.txt"
    uninstall_quietly "$usual"
    [[ "$(ls -A "$usual")" == Veldoran ]] || fail "$case: the root holds $(ls -A "$usual")"
  fi
  # The player's files; the log of ours grows.
  before="$(tree_snapshot "$usual" | grep -v 'updates')"
  downloads="$HOME/Загрузки"
  echo TAX >"$downloads/tax-return-2025.pdf"
  cp "$updater" "$downloads/Update"
  if [[ $how == quiet ]]; then
    (cd "$downloads" && exec ./Update --quiet) >"$work/$case-update.out" 2>&1 &
    program_pid=$!
    if find_window "Veldoran — обновление"; then
      click_bottom_row 130
      e2e_wait_end "$program_pid"
      expect_exit "$case Update" $? 0
    else
      fail "$case: no prompt"
    fi
    program_pid=""
  else
    (cd "$downloads" && ./Update --headless) >"$work/$case-update.out" 2>&1
    expect_exit "$case Update" $? 0
  fi
  expect_installed "$case" "$usual" 1.2.0
  # The player's files as they were, beside the launcher's.
  now="$(tree_snapshot "$usual")"
  while IFS= read -r line; do
    grep -qxF "$line" <<<"$now" || fail "$case: changed or gone: $line"
  done <<<"$before"
  [[ -e "$downloads/updates" ]] && fail "$case: the download folder got an updates folder"
done

# --- refused: a usual root holding the player's own "current.json" takes no build, and a run
# that refuses it writes nothing into it -----------------------------------------------------------
case=refused
e2e_new_downloads_home "$case"
mkdir -p "$usual"
printf '{"version": "9.9.9", "profile": "моё"}\n' >"$usual/current.json"
printf 'мой файл\n' >"$usual/notes.txt"
before="$(tree_snapshot "$usual")"
echo TAX >"$HOME/Загрузки/tax-return-2025.pdf"
cp "$updater" "$HOME/Загрузки/Update"
(cd "$HOME/Загрузки" && ./Update --headless) >"$work/$case-update.out" 2>&1
expect_exit "$case Update" $? 1
grep -qF "В папку $usual лаунчер не устанавливается: в ней уже есть чужой «current.json»." \
  "$work/$case-update.out" || fail "$case: Update said: $(cat "$work/$case-update.out")"
expect_same "$case Update" "$usual" "$before"

# --- linked: the usual root moved to another disk and linked back ------------------------------
case=linked
e2e_new_downloads_home "$case"
publish 1.2.0
disk="$work/$case-disk2/Veldoran"
mkdir -p "$disk" "$XDG_DATA_HOME"
cp "$updater" "$disk/Update"
(cd "$disk" && ./Update --headless) >"$work/$case-first.out" 2>&1
expect_exit "$case first Update" $? 0
expect_installed "$case first" "$disk" 1.2.0
ln -s "$disk" "$usual"
publish 1.3.0
# The job as the launcher writes it, naming the link.
cp "$updater" "$usual/Update"
printf '{\n  "apiBase": "https://veldoran.net",\n  "currentVersion": "1.2.0",\n  "installDir": "%s",\n  "sessionCookie": "",\n  "target": "launcher"\n}' \
  "$usual" >"$usual/updates/update-job.json"
"$usual/Update" "--update-job=$usual/updates/update-job.json" --wait-pid=0 \
  --api=https://veldoran.net --current=1.2.0 --quiet >"$work/$case-update.out" 2>&1
expect_exit "$case Update" $? 0
expect_installed "$case" "$disk" 1.3.0
[[ -L "$usual" && "$(readlink "$usual")" == "$disk" ]] || fail "$case: the link changed"
[[ -e "$usual/updates/update-job.json" ]] && fail "$case: the job stayed"

# --- legacy: a root an earlier build made, without a record -------------------------------------
case=legacy
e2e_new_downloads_home "$case"
publish 1.2.0
root="$HOME/Apps/Veldoran"
mkdir -p "$root/app-1.1.0" "$root/updates" "$root/app-2"
# A program of ours, as every build's program is: the stand-in carries our programs' mark.
cp "$standin" "$root/app-1.1.0/Veldoran"
ln -s app-1.1.0 "$root/app-current"
printf '{\n  "version": "1.1.0",\n  "updatedAt": "2025-06-01T00:00:00+00:00"\n}' >"$root/current.json"
echo 'Update 1.1.0 start' >"$root/updates/updater.log"
cp "$updater" "$root/Update"
cp "$uninstaller" "$root/Uninstall"
# The player's folder named like a build, beside ours.
echo 'мои заметки' >"$root/app-2/Veldoran"
printf '\xff\xd8JPEG' >"$root/app-2/photo.jpg"
players="$(tree_snapshot "$root/app-2")"
(cd "$root" && ./Update --headless) >"$work/$case-update.out" 2>&1
expect_exit "$case Update" $? 0
expect_installed "$case" "$root" 1.2.0
[[ -e "$root/app-1.1.0" ]] && fail "$case: the earlier build was not pruned"
expect_same "$case Update" "$root/app-2" "$players"
uninstall_quietly "$root"
[[ "$(ls -A "$root" 2>&1)" == app-2 ]] || fail "$case: the root holds $(ls -A "$root" 2>&1)"
expect_same "$case Uninstall" "$root/app-2" "$players"

exit "$failed"
