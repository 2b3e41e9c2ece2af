#!/usr/bin/env bash
# End-to-end: the real Update program on temporary install roots against the site fake, with
# packages made here in every shape. Each scenario checks the exit code, the updater log's lines
# in order, what the install root holds afterwards and which launcher was started (the stand-in
# launcher writes its path and arguments to $VELDORAN_LAUNCH_RECORD). The prompt, the progress
# window and the error dialog are driven with real clicks and saved as screenshots. Last, a root
# that the real Update installed from nothing is recognised and removed by the real Uninstall.
#
#   updater_e2e.sh <Update> <site fake> <package maker> <screenshot folder> <Uninstall>
#                  <marked stand-in>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 380 "$0" "$@"
e2e_arguments updater site_fake maker outdir uninstaller standin -- "$@"

e2e_work_folder site_pid
e2e_private_folders
export VELDORAN_NO_SECRET_SERVICE=1

# (Re)starts the site fake with the given arguments and points the real host names at it.
start_site() {
  if [[ -n "$site_pid" ]]; then
    kill "$site_pid" 2>/dev/null
    wait "$site_pid" 2>/dev/null
  fi
  # Gone first, or the wait for the new fake could read the last one's line.
  rm -f "$work/site"
  e2e_start_site_fake "$site_fake" "$@" || { fail "the site fake did not start"; exit 1; }
}

# Publishes build <version> in package <shape> (extra arguments go to the site fake).
publish() {
  local shape="$1" version="$2"
  shift 2
  "$maker" "$shape" "$version" "$work/published.zip" >/dev/null || exit 1
  start_site --launcher-version "$version" --launcher-package "$work/published.zip" "$@"
}

# A fresh install root $root holding build 1.0.0 behind app-current, with Update inside it.
new_root() {
  root="$work/roots/$1"
  mkdir -p "$root/app-1.0.0"
  printf '#!/bin/sh\necho "$0 $*" >>"$VELDORAN_LAUNCH_RECORD"\n' >"$root/app-1.0.0/Veldoran"
  chmod +x "$root/app-1.0.0/Veldoran"
  ln -s "$root/app-1.0.0" "$root/app-current"
  printf '{\n  "version": "1.0.0",\n  "updatedAt": "2026-01-01T00:00:00+00:00"\n}' \
    >"$root/current.json"
  cp "$updater" "$root/Update"
  # Its record, as an install of ours writes it (the stand-in script proves nothing by itself).
  printf '{"entries": ["Update", "app-1.0.0", "app-current", "current.json", "updates"]}' \
    >"$root/.veldoran-install.json"
  export VELDORAN_LAUNCH_RECORD="$work/roots/$1.launched"
  rm -f "$VELDORAN_LAUNCH_RECORD"
}

log_of() { cat "$root/updates/updater.log" 2>/dev/null; }

# The log holds lines starting with each argument, in this order.
expect_log() {
  local name="$1"
  shift
  local missing
  missing="$(log_of | node -e '
    const lines = require("fs").readFileSync(0, "utf8").split("\n");
    const want = process.argv.slice(1);
    let at = 0;
    for (const l of lines) if (at < want.length && l.startsWith(want[at])) at++;
    if (at < want.length) console.log(want[at]);' "$@")"
  if [[ -n "$missing" ]]; then
    fail "$name: log line missing or out of order: $missing"
    echo "--- log of $name"; log_of
  fi
}

expect_version() {
  local got
  got="$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).version)' \
    "$root/current.json")"
  [[ "$got" == "$2" ]] || fail "$1: current.json names $got, not $2"
  [[ "$(readlink "$root/app-current")" == "$root/app-$2" ]] ||
    fail "$1: app-current points at $(readlink "$root/app-current")"
}

expect_launched() {
  local got
  for _ in $(seq 1 50); do
    [[ -s "$VELDORAN_LAUNCH_RECORD" ]] && break
    sleep 0.1
  done
  got="$(cat "$VELDORAN_LAUNCH_RECORD" 2>/dev/null)"
  [[ "$got" == "$2" ]] || fail "$1: launched '$got', expected '$2'"
}

