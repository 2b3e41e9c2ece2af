# A player on a scratch home, for the real `Update` and `Uninstall`, and their windows found and
# clicked as a player would. Source after lib.sh; `$work` must be set.
#
#   e2e_new_home <name>          a fresh home $work/<name>; $usual is the launcher's usual root
#   e2e_new_downloads_home <name>  the same, whose download folder is the localised "Загрузки"
#                                named in user-dirs.dirs
#   tree_snapshot <folder>       every entry below <folder> with its kind, size and link target,
#                                then every file's SHA-256
#   expect_exit <what> <code> <expected>
#   installed_version <root>     the build current.json names in <root>
#   find_window <title>          the window titled exactly so, once shown: sets $wid, $left,
#                                $top, $height
#   await_window <title> <seconds>  the same, waiting up to <seconds> for it to show (a window
#                                that comes after a long step); false without one
#   click_bottom_row <x>         clicks <x> pixels from the left of that window's button row
#   launcher_only_through_window <case>  answers "Только лаунчер" in the choice window of the
#                                `Uninstall` just started, then closes its result window
#   record_names <root>          the names the root's record holds ("none" without one), sorted
#   root_entries <root>          the root's entries but the record, sorted
#   publish <version> [<program>…] [-- <argument>…]  (re)starts the site fake ($site_fake, its id
#                                in $site_pid) offering build <version>, a package ($maker) of the
#                                stand-ins or of those program files; the arguments after "--" go
#                                to the site fake
#   offer <version> <package> [<site fake argument>…]  the same for a package file made already
#   restart_site [<site fake argument>…]  (re)starts the site fake ($site_fake) with those
#                                arguments only
#   installed_root <root>        <root> holding build 1.0.0 behind app-current and the `Update`
#                                under test ($updater), recorded as an install of ours
#   remove_everything <root>     "Удалить всё" without a window by the real uninstaller
#                                ($uninstaller) put in <root> (a package brings a stand-in),
#                                bounded; output in $work/$case-uninstall.out
#   expect_home_unchanged <snapshot>  the case ($case) fails when the home's tree_snapshot differs

e2e_new_home() {
  export HOME="$work/$1"
  export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config"
  export APPDATA="$HOME/.config" TMPDIR="$HOME/tmp"
  unset LOCALAPPDATA ProgramData USERPROFILE WAYLAND_DISPLAY
  export GDK_BACKEND=x11 NO_COLOR=1 VELDORAN_ERROR_BOX=stderr
  export VELDORAN_LAUNCH_RECORD="$HOME/launched"
  mkdir -p "$HOME" "$TMPDIR" "$XDG_CONFIG_HOME"
  usual="$XDG_DATA_HOME/Veldoran"
}

e2e_new_downloads_home() {
  e2e_new_home "$1"
  mkdir -p "$HOME/Загрузки"
  cat >"$XDG_CONFIG_HOME/user-dirs.dirs" <<'DIRS'
# This file is written by xdg-user-dirs-update
XDG_DESKTOP_DIR="$HOME/Рабочий стол"
XDG_DOWNLOAD_DIR="$HOME/Загрузки"
XDG_DOCUMENTS_DIR="$HOME/Документы"
XDG_PICTURES_DIR="$HOME/Изображения"
DIRS
}

# A folder's size is left out: it tells how many entries the folder once held, not what it holds.
tree_snapshot() {
  (
    cd "$1" || exit 1
    find . -mindepth 1 \( -type d -printf '%P d\n' \) -o -printf '%P %y %s %l\n' | LC_ALL=C sort
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum
  )
}

expect_exit() { [[ "$2" == "$3" ]] || fail "$1: exit code $2, expected $3"; }

installed_version() {
  node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).version)' \
    "$1/current.json" 2>/dev/null
}

find_window() {
  wid="$(timeout 20 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -1)"
  [[ -n "$wid" ]] || return 1
  # Its first frame.
  sleep 0.6
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  left=$X top=$Y height=$HEIGHT
}

await_window() {
  for _ in $(seq 1 "$2"); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 && break
    sleep 1
  done
  find_window "$1"
}

click_bottom_row() { xdotool mousemove $((left + $1)) $((top + height - 48)) click 1; }

launcher_only_through_window() {
  if find_window "Veldoran — удаление"; then
    # "Только лаунчер", the first of the three.
    xdotool mousemove $((left + 242)) $((top + 268)) click 1
    if find_window Veldoran; then click_bottom_row 242; else fail "$1: no result window"; fi
  else
    fail "$1: no choice window"
  fi
}

record_names() {
  [[ -f "$1/.veldoran-install.json" ]] || { echo none; return; }
  node -e 'for (const n of JSON.parse(require("fs").readFileSync(process.argv[1])).entries)
    console.log(n)' "$1/.veldoran-install.json" | LC_ALL=C sort
}

root_entries() { (cd "$1" && find . -mindepth 1 -maxdepth 1 ! -name .veldoran-install.json \
  -printf '%P\n' | LC_ALL=C sort); }

publish() {
  local version="$1" programs=()
  shift
  while (($#)) && [[ "$1" != -- ]]; do
    programs+=("$1")
    shift
  done
  [[ "${1:-}" == -- ]] && shift
  "$maker" top "$version" "$work/published-$version.zip" "${programs[@]}" >/dev/null || exit 1
  offer "$version" "$work/published-$version.zip" "$@"
}

offer() {
  local version="$1" package="$2"
  shift 2
  restart_site --launcher-version "$version" --launcher-package "$package" "$@"
}

restart_site() {
  if [[ -n "$site_pid" ]]; then
    kill "$site_pid" 2>/dev/null
    wait "$site_pid" 2>/dev/null
    site_pid=""
  fi
  rm -f "$work/site"
  # Its certificates in the work folder, not in the player's home.
  TMPDIR="$work" e2e_require_site_fake "$site_fake" "$@"
}

installed_root() {
  mkdir -p "$1/app-1.0.0" "$1/updates"
  printf '#!/bin/sh\n' >"$1/app-1.0.0/Veldoran"
  chmod +x "$1/app-1.0.0/Veldoran"
  ln -s app-1.0.0 "$1/app-current"
  echo '{"version": "1.0.0"}' >"$1/current.json"
  cp "$updater" "$1/Update"
  # Its record, as an install of ours writes it (the stand-in script proves nothing by itself).
  printf '{"entries": ["Update", "app-1.0.0", "app-current", "current.json", "updates"]}' \
    >"$1/.veldoran-install.json"
}

remove_everything() {
  cp "$uninstaller" "$1/Uninstall"
  timeout 60 "$1/Uninstall" --quiet >>"$work/$case-uninstall.out" 2>&1
  expect_exit "$case Uninstall of $1" $? 0
}

expect_home_unchanged() {
  local now
  now="$(tree_snapshot "$HOME")"
  [[ "$now" == "$1" ]] || fail "$case: the home changed: $(diff <(echo "$1") <(echo "$now"))"
}
