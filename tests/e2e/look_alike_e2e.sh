#!/usr/bin/env bash
# Folders of the player's holding a program of this machine named like ours, with the real
# `Uninstall --quiet` on scratch homes. Each folder is the player's own, without a record:
#   update-empty     a copy of /bin/true as `Update`, an empty "updates"
#   uninstall-pending  /bin/true as `Uninstall`, "updates/pending.json" holding {"my":1}
#   update-temporary /bin/true as `Update`, a file named like a temporary of ours
#   uninstall-log    /bin/true as `Uninstall`, "updates/updater.log" of another program that
#                    begins like ours
#   legacy           "current.json" {"version":"1.0"}, "app-1.0/Veldoran" a copy of /bin/true,
#                    the player's "app-1.0/source.txt"
# `Uninstall --quiet` aimed there (--target=<folder>/<program>) and started there (the folder its
# working folder, `Uninstall` elsewhere) refuses each by name, and the whole home stays as it was:
# every name, byte and mode.
#   ours             the same shapes with our programs' stand-in (it carries their mark) in place
#                    of /bin/true are taken whole, as what runs of ours leave; and a program named
#                    like the launcher (a copy of bash) that started the removal is not ended for
#                    its name: it carries no mark
#
#   look_alike_e2e.sh <Uninstall> <marked stand-in>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 280 "$0" "$@"
e2e_arguments uninstaller standin -- "$@"

e2e_work_folder
# shellcheck source=lib/scratch_home.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/scratch_home.sh"

# The home: every entry with its kind, mode, size and link target, then every file's SHA-256;
# the entry $1 (a name directly in the home), when given, left out.
home_snapshot() {
  local skip=()
  [[ -n "${1:-}" ]] && skip=(-path "./$1" -prune -o)
  (
    cd "$HOME" || exit 1
    find . -mindepth 1 "${skip[@]}" -printf '%P %y %m %s %l\n' | LC_ALL=C sort
    find . "${skip[@]}" -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum
  )
}

expect_home() {
  local now
  now="$(home_snapshot "${3:-}")"
  [[ "$now" == "$2" ]] || fail "$1: the home changed: $(diff <(echo "$2") <(echo "$now"))"
}

# Makes the folder $2 of the shape $1 with the program file $3 where a program of ours would be;
# prints the name of that program in the folder.
make_folder() {
  local shape="$1" folder="$2" program="$3"
  mkdir -p "$folder"
  case "$shape" in
    update-empty)
      cp "$program" "$folder/Update"
      mkdir "$folder/updates"
      echo Update
      ;;
    uninstall-pending)
      cp "$program" "$folder/Uninstall"
      mkdir "$folder/updates"
      printf '{"my":1}' >"$folder/updates/pending.json"
      echo Uninstall
      ;;
    update-temporary)
      cp "$program" "$folder/Update"
      echo '{' >"$folder/.current.json.999999.0123456789abcdef.tmp"
      echo Update
      ;;
    uninstall-log)
      cp "$program" "$folder/Uninstall"
      mkdir "$folder/updates"
      printf 'Update 2.0 start\nsynced 14 files\n' >"$folder/updates/updater.log"
      echo Uninstall
      ;;
    legacy)
      mkdir -p "$folder/app-1.0"
      printf '{"version":"1.0"}' >"$folder/current.json"
      cp "$program" "$folder/app-1.0/Veldoran"
      echo 'исходники' >"$folder/app-1.0/source.txt"
      echo Uninstall
      ;;
  esac
  chmod 755 "$folder"/Update "$folder"/Uninstall "$folder"/app-1.0/Veldoran 2>/dev/null
  return 0
}

shapes=(update-empty uninstall-pending update-temporary uninstall-log legacy)

# --- refused: the player's folders, by --target and by the working folder -------------------
for shape in "${shapes[@]}"; do
  for how in target folder; do
    case="$shape-$how"
    e2e_new_home "$case"
    folder="$HOME/tools"
    name="$(make_folder "$shape" "$folder" /bin/true)"
    mkdir -p "$HOME/bin"
    cp "$uninstaller" "$HOME/bin/Uninstall"
    before="$(home_snapshot)"
    if [[ $how == target ]]; then
      "$HOME/bin/Uninstall" --quiet "--target=$folder/$name" >"$work/$case.out" 2>&1
    else
      (cd "$folder" && exec "$HOME/bin/Uninstall" --quiet) >"$work/$case.out" 2>&1
    fi
    expect_exit "$case" $? 0
    grep -qF "Это не папка установки Veldoran, ничего не удалено:
$folder" "$work/$case.out" || fail "$case: Uninstall said: $(cat "$work/$case.out")"
    expect_home "$case" "$before"
  done
done

# --- ours: the same shapes with programs that carry our mark are ours to remove ----------------
for shape in "${shapes[@]}"; do
  case="ours-$shape"
  e2e_new_home "$case"
  folder="$HOME/tools"
  name="$(make_folder "$shape" "$folder" "$standin")"
  mkdir -p "$HOME/bin"
  cp "$uninstaller" "$HOME/bin/Uninstall"
  # Started by a program named like the launcher that is none of ours: a copy of bash.
  cp /bin/bash "$HOME/bin/Veldoran"
  before="$(home_snapshot tools)"
  rm -f "$work/$case.survived"
  "$HOME/bin/Veldoran" -c '"$1" --quiet "--target=$2"; echo "$?" >"$3"' _ \
    "$HOME/bin/Uninstall" "$folder/$name" "$work/$case.survived" >"$work/$case.out" 2>&1
  [[ "$(cat "$work/$case.survived" 2>/dev/null)" == 0 ]] ||
    fail "$case: the program named like the launcher that started Uninstall was ended" \
      "$(cat "$work/$case.out")"
  [[ -e "$folder" ]] && fail "$case: not removed: $(ls -A "$folder" | tr '\n' ' ')" \
    "$(cat "$work/$case.out")"
  expect_home "$case" "$before" tools
done

exit "$failed"