expect_exit() {
  [[ "$2" == "$3" ]] || { fail "$1: exit code $2, expected $3"; echo "--- log"; log_of; }
}

# The launcher's job in $root/updates; an argument names another install root in it.
write_job() {
  mkdir -p "$root/updates"
  local install_dir=""
  [[ -n "${1:-}" ]] && install_dir="$(printf ',"installDir":"%s"' "$1")"
  printf '{"apiBase":"https://veldoran.net","currentVersion":"1.0.0","sessionCookie":"veldoran.sid=e2e"%s}' \
    "$install_dir" >"$root/updates/update-job.json"
}

# Every entry below $1 with its size and link target.
tree_of() { find "$1" -printf '%p %s %l\n' | sort; }

# Waits for the window named $1 and prints its id.
window_id() {
  local id=""
  for _ in $(seq 1 100); do
    id="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)"
    [[ -n "$id" ]] && break
    sleep 0.1
  done
  echo "$id"
}

click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }

# --- The launcher's hand-off without a window: waits for the launcher, downloads, installs.
publish top 1.2.0
new_root job
write_job
sleep 1 &
launcher_stand_in=$!
"$root/Update" "--update-job=$root/updates/update-job.json" "--wait-pid=$launcher_stand_in" \
  --api=https://veldoran.net --current=1.0.0 --quiet
expect_exit job $? 0
expect_log job "Update 1.5.84 start job=$root/updates/update-job.json pending= root=$root" \
  "update-job root=$root" "download https://veldoran.net/downloads/launcher/Veldoran-1.2.0.zip" \
  "Распаковка лаунчера… 0%" "Распаковка лаунчера… 100%" "stage app.next ← $root/updates/.extract-" \
  "prune: app-1.0.0" "deployed Update (from package)" "update-job OK → $root/app-1.2.0/Veldoran"
expect_version job 1.2.0
expect_launched job "$root/app-1.2.0/Veldoran --veldoran-after-update"
[[ -e "$root/updates/update-job.json" ]] && fail "job: the job file stayed"
[[ -f "$root/updates/Veldoran-1.2.0.zip" ]] || fail "job: the package left the cache"
registered="$(node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const e = r["Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Veldoran"];
  console.log(e.DisplayVersion + " " + e.InstallLocation + " " + e.QuietUninstallString);' \
  "$APPDATA/veldoran-registry.json" 2>&1)"
[[ "$registered" == "1.2.0 $root \"$root/Uninstall\" --quiet" ]] ||
  fail "job: uninstall entry: $registered"
grep -qx "Exec=\"$root/Update\"" "$XDG_DATA_HOME/applications/Veldoran.desktop" ||
  fail "job: the menu entry does not start $root/Update"
[[ -e "$HOME/Desktop/Veldoran.desktop" ]] && fail "job: a desktop shortcut was added"

# --- The same hand-off with its progress window.
new_root job-window
write_job
"$root/Update" "--update-job=$root/updates/update-job.json" --current=1.0.0
expect_exit "job window" $? 0
expect_log "job window" "Update 1.5.84 start job=" "update-job OK → $root/app-1.2.0/Veldoran"
expect_version "job window" 1.2.0
log_of | grep -q '^Распаковка' && fail "job window: unpacking lines went to the log, not the window"

# --- A second hand-off for the same build installs from the cache.
new_root cache
cp "$work/roots/job/updates/Veldoran-1.2.0.zip" "$work/cached.zip"
mkdir -p "$root/updates" && cp "$work/cached.zip" "$root/updates/Veldoran-1.2.0.zip"
write_job
"$root/Update" "--update-job=$root/updates/update-job.json" --headless --quiet
expect_exit cache $? 0
expect_log cache "update-job root=" "using cached zip" "Распаковка лаунчера… 0%" "update-job OK → "
log_of | grep -q '^download https' && fail "cache: downloaded although the cache was good"
expect_version cache 1.2.0

