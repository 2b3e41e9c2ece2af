#!/usr/bin/env bash
# The real `Update` and `Uninstall` where a player leaves them, each case on a scratch home,
# against the site fake offering a package:
#   downloads  `Update --headless` run in ~/Downloads beside the player's files installs into
#              the launcher's usual root and logs why; `Uninstall --quiet` run there removes
#              nothing; the install is then removed by its own `Uninstall`, the downloads stay
#   prompt     the same through the window: the prompt says where the build goes (screenshot
#              updater-passed-over.png), "Установить" installs there
#   reasons    the prompt's reason for passing the folder over: the player's own «Загрузки», the
#              home folder, a folder holding other files (one of them named)
#   promise    the same while the usual root holds a file of the player's, holds a «current.json»
#              of the player's, or is a file: the prompt names the folder the install then uses,
#              or no prompt is shown and the error says which folders were refused, why, and what
#              to do, with no later try offered (screenshots updater-promise-<how>-*.png)
#   pictures   a pending manifest naming ~/Pictures is refused before anything is written, with
#              and without the window; `Uninstall --target` aimed there leaves it alone
#   kept       "Удалить всё" on an install root that also holds the player's files removes the
#              launcher's entries only and names the rest, quietly and through the window
#              (screenshot uninstall-kept.png)
#
#   player_folders_e2e.sh <Update> <Uninstall> <site fake> <package maker> <screenshot folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 280 "$0" "$@"
e2e_arguments updater uninstaller site_fake maker outdir -- "$@"

e2e_work_folder site_pid program_pid
# shellcheck source=lib/scratch_home.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/scratch_home.sh"
e2e_private_accessibility_bus
command -v xdotool >/dev/null || fail "xdotool is missing (scripts/setup.sh installs it)"

"$maker" top 1.2.0 "$work/published.zip" >/dev/null || exit 1
package_sha="$("$maker" top 1.2.0 "$work/published.zip")"
e2e_require_site_fake "$site_fake" --launcher-version 1.2.0 --launcher-package "$work/published.zip"

# Every entry below $1: a folder as its path and "/", anything else with its size.
tree_of() { find "$1" \( -type d -printf '%P/\n' \) -o -printf '%P %s\n' | sort; }

# The lines given, sorted as `tree_of` sorts.
lines() { printf '%s\n' "$@" | sort; }

expect_tree() {
  local now
  now="$(tree_of "$2")"
  [[ "$now" == "$3" ]] || fail "$1: $2 changed: $(diff <(echo "$3") <(echo "$now"))"
}

# --- downloads: the issue's first reproduction -----------------------------------------------
case=downloads
e2e_new_home "$case"
mkdir -p ~/Downloads/photos
cd ~/Downloads || exit 1
echo TAX >tax-return-2025.pdf
echo P >photos/p1.jpg
cp "$updater" . && ./Update --headless
expect_exit "$case Update" $? 0
expect_tree "$case Update" ~/Downloads "$(lines / "Update $(stat -c %s "$updater")" photos/ \
  "photos/p1.jpg 2" "tax-return-2025.pdf 4")"
[[ "$(installed_version "$usual")" == 1.2.0 ]] || fail "$case: nothing installed in $usual"
grep -qx "install root $HOME/Downloads passed over: это ваша папка «Downloads»; installing into $usual" \
  "$usual/updates/updater.log" 2>/dev/null || fail "$case: the log does not say where: \
$(cat "$usual/updates/updater.log" 2>/dev/null)"
for _ in $(seq 1 50); do [[ -s ~/launched ]] && break; sleep 0.1; done
[[ "$(cat ~/launched 2>/dev/null)" == "$usual/app-1.2.0/Veldoran --veldoran-after-update" ]] ||
  fail "$case: launched $(cat ~/launched 2>/dev/null)"
