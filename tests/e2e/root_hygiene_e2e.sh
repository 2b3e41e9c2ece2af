#!/usr/bin/env bash
# The install root's own hygiene, with the real `Update` and `Uninstall` on scratch homes:
#   record   after each run the record names exactly the entries that are there: a fresh install
#            from the download folder, an update by the root's own `Update`, an update job,
#            "Только лаунчер" once its script has removed the programs
#   nothing  a run that installs nothing ("Позже" or "×" on the first-run prompt, a site that
#            cannot be reached, a refused run) leaves the home as it was
#   killed   `Update` killed at each rename and symlink of a new-root install and of an update
#            job (strace's fault injection): the update job then installs into that same root,
#            and "Удалить всё" leaves the home as it was
#   current  `Update` killed at each rename of a new-root install, then run again against the
#            same build: a run that finds the build current completes what the kill left (the
#            programs, the menu entry, the record), one that does not installs it; either way
#            the root ends whole, and "Удалить всё" leaves the home as it was
#   race     an update job and "Удалить всё" on one root, started 0–30 ms apart, 20 times: the
#            root ends installed whole or gone, and both programs take it afterwards
#   links    "updates" replaced by a link to the player's documents and "app-current" by a folder
#            of theirs: the update job and `Uninstall` write nothing through the link and empty
#            nothing of the player's
#   window   `Uninstall`'s choice window open holds nothing: the root's `Update` (the menu entry,
#            the site out of reach) starts the launcher as fast as without the window and logs
#            its lines; its lines keep coming while "Удалить всё" runs, and the root goes whole
#   refused  a home whose file system refuses folders an exclusive lock (NFS, by a preloaded
#            shim): a fresh install, an update job and "Удалить всё" still work, the registry
#            store too, and the log says the root lock was refused
#
#   root_hygiene_e2e.sh <Update> <Uninstall> <site fake> <package maker> <flock-refusing shim>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 1200 "$0" "$@"
e2e_arguments updater uninstaller site_fake maker refusing_shim -- "$@"

e2e_work_folder old_site_pid new_site_pid program_pid lines_pid
# shellcheck source=lib/scratch_home.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/scratch_home.sh"
command -v xdotool >/dev/null || fail "xdotool is missing (scripts/setup.sh installs it)"
command -v strace >/dev/null || fail "strace is missing (scripts/setup.sh installs it)"