# --- A site whose hash does not match its package: nothing changes.
publish top 1.2.0 --launcher-sha256 "$(printf 'b%.0s' $(seq 1 64))"
new_root mismatch
write_job
"$root/Update" "--update-job=$root/updates/update-job.json" --quiet
expect_exit mismatch $? 1
expect_log mismatch "update-job root=" "download https://" \
  "update-job FAIL: SHA-256 не совпал (ожидали bbbbbbbb"
expect_version mismatch 1.0.0
[[ -e "$VELDORAN_LAUNCH_RECORD" ]] && fail "mismatch: a launcher was started"

# --- A hostile package: links, ".." and absolute names stay out.
publish hostile 1.2.0
new_root hostile
write_job
"$root/Update" "--update-job=$root/updates/update-job.json" --quiet
expect_exit hostile $? 0
expect_version hostile 1.2.0
escaped="$(find "$work" -name '*escaped*' 2>/dev/null)"
[[ -z "$escaped" ]] || fail "hostile: entries escaped: $escaped"
[[ -e /tmp/veldoran-escaped-absolute.txt ]] && fail "hostile: an absolute name was written"
links="$(find "$root/app-1.2.0" -type l)"
[[ -z "$links" ]] || fail "hostile: links in the build: $links"

# --- A job naming a folder that is no install of ours: nothing is written there, nothing pruned.
publish top 1.2.0
new_root stranger-job
stranger="$work/photos"
mkdir -p "$stranger/app-2024-photos" "$stranger/app-1"
echo photo >"$stranger/app-2024-photos/beach.jpg"
echo mine >"$stranger/app-1/notes.txt"
echo '{}' >"$stranger/current.json"
before="$(tree_of "$stranger")"
write_job "$stranger"
"$root/Update" "--update-job=$root/updates/update-job.json" --quiet
expect_exit "stranger job" $? 1
expect_log "stranger job" "update-job FAIL: папка установки не распознана: $stranger"
[[ "$(tree_of "$stranger")" == "$before" ]] ||
  fail "stranger job: the folder changed: $(diff <(echo "$before") <(tree_of "$stranger"))"
expect_version "stranger job" 1.0.0
[[ -e "$VELDORAN_LAUNCH_RECORD" ]] && fail "stranger job: a launcher was started"

# --- In our own root only builds known to be ours are pruned: a folder merely named like one is
# the user's, and so is one an earlier install left unrecorded (the build "current.json" named
# is adopted and pruned; another is not provably ours and stays).
new_root photos
# An earlier build's root: no record, its programs programs of ours (the stand-in carries our
# programs' mark).
rm "$root/.veldoran-install.json"
cp "$standin" "$root/app-1.0.0/Veldoran"
mkdir -p "$root/app-2024-photos" "$root/app-0.9.0"
echo photo >"$root/app-2024-photos/beach.jpg"
cp "$root/app-1.0.0/Veldoran" "$root/app-0.9.0/Veldoran"
write_job
"$root/Update" "--update-job=$root/updates/update-job.json" --quiet
expect_exit photos $? 0
expect_log photos "prune: app-1.0.0" "update-job OK → $root/app-1.2.0/Veldoran"
expect_version photos 1.2.0
[[ "$(cat "$root/app-2024-photos/beach.jpg" 2>/dev/null)" == photo ]] || fail "photos: the photos went"
[[ -e "$root/app-1.0.0" ]] && fail "photos: the earlier build was kept"
[[ -x "$root/app-0.9.0/Veldoran" ]] || fail "photos: a build not known to be ours went"
log_of | grep -q '^prune: app-0.9.0' && fail "photos: app-0.9.0 was pruned"