before="$(tree_of ~/Downloads)"
cp "$uninstaller" . && ./Uninstall --quiet >"$work/$case-uninstall.out" 2>&1
expect_exit "$case Uninstall" $? 0
grep -q "Это не папка установки Veldoran, ничего не удалено:" "$work/$case-uninstall.out" ||
  fail "$case: Uninstall said: $(cat "$work/$case-uninstall.out")"
expect_tree "$case Uninstall" ~/Downloads \
  "$(lines "$before" "Uninstall $(stat -c %s "$uninstaller")")"
[[ "$(installed_version "$usual")" == 1.2.0 ]] || fail "$case: the real install went"
# The install's own uninstaller (the real one in place of the package's stand-in).
cp "$uninstaller" "$usual/Uninstall"
"$usual/Uninstall" --quiet >"$work/$case-own.out" 2>&1
expect_exit "$case own Uninstall" $? 0
[[ -e "$usual" ]] && fail "$case: the install root stayed: $(ls -A "$usual")"
[[ "$(cat ~/Downloads/tax-return-2025.pdf ~/Downloads/photos/p1.jpg 2>/dev/null)" == $'TAX\nP' ]] ||
  fail "$case: the downloads went"
cd "$work" || exit 1

# --- prompt: the window says where ------------------------------------------------------------
case=prompt
e2e_new_home "$case"
mkdir -p ~/Downloads/photos
echo TAX >~/Downloads/tax-return-2025.pdf
echo P >~/Downloads/photos/p1.jpg
cp "$updater" ~/Downloads/Update
before="$(tree_of ~/Downloads)"
(cd ~/Downloads && exec ./Update) &
program_pid=$!
if find_window "Veldoran — обновление"; then
  e2e_shot_painted updater-passed-over
  [[ "$(e2e_window_text "Veldoran — обновление")" == *"В папку $HOME/Downloads лаунчер не \
устанавливается: это ваша папка «Downloads». Он будет установлен в папку:
$usual"* ]] || fail "$case: the prompt says: $(e2e_window_text "Veldoran — обновление")"
  click_bottom_row 130
  e2e_wait_end "$program_pid"
  expect_exit "$case" $? 0
else
  fail "$case: no prompt"
fi
program_pid=""
expect_tree "$case" ~/Downloads "$before"
[[ "$(installed_version "$usual")" == 1.2.0 ]] || fail "$case: nothing installed in $usual"

# --- reasons: the prompt gives the true reason why the folder `Update` was started in is passed
# over (screenshots updater-reason-<where>.png); "Позже" installs nothing ------------------------
for where in localised home plain; do
  case="reason-$where"
  if [[ $where == localised ]]; then
    e2e_new_downloads_home "$case"
    folder="$HOME/Загрузки" reason="это ваша папка «Загрузки»"
  elif [[ $where == home ]]; then
    e2e_new_home "$case"
    folder="$HOME" reason="это домашняя папка"
  else
    e2e_new_home "$case"
    folder="$HOME/stuff" reason="в ней есть другие файлы, например «tax-return-2025.pdf»"
  fi
  mkdir -p "$folder"
  echo TAX >"$folder/tax-return-2025.pdf"
  cp "$updater" "$folder/Update"
  (cd "$folder" && exec ./Update) &
  program_pid=$!
  if find_window "Veldoran — обновление"; then
    e2e_shot_painted "updater-reason-$where"
    text="$(e2e_window_text "Veldoran — обновление")"
    [[ "$text" == *"В папку $folder лаунчер не устанавливается: $reason. Он будет установлен в папку:
$usual"* ]] || fail "$case: the prompt says: $text"
    click_bottom_row 350
    e2e_wait_end "$program_pid"
    expect_exit "$case" $? 0
  else
    fail "$case: no prompt"
  fi
  program_pid=""
  [[ -e "$usual" ]] && fail "$case: \"Позже\" left $usual"
done

# --- promise: the folder the prompt names is the one the install uses ---------------------------
# Waits (up to 20 s) for the prompt or the error window, whichever comes first: prints which.
first_window() {
  for _ in $(seq 1 100); do
    xdotool search --onlyvisible --name "^Veldoran — обновление\$" >/dev/null 2>&1 &&
      echo prompt && return 0
    xdotool search --onlyvisible --name "^Veldoran — ошибка\$" >/dev/null 2>&1 &&
      echo error && return 0
    sleep 0.2
  done
  echo none
}
# `Update` started in ~/Downloads among the player's files, with the usual root made unfit by
# $1: whatever it decides, it decides once. Either the prompt names a folder and "Установить"
# installs there, or no prompt is shown and the error says why, with nothing written.
for how in taken foreign file; do
  case="promise-$how"
  e2e_new_home "$case"
  mkdir -p ~/Downloads
  echo TAX >~/Downloads/tax-return-2025.pdf
  cp "$updater" ~/Downloads/Update
  if [[ $how == taken ]]; then
    # The player's own file where the launcher would go.
    mkdir -p "$usual"
    echo mine >"$usual/notes.txt"
  elif [[ $how == foreign ]]; then
    # A "current.json" of another program's where the launcher keeps its own.
    mkdir -p "$usual"
    printf '{"version": "9.9.9", "profile": "моё"}\n' >"$usual/current.json"
  else
    mkdir -p "$(dirname "$usual")"
    echo mine >"$usual"
  fi
  before_downloads="$(tree_of ~/Downloads)"
  # Besides the updater's log, which every run writes where it would install.
  usual_now() { (tree_of "$usual" 2>/dev/null | grep -v '^updates/'; cat "$usual" 2>/dev/null); }
  before_usual="$(usual_now)"
  (cd ~/Downloads && VELDORAN_ERROR_BOX='' exec ./Update) >"$work/$case.out" 2>&1 &
  program_pid=$!
  shown="$(first_window)"
  if [[ $shown == prompt ]]; then
    [[ $how != taken ]] && fail "$case: a prompt, though no folder can take the build"
    text="$(e2e_window_text "Veldoran — обновление")"
    promised="$(sed -n '/будет установлен в папку:$/{n;p;q}' <<<"$text")"
    [[ -n "$promised" ]] || promised="$HOME/Downloads"
    find_window "Veldoran — обновление" && e2e_shot_painted "updater-$case-prompt"
    click_bottom_row 130
    shown="$(first_window)"
    if [[ $shown == error ]]; then
      fail "$case: the prompt named $promised, then the install said: \
$(e2e_window_text "Veldoran — ошибка" | tail -n +2)"
      find_window "Veldoran — ошибка" && e2e_shot_painted "updater-$case-broken-promise" &&
        xdotool mousemove $((left + 472)) $((top + 28)) click 1
    fi
    e2e_wait_end "$program_pid"
    expect_exit "$case" $? 0
    [[ "$(installed_version "$promised")" == 1.2.0 ]] ||
      fail "$case: nothing installed in $promised"
  elif [[ $shown == error ]]; then
    text="$(e2e_window_text "Veldoran — ошибка")"
    # The true reason for each folder (the usual root is a file, or holds the other program's
    # file; the download folder is the player's own) and what to do: nothing was checked, so no
    # later try is offered.
    reason="это файл, а не папка"
    [[ $how == foreign ]] && reason="в ней уже есть чужой «current.json»"
    [[ "$text" == "Лаунчер некуда установить
В папку $usual лаунчер не устанавливается: $reason.

В папку $HOME/Downloads лаунчер тоже не устанавливается: это ваша папка «Downloads».

Перенесите мешающие файлы в другое место или скопируйте Update в новую пустую папку и запустите его оттуда." ]] ||
      fail "$case: the error says: $text"
    find_window "Veldoran — ошибка" && e2e_shot_painted "updater-$case-error"
    xdotool mousemove $((left + 472)) $((top + 28)) click 1
    e2e_wait_end "$program_pid"
    expect_exit "$case" $? 1
    expect_tree "$case" ~/Downloads "$before_downloads"
    [[ "$(usual_now)" == "$before_usual" ]] ||
      fail "$case: $usual changed"
  else
    fail "$case: neither a prompt nor an error: $(cat "$work/$case.out")"
    kill "$program_pid" 2>/dev/null
    wait "$program_pid" 2>/dev/null
  fi
  program_pid=""
done

# --- pictures: the issue's second reproduction ------------------------------------------------
case=pictures
e2e_new_home "$case"
mkdir -p ~/Pictures/app-2024-photos ~/incoming ~/bin
echo cat >~/Pictures/cat.png
echo beach >~/Pictures/app-2024-photos/beach.jpg
cp "$work/published.zip" ~/incoming/Veldoran-1.2.0.zip
printf '{"version":"1.2.0","sha256":"%s","source":"%s","installDir":"%s"}' "$package_sha" \
  "$HOME/incoming/Veldoran-1.2.0.zip" "$HOME/Pictures" >~/incoming/pending.json
cp "$updater" ~/bin/Update
before="$(tree_of ~/Pictures)"
for how in --quiet --headless window; do
  args=("--apply-pending=$HOME/incoming/pending.json")
  [[ $how != window ]] && args+=("$how")
  (cd ~/bin && exec ./Update "${args[@]}") >"$work/$case-$how.out" 2>&1
  expect_exit "$case $how" $? 1
  expect_tree "$case $how" ~/Pictures "$before"
  # Update's own root is its working folder, which holds nothing but ours.
  grep -qx "apply-pending FAIL: папка установки не распознана: $HOME/Pictures" \
    ~/bin/updates/updater.log 2>/dev/null || fail "$case $how: log: \
$(cat ~/bin/updates/updater.log 2>/dev/null)"
  rm -f ~/bin/updates/updater.log
done
[[ -f ~/incoming/pending.json ]] || fail "$case: the manifest went"
cp "$uninstaller" ~/bin/Uninstall
~/bin/Uninstall --quiet "--target=$HOME/Pictures/Uninstall" >"$work/$case-uninstall.out" 2>&1
expect_exit "$case Uninstall" $? 0
expect_tree "$case Uninstall" ~/Pictures "$before"

# --- kept: "Удалить всё" on a root that holds the player's files ------------------------------
for how in quiet window; do
  case="kept-$how"
  e2e_new_home "$case"
  root="$HOME/Games/Veldoran"
  mkdir -p "$root"
  cp "$updater" "$root/Update"
  (cd "$root" && ./Update --headless)
  expect_exit "$case install" $? 0
  [[ "$(installed_version "$root")" == 1.2.0 ]] || fail "$case: not installed in $root"
  mkdir -p "$root/photos"
  echo TAX >"$root/tax-return-2025.pdf"
  echo P >"$root/photos/p1.jpg"
  cp "$uninstaller" "$root/Uninstall"
  if [[ $how == quiet ]]; then
    "$root/Uninstall" --quiet >"$work/$case.out" 2>&1
    expect_exit "$case" $? 0
  else
    "$root/Uninstall" >"$work/$case.out" 2>&1 &
    program_pid=$!
    if find_window "Veldoran — удаление"; then
      # "Удалить всё", the middle of the three.
      xdotool mousemove $((left + 242)) $((top + 320)) click 1
      if find_window Veldoran; then
        e2e_shot_painted uninstall-kept
        click_bottom_row 242
      else
        fail "$case: no result window"
      fi
    else
      fail "$case: no choice window"
    fi
    e2e_wait_end "$program_pid"
    expect_exit "$case" $? 0
    program_pid=""
  fi
  expect_tree "$case" "$root" "$(lines / photos/ "photos/p1.jpg 2" "tax-return-2025.pdf 4")"
  [[ -e "$XDG_DATA_HOME/applications/Veldoran.desktop" ]] && fail "$case: the menu entry stayed"
done

exit "$failed"