# Two sites at once: "old" offers build 1.2.0, "new" offers 1.3.0; `site old|new` points the
# programs started afterwards at one of them.
for which in old:1.2.0 new:1.3.0; do
  name="${which%%:*}" version="${which#*:}"
  "$maker" top "$version" "$work/published-$version.zip" >/dev/null || exit 1
  "$site_fake" --launcher-version "$version" --launcher-package "$work/published-$version.zip" \
    >"$work/site-$name" 2>"$work/site-$name-err" &
  printf -v "${name}_site_pid" '%s' $!
  ready="$(e2e_ready_line "site-$name" 100)" || { echo "FAIL: the site fake did not start"; exit 1; }
  read -r ca connect_to < <(node -e '
    const r = JSON.parse(process.argv[1]);
    console.log(r.ca + " " + (Array.isArray(r.connectTo) ? r.connectTo.join(";") : r.connectTo));' \
    "$ready")
  printf -v "${name}_connect_to" '%s' "$connect_to"
  printf -v "${name}_ca" '%s' "$ca"
done
export VELDORAN_NO_SECRET_SERVICE=1
site() {
  local connect="${1}_connect_to" ca="${1}_ca"
  export VELDORAN_CONNECT_TO="${!connect}" VELDORAN_EXTRA_CA="${!ca}"
}

# The record of root $2 names exactly what is in it.
expect_record_whole() {
  local names entries
  names="$(record_names "$2")"
  entries="$(root_entries "$2")"
  [[ "$names" == "$entries" ]] ||
    fail "$1: the record names $(echo $names), the root holds $(echo $entries)"
}

expect_installed() {
  [[ "$(installed_version "$2")" == "$3" && -x "$2/app-$3/Veldoran" ]] ||
    fail "$1: $2 does not hold build $3: $(ls -A "$2" 2>&1 | tr '\n' ' ')"
}

# The whole home, but the launch record of the package's stand-in launcher (test machinery).
home_snapshot() { tree_snapshot "$HOME" | grep -vE '^launched |  \./launched$'; }

expect_home() {
  local now
  now="$(home_snapshot)"
  [[ "$now" == "$2" ]] || fail "$1: the home changed: $(diff <(echo "$2") <(echo "$now"))"
}

# The update job the launcher writes for root $1, in $2, from build $3.
write_job() {
  mkdir -p "$(dirname "$2")"
  printf '{\n  "apiBase": "https://veldoran.net",\n  "currentVersion": "%s",\n  "installDir": "%s",\n  "sessionCookie": "",\n  "target": "launcher"\n}' \
    "$3" "$1" >"$2"
}

# Runs the update job $2 with root $1's `Update`, quietly unless $3 is "shown" (a progress
# window, and errors on standard error).
run_job() {
  local quiet=--quiet
  [[ "${3:-}" == shown ]] && quiet=
  "$1/Update" "--update-job=$2" --wait-pid=0 --api=https://veldoran.net --current=1.2.0 $quiet
}

# The real programs in root $1, where an install leaves the package's own stand-ins.
real_programs() {
  cp "$updater" "$1/Update"
  cp "$uninstaller" "$1/Uninstall"
}

# A new root $root, $HOME/Games/Veldoran (the player made "Games"), holding only `Update`, as a
# player who chose a folder for it leaves it; $home_before is the home before the root was made.
new_root() {
  e2e_new_home "$1"
  mkdir -p "$HOME/Games"
  home_before="$(home_snapshot)"
  root="$HOME/Games/Veldoran"
  mkdir -p "$root"
  cp "$updater" "$root/Update"
}

# The same with build 1.2.0 installed by its own `Update`, the real programs in it.
installed_root() {
  new_root "$1"
  site old
  (cd "$root" && ./Update --headless) >"$work/$case.out" 2>&1 || fail "$case: no first install"
  real_programs "$root"
}

# --- record: what the record names is what is there ---------------------------------------------
case=record
e2e_new_downloads_home "$case"
cp "$updater" ~/Загрузки/Update
site old
(cd ~/Загрузки && ./Update --headless) >"$work/$case-1.out" 2>&1
expect_exit "$case first" $? 0
expect_installed "$case first" "$usual" 1.2.0
expect_record_whole "$case first install" "$usual"
site new
real_programs "$usual"
"$usual/Update" --headless >"$work/$case-2.out" 2>&1
expect_exit "$case update" $? 0
expect_installed "$case update" "$usual" 1.3.0
expect_record_whole "$case update" "$usual"
write_job "$usual" "$usual/updates/update-job.json" 1.2.0
real_programs "$usual"
run_job "$usual" "$usual/updates/update-job.json" >"$work/$case-3.out" 2>&1
expect_exit "$case job" $? 0
expect_record_whole "$case job" "$usual"
# "Только лаунчер" through the window; its script removes the programs once it has ended.
real_programs "$usual"
"$usual/Uninstall" >"$work/$case-uninstall.out" 2>&1 &
program_pid=$!
launcher_only_through_window "$case"
e2e_wait_end "$program_pid"
program_pid=""
for _ in $(seq 1 100); do [[ -e "$usual/Update" || -e "$usual/Uninstall" ]] || break; sleep 0.1; done
[[ "$(root_entries "$usual")" == updates ]] ||
  fail "$case: after launcher-only the root holds $(root_entries "$usual")"
expect_record_whole "$case launcher-only" "$usual"

# --- nothing: a run that installs nothing leaves nothing ------------------------------------------
site old
for how in later close offline refused; do
  case="nothing-$how"
  e2e_new_downloads_home "$case"
  cp "$updater" ~/Загрузки/Update
  if [[ $how == refused ]]; then
    # The usual root is a file of the player's: no folder may take the build.
    mkdir -p "$(dirname "$usual")"
    echo mine >"$usual"
  fi
  before="$(home_snapshot)"
  if [[ $how == offline ]]; then
    (cd ~/Загрузки && VELDORAN_CONNECT_TO="veldoran.net:443:127.0.0.1:9" ./Update --headless) \
      >"$work/$case.out" 2>&1
    expect_exit "$case" $? 1
  elif [[ $how == refused ]]; then
    (cd ~/Загрузки && ./Update --headless) >"$work/$case.out" 2>&1
    expect_exit "$case" $? 1
  else
    (cd ~/Загрузки && exec ./Update) >"$work/$case.out" 2>&1 &
    program_pid=$!
    if find_window "Veldoran — обновление"; then
      if [[ $how == later ]]; then
        click_bottom_row 350
      else
        xdotool mousemove $((left + 472)) $((top + 28)) click 1
      fi
    else
      fail "$case: no prompt"
    fi
    e2e_wait_end "$program_pid"
    expect_exit "$case" $? 0
    program_pid=""
  fi
  expect_home "$case" "$before"
done

# --- killed: a kill at any rename or symlink leaves a root the next run takes back -------------
# Runs `Update` (its arguments after $2) under strace, killed at the $2-th call of syscall $1.
# Exit code 137 when it was killed; otherwise the run's own (the calls ran out).
killed_at() {
  local syscall="$1" n="$2"
  shift 2
  strace -f -qq -o /dev/null -e trace="$syscall" -e inject="$syscall:signal=KILL:when=$n" "$@" \
    >>"$work/$case.out" 2>&1
}

# Afterwards: the update job the launcher wrote runs again, against the site offering 1.3.0, and
# installs into root $root (the one the kill left); then its "Удалить всё" leaves the home as it
# was before the first run ($home_before).
takes_it_back() {
  site new
  mkdir -p "$root/updates"
  write_job "$root" "$root/updates/update-job.json" 1.2.0
  # The real `Update` (an install leaves the package's stand-in there).
  cp "$updater" "$root/Update"
  run_job "$root" "$root/updates/update-job.json" >>"$work/$case.out" 2>&1
  expect_exit "$case again" $? 0
  expect_installed "$case again" "$root" 1.3.0
  expect_record_whole "$case again" "$root"
  [[ -e "$usual" ]] && fail "$case: the usual root was made: $(ls -A "$usual")"
  real_programs "$root"
  "$root/Uninstall" --quiet >>"$work/$case.out" 2>&1
  expect_exit "$case Uninstall" $? 0
  expect_home "$case after Uninstall" "$home_before"
}

# The install into the new root, killed at the $2-th call of syscall $1.
install_killed_at() {
  site old
  killed_at "$1" "$2" "$root/Update" --headless "--target=$root/Update"
}
# The update job of an installed root, killed at the $2-th call of syscall $1.
job_killed_at() {
  write_job "$root" "$root/updates/update-job.json" 1.2.0
  site new
  killed_at "$1" "$2" "$root/Update" "--update-job=$root/updates/update-job.json" \
    --wait-pid=0 --api=https://veldoran.net --current=1.2.0 --quiet
}

# Afterwards: `Update` runs again against the site still offering 1.2.0, the build the killed
# install was putting in. Where the kill came after "current.json" it finds that build current and
# completes the install; before, it installs the build again. Either way the root ends whole: the
# build, `Update` and `Uninstall` beside it, the menu entry, a record naming exactly what is there.
# Then its "Удалить всё" leaves the home as it was before the first run ($home_before).
completes_it() {
  local current
  current="$(installed_version "$root")"
  site old
  # The real `Update`, started again as the install was (an install may have left the package's
  # stand-in there).
  cp "$updater" "$root/Update"
  "$root/Update" --headless "--target=$root/Update" >>"$work/$case.out" 2>&1
  expect_exit "$case again" $? 0
  expect_installed "$case again" "$root" 1.2.0
  [[ -f "$root/Update" && -x "$root/Uninstall" && -f "$root/Uninstall" ]] ||
    fail "$case: the programs are not beside the build: $(root_entries "$root" | tr '\n' ' ')"
  [[ -f "$XDG_DATA_HOME/applications/Veldoran.desktop" ]] || fail "$case: no menu entry"
  expect_record_whole "$case again" "$root"
  if [[ "$current" == 1.2.0 ]]; then
    grep -qx "up to date (remote v1.2.0)" "$root/updates/updater.log" ||
      fail "$case: the second run did not find the build current: $(tail -3 "$root/updates/updater.log")"
    # Whole now: the next start changes nothing in the root but its log.
    local whole
    whole="$(tree_snapshot "$root" | grep -v updater.log)"
    "$root/Update" --headless "--target=$root/Update" >>"$work/$case.out" 2>&1
    expect_exit "$case third" $? 0
    [[ "$(tree_snapshot "$root" | grep -v updater.log)" == "$whole" ]] ||
      fail "$case: a start on the whole install changed the root"
  fi
  real_programs "$root"
  "$root/Uninstall" --quiet >>"$work/$case.out" 2>&1
  expect_exit "$case Uninstall" $? 0
  expect_home "$case after Uninstall" "$home_before"
}

# For each call N of the syscalls `$4` (rename and symlink by default) that the run `$3` makes in
# the root `$2` prepares: the run killed at its N-th call, then `$5` (by default the root taken
# back); until the run makes fewer calls than N.
kill_at_each_call() {
  local what="$1" prepare="$2" run="$3" syscalls="${4:-rename symlink}" after="${5:-takes_it_back}"
  local syscall n code
  for syscall in $syscalls; do
    for n in $(seq 1 40); do
      case="$what-$syscall-$n"
      "$prepare" "$case"
      "$run" "$syscall" "$n"
      code=$?
      if [[ $code != 137 ]]; then
        expect_exit "$case (not killed)" "$code" 0
        break
      fi
      "$after"
    done
    ((n > 1)) || fail "$what-$syscall: the run never called $syscall"
  done
}

kill_at_each_call killed-install new_root install_killed_at
kill_at_each_call killed-job installed_root job_killed_at
kill_at_each_call current-install new_root install_killed_at rename completes_it

# --- race: an update job and "Удалить всё" at once never interleave ---------------------------
for i in $(seq 1 20); do
  case="race-$i"
  installed_root "$case"
  write_job "$root" "$root/updates/update-job.json" 1.2.0
  site new
  run_job "$root" "$root/updates/update-job.json" >>"$work/$case.out" 2>&1 &
  job_pid=$!
  sleep "0.0$((RANDOM % 4))"
  "$root/Uninstall" --quiet >>"$work/$case.out" 2>&1
  wait "$job_pid"
  # Either removed whole (the job waited for the removal, or the removal for the job), or
  # installed whole (the removal found the root busy for longer than it waits).
  if [[ -e "$root" ]]; then
    expect_installed "$case" "$root" 1.3.0
    expect_record_whole "$case" "$root"
  else
    expect_home "$case" "$home_before"
  fi
  takes_it_back
done

# --- links: a recorded name that is no longer ours is never written through or emptied --------
# The update job $2 (against the site offering 1.3.0) stops before it changes anything, its error
# box naming the player's entry $1 of $root.
job_refused_for() {
  site new
  run_job "$root" "$2" shown >>"$work/$case.out" 2>&1
  expect_exit "$case job" $? 1
  grep -qF "В папке установки уже есть чужой «$1»: $root/$1" "$work/$case.out" ||
    fail "$case: the job said: $(cat "$work/$case.out")"
}

case=links-updates
installed_root "$case"
mkdir -p ~/Documents
echo 'Update router 2.1 start' >~/Documents/updater.log
echo 'мой архив' >~/Documents/Veldoran-1.3.0.zip
rm -rf "$root/updates"
ln -s ~/Documents "$root/updates"
documents="$(tree_snapshot ~/Documents)"
write_job "$root" "$work/$case-job.json" 1.2.0
job_refused_for updates "$work/$case-job.json"
expect_installed "$case job" "$root" 1.2.0
"$root/Uninstall" --quiet >>"$work/$case.out" 2>&1
expect_exit "$case Uninstall" $? 0
now="$(tree_snapshot ~/Documents)"
[[ "$now" == "$documents" ]] ||
  fail "$case: the documents changed: $(diff <(echo "$documents") <(echo "$now"))"
[[ "$(root_entries "$root")" == updates && -L "$root/updates" ]] ||
  fail "$case: after Uninstall the root holds $(root_entries "$root")"
[[ -e "$root/.veldoran-install.json" ]] && fail "$case: a record stayed"

case=links-app-current
installed_root "$case"
rm "$root/app-current"
mkdir "$root/app-current"
echo 'альбом' >"$root/app-current/album.txt"
write_job "$root" "$root/updates/update-job.json" 1.2.0
job_refused_for app-current "$root/updates/update-job.json"
"$root/Uninstall" --quiet >>"$work/$case.out" 2>&1
[[ "$(cat "$root/app-current/album.txt" 2>&1)" == альбом ]] || fail "$case: the album went"
[[ "$(root_entries "$root")" == app-current ]] ||
  fail "$case: after Uninstall the root holds $(root_entries "$root")"

# --- window: a question holds nothing -----------------------------------------------------------
case=window
installed_root "$case"
log="$root/updates/updater.log"
# The root's `Update` as the menu entry starts it, the site out of reach: it starts the installed
# launcher. Prints how long it took, in milliseconds.
menu_entry() {
  local started
  started="$(date +%s%N)"
  VELDORAN_CONNECT_TO="veldoran.net:443:127.0.0.1:9" "$root/Update" "$@" >>"$work/$case.out" 2>&1
  echo $((($(date +%s%N) - started) / 1000000))
}
# The launcher has been started with no arguments $1 times, by the launch record (within 5 s).
launched_times() {
  local n
  for _ in $(seq 1 50); do
    n="$(grep -c "^$root/app-[^/]*/Veldoran \$" "$HOME/launched" 2>/dev/null)"
    [[ "$n" == "$1" ]] && return 0
    sleep 0.1
  done
  fail "$case: the launcher was not started: $(cat "$HOME/launched")"
}
without_window="$(menu_entry)"
launched_times 1
"$root/Uninstall" >>"$work/$case.out" 2>&1 &
program_pid=$!
if find_window "Veldoran — удаление"; then
  with_window="$(menu_entry)"
  ((with_window < 2 * without_window + 3000)) ||
    fail "$case: Update took $with_window ms with the choice window open, $without_window ms without"
  launched_times 2
  [[ "$(grep -c '^check FAIL (launch existing): ' "$log")" == 2 ]] ||
    fail "$case: the log holds: $(cat "$log")"
  # Lines keep coming from the root's `Update` while the removal runs, until it has gone.
  (while kill -0 "$program_pid" 2>/dev/null; do
    [[ -x "$root/Update" ]] && menu_entry --headless >/dev/null
    sleep 0.05
  done) &
  lines_pid=$!
  xdotool mousemove $((left + 242)) $((top + 320)) click 1
  if find_window Veldoran; then click_bottom_row 242; else fail "$case: no result window"; fi
else
  fail "$case: no choice window"
fi
e2e_wait_end "$program_pid"
expect_exit "$case Uninstall" $? 0
program_pid=""
wait "$lines_pid"
lines_pid=""
expect_home "$case" "$home_before"

# --- refused: a file system that refuses folders an exclusive lock ------------------------------
case=refused
new_root "$case"
refusing() { LD_PRELOAD="$refusing_shim" "$@"; }
registry="$XDG_CONFIG_HOME/veldoran-registry.json"
site old
(cd "$root" && refusing ./Update --headless) >"$work/$case.out" 2>&1
expect_exit "$case install" $? 0
expect_installed "$case install" "$root" 1.2.0
expect_record_whole "$case install" "$root"
grep -q 'Uninstall\\\\Veldoran' "$registry" 2>/dev/null ||
  fail "$case: no uninstall entry: $(cat "$registry" 2>&1)"
grep -q "^root lock refused by the file system (Bad file descriptor); going on without it: $root\$" \
  "$root/updates/updater.log" || fail "$case: the log holds: $(cat "$root/updates/updater.log")"
write_job "$root" "$root/updates/update-job.json" 1.2.0
real_programs "$root"
site new
refusing run_job "$root" "$root/updates/update-job.json" >>"$work/$case.out" 2>&1
expect_exit "$case job" $? 0
expect_installed "$case job" "$root" 1.3.0
expect_record_whole "$case job" "$root"
real_programs "$root"
refusing "$root/Uninstall" --quiet >>"$work/$case.out" 2>&1
expect_exit "$case Uninstall" $? 0
expect_home "$case Uninstall" "$home_before"

exit "$failed"