# --- A package body without end, and one at a byte a second: each download is given up, with
# no ".part" left behind and the installed build untouched.
for body in endless trickle; do
  publish top 1.2.0 --launcher-body "$body"
  new_root "$body"
  write_job
  started=$SECONDS
  timeout 100 "$root/Update" "--update-job=$root/updates/update-job.json" --quiet
  rc=$?
  expect_exit "$body" "$rc" 1
  ((SECONDS - started < 90)) || fail "$body: the download took $((SECONDS - started)) s"
  if [[ $body == endless ]]; then
    expect_log "$body" "update-job FAIL: io: error decoding response body: body of url"
  else
    expect_log "$body" "update-job FAIL: io: error decoding response body: operation timed out"
  fi
  leftovers="$(ls "$root/updates" | grep -v '^updater\.log$\|^update-job\.json$')"
  [[ -z "$leftovers" ]] || fail "$body: left in updates: $leftovers"
  expect_version "$body" 1.0.0
done

# --- A portal's page served once in place of the package: the next windowed run fetches the
# package again instead of failing on the cached page for ever.
real_sha="$("$maker" top 1.2.0 "$work/real.zip")"
printf '<html><body>Войдите в сеть Wi-Fi</body></html>' >"$work/portal.html"
start_site --launcher-version 1.2.0 --launcher-package "$work/portal.html" \
  --launcher-sha256 "$real_sha"
new_root portal
write_job
"$root/Update" "--update-job=$root/updates/update-job.json" --current=1.0.0
expect_exit "portal" $? 1
expect_log "portal" "update-job FAIL: SHA-256 не совпал (ожидали $real_sha"
start_site --launcher-version 1.2.0 --launcher-package "$work/real.zip"
"$root/Update" "--update-job=$root/updates/update-job.json" --current=1.0.0
expect_exit "portal then package" $? 0
expect_log "portal then package" "update-job OK → $root/app-1.2.0/Veldoran"
expect_version "portal then package" 1.2.0
cmp -s "$root/updates/Veldoran-1.2.0.zip" "$work/real.zip" ||
  fail "portal then package: the cache does not hold the package"

# --- The check without a window installs every package shape it is given.
for shape in nested win-unpacked veldoran-folder app-current; do
  publish "$shape" 1.2.0
  new_root "headless-$shape"
  "$root/Update" --headless
  expect_exit "headless $shape" $? 0
  expect_log "headless $shape" "Update 1.5.84 start job= pending= root=$root" \
    "check local=v1.0.0 api=https://veldoran.net" "Распаковка лаунчера… 0%" "stage app.next"
  expect_version "headless $shape" 1.2.0
  expect_launched "headless $shape" "$root/app-1.2.0/Veldoran --veldoran-after-update"
done

# --- Up to date: nothing installed; with --headless nothing started, else the launcher starts.
publish top 1.0.0
new_root uptodate
"$root/Update" --headless
expect_exit uptodate $? 0
expect_log uptodate "check local=v1.0.0" "up to date (remote v1.0.0)"
[[ -e "$VELDORAN_LAUNCH_RECORD" ]] && fail "uptodate: --headless started a launcher"
"$root/Update" --quiet
expect_exit "uptodate quiet" $? 0
expect_launched uptodate "$root/app-current/Veldoran "
expect_version uptodate 1.0.0

# --- The site out of reach: the installed launcher still starts.
new_root offline
VELDORAN_CONNECT_TO="veldoran.net:443:127.0.0.1:9;www.veldoran.net:443:127.0.0.1:9" \
  "$root/Update" --quiet
expect_exit offline $? 0
expect_log offline "check local=v1.0.0" "check FAIL (launch existing): сеть: https://www.veldoran.net/"
expect_launched offline "$root/app-current/Veldoran "

# --- A pending install prepared by another program.
new_root pending
"$maker" top 1.3.0 "$work/incoming.zip" >/dev/null
sha="$("$maker" top 1.3.0 "$work/incoming.zip")"
mkdir -p "$root/updates"
printf '{"version":"1.3.0","sha256":"%s","source":"%s"}' "$sha" "$work/incoming.zip" \
  >"$root/updates/pending.json"
"$root/Update" "--apply-pending=$root/updates/pending.json" --quiet
expect_exit pending $? 0
expect_log pending "Update 1.5.84 start job= pending=$root/updates/pending.json root=$root" \
  "Распаковка лаунчера… 0%" "stage app.next" "applied → $root/app-1.3.0/Veldoran"
