#!/usr/bin/env bash
# A FIFO (or anything else that is no regular file) where our programs read or append a file
# holds none of them up: each real program, bounded by `timeout`, ends by itself, leaves the FIFO
# as it found it (or removes it with the root it removes), and goes on with its work.
#   log      a root installed by `Update`, its updater log a FIFO: `Update --headless --target`,
#            an update job and `Uninstall --quiet` each end; the removal still takes the root, and
#            the whole home is afterwards as it was before the install
#   names    a root of ours with a FIFO at the name of its record, its job file, "pending.json",
#            "current.json", "bootstrap-config.json" or a package in its cache: the headless check,
#            the update job, a pending install and the removal each end
#   launcher the launcher started from the download folder with a FIFO at "settings.json",
#            "startup.log", "user-dirs.dirs", "servers-cache.json", or its usual root's
#            "current.json" or "bootstrap-config.json": its page comes up
#
#   fifo_e2e.sh <Update> <Uninstall> <site fake> <package maker> <Veldoran> <scenario.js>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 600 "$0" "$@"
e2e_arguments updater uninstaller site_fake maker launcher scenario -- "$@"

e2e_work_folder site_pid launcher_pid
# shellcheck source=lib/scratch_home.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/scratch_home.sh"

# Every run is bounded: a program waiting on a FIFO is ended and counted as hung.
limit=20

"$maker" top 1.2.0 "$work/published.zip" >/dev/null || exit 1
TMPDIR="$work" e2e_require_site_fake "$site_fake" --launcher-version 1.2.0 --launcher-package \
  "$work/published.zip"

# Runs a program bounded by $limit seconds, its output appended to $work/$case.out; fails the
# case when it had to be ended ($1 says what ran). Its exit code is left in $code.
bounded() {
  local what="$1"
  shift
  timeout -k 5 "$limit" "$@" >>"$work/$case.out" 2>&1
  code=$?
  if [[ $code == 124 || $code == 137 ]]; then
    fail "$case: $what hung (ended after ${limit} s)"
  fi
}

# A fresh home with build 1.2.0 installed in its usual root by a real `Update` run from the
# download folder, and the real programs in the root; $before is the home before the install.
installed_home() {
  e2e_new_downloads_home "$1"
  export VELDORAN_LAUNCH_RECORD="$work/$1-launched"
  cp "$updater" "$HOME/Загрузки/Update"
  before="$(tree_snapshot "$HOME")"
  cd "$HOME/Загрузки" || exit 1
  bounded "the first Update" ./Update --headless
  cd "$work" || exit 1
  [[ "$(installed_version "$usual")" == 1.2.0 ]] ||
    fail "$1: no build installed: $(tail -5 "$work/$1.out")"
  cp "$updater" "$usual/Update"
  cp "$uninstaller" "$usual/Uninstall"
}

# The update job the launcher writes for root $1, in $2.
write_job() {
  mkdir -p "$(dirname "$2")"
  printf '{\n  "apiBase": "https://veldoran.net",\n  "currentVersion": "1.2.0",\n  "installDir": "%s",\n  "sessionCookie": "",\n  "target": "launcher"\n}' \
    "$1" >"$2"
}

# Puts a FIFO in the place of the file $1 (whatever stood there goes).
fifo_at() {
  rm -rf "$1"
  mkdir -p "$(dirname "$1")"
  mkfifo "$1"
}

# --- log: the updater log a FIFO ------------------------------------------------------------------
case=log
installed_home "$case"
log="$usual/updates/updater.log"
fifo_at "$log"
bounded "Update --headless" "$usual/Update" --headless "--target=$usual/Update"
expect_exit "$case Update --headless" "$code" 0
[[ -p "$log" ]] || fail "$case: the FIFO did not stay as it was"
write_job "$usual" "$usual/updates/update-job.json"
bounded "the update job" "$usual/Update" "--update-job=$usual/updates/update-job.json" \
  --wait-pid=0 --quiet
expect_exit "$case update job" "$code" 0
[[ -p "$log" ]] || fail "$case: the FIFO did not stay as it was"
bounded "Uninstall --quiet" "$usual/Uninstall" --quiet
expect_exit "$case Uninstall" "$code" 0
[[ -e "$usual" ]] && fail "$case: the root stayed: $(ls -A "$usual" | tr '\n' ' ')"
now="$(tree_snapshot "$HOME")"
[[ "$now" == "$before" ]] || fail "$case: the home changed: $(diff <(echo "$before") <(echo "$now"))"

# --- names: a FIFO at each name our programs read in a root of ours ------------------------------
for name in .veldoran-install.json updates/update-job.json updates/pending.json current.json \
  bootstrap-config.json updates/Veldoran-1.2.0.zip; do
  case="names-${name//\//-}"
  installed_home "$case"
  fifo="$usual/$name"
  job="$usual/updates/update-job.json"
  [[ "$name" == updates/update-job.json ]] || write_job "$usual" "$job"
  fifo_at "$fifo"
  bounded "Update --headless" "$usual/Update" --headless "--target=$usual/Update"
  bounded "the update job" "$usual/Update" "--update-job=$job" --wait-pid=0 --quiet
  bounded "the pending install" "$usual/Update" "--apply-pending=$usual/updates/pending.json" \
    --headless --quiet
  bounded "Uninstall --quiet" "$usual/Uninstall" --quiet
  expect_exit "$case Uninstall" "$code" 0
done

# --- launcher: the launcher's own files a FIFO ----------------------------------------------------
for name in settings.json startup.log user-dirs.dirs servers-cache.json current.json \
  bootstrap-config.json; do
  case="launcher-${name}"
  e2e_new_downloads_home "$case"
  export VELDORAN_NO_SECRET_SERVICE=1 XDG_CACHE_HOME="$work/$case-cache"
  data="$APPDATA/veldoran-launcher"
  case "$name" in
    user-dirs.dirs) fifo="$XDG_CONFIG_HOME/$name" ;;
    current.json | bootstrap-config.json) fifo="$usual/$name" ;;
    *) fifo="$data/$name" ;;
  esac
  fifo_at "$fifo"
  cp "$launcher" "$HOME/Загрузки/Veldoran"
  e2e_scenario "$scenario"
  (cd "$HOME/Загрузки" && exec ./Veldoran) >"$work/$case.out" 2>"$work/$case.err" &
  launcher_pid=$!
  for _ in $(seq 1 $((limit * 10))); do
    grep -q '^TEST-REPORT ' "$work/$case.out" 2>/dev/null && break
    kill -0 "$launcher_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^TEST-REPORT ' "$work/$case.out" ||
    fail "$case: the launcher's page did not come up in ${limit} s: $(tail -3 "$work/$case.err")"
  e2e_stop_launcher
done

[[ $failed -eq 0 ]] || exit 1
echo "PASS"