expect_version pending 1.3.0
[[ -e "$root/updates/pending.json" ]] && fail "pending: the manifest stayed"
printf '{"version":"1.4.0","sha256":"%s","source":"%s"}' "$sha" "$work/gone.zip" \
  >"$root/updates/pending.json"
# The build just installed brought its own stand-in Update.
cp "$updater" "$root/Update"
"$root/Update" "--apply-pending=$root/updates/pending.json" --quiet
expect_exit "pending missing" $? 1
expect_log "pending missing" "applied → " "apply-pending FAIL: нет файла обновления: $work/gone.zip"
ls "$root/updates" | grep -q '^pending\.failed\.[0-9]*$' || fail "pending missing: not renamed"

# --- The prompt in the real window: "Позже" changes nothing, "Установить" installs.
publish top 1.2.0 --launcher-changelog "Новый экран серверов, быстрый запуск и исправления входа."
new_root prompt
"$root/Update" &
update_pid=$!
wid="$(window_id "Veldoran — обновление")"
[[ -n "$wid" ]] || fail "prompt: no window"
e2e_shot_painted updater-prompt
click "$wid" 350 290
wait "$update_pid"
expect_exit "prompt later" $? 0
expect_version "prompt later" 1.0.0
[[ -e "$VELDORAN_LAUNCH_RECORD" ]] && fail "prompt: \"Позже\" started a launcher"

# The close glyph answers like "Позже".
"$root/Update" &
update_pid=$!
wid="$(window_id "Veldoran — обновление")"
click "$wid" 472 28
wait "$update_pid"
expect_exit "prompt closed" $? 0
expect_version "prompt closed" 1.0.0
[[ -e "$VELDORAN_LAUNCH_RECORD" ]] && fail "prompt: the close glyph started a launcher"

"$root/Update" &
update_pid=$!
wid="$(window_id "Veldoran — обновление")"
click "$wid" 130 290
progress_wid="$(window_id "Veldoran — обновление")"
e2e_shot_painted updater-progress
wait "$update_pid"
expect_exit "prompt install" $? 0
expect_version "prompt install" 1.2.0
expect_launched "prompt install" "$root/app-1.2.0/Veldoran --veldoran-after-update"

# --- A failed windowed check shows the error dialog until it is closed.
publish top 1.2.0 --launcher-sha256 "$(printf 'c%.0s' $(seq 1 64))"
new_root dialog
VELDORAN_ERROR_BOX= "$root/Update" &
update_pid=$!
wid="$(window_id "Veldoran — обновление")"
click "$wid" 130 290
dialog="$(window_id "Veldoran — ошибка")"
[[ -n "$dialog" ]] || fail "dialog: no error window"
e2e_shot_painted updater-error
# "Закрыть" is the message's last row, however tall its text made the window.
eval "$(xdotool getwindowgeometry --shell "$dialog")"
click "$dialog" 250 $((HEIGHT - 48))
wait "$update_pid"
expect_exit dialog $? 1
expect_log dialog "check local=v1.0.0" "check/update FAIL: SHA-256 не совпал (ожидали cccccccc"
expect_version dialog 1.0.0

# --- A root that the real Update installed from nothing counts as ours for the real Uninstall.
publish top 1.2.0
fresh="$work/fresh/Veldoran"
mkdir -p "$fresh"
cp "$updater" "$fresh/Update"
export VELDORAN_LAUNCH_RECORD="$work/fresh.launched"
(cd "$fresh" && ./Update --headless)
expect_exit "fresh install" $? 0
root="$fresh"
expect_version "fresh install" 1.2.0
# The real uninstaller in place of the package's stand-in.
cp "$uninstaller" "$fresh/Uninstall"
"$fresh/Uninstall" --quiet >"$work/fresh-uninstall.out" 2>&1
expect_exit "fresh uninstall" $? 0
[[ -e "$fresh" ]] && fail "fresh uninstall: the root is still there: $(cat "$work/fresh-uninstall.out")"

if [[ $failed -ne 0 ]]; then
  exit 1
fi
echo "PASS"
