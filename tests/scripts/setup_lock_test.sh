#!/usr/bin/env bash
# scripts/setup.sh while another package installation holds apt's locks, against the real
# apt-get and dpkg-query on a scratch package root (APT_CONFIG, DPKG_ADMINDIR): its status lists
# no package, so every one is missing, and its sources list is empty, so nothing is fetched or
# installed and the install ends in "Unable to locate package" once it gets past the locks.
# Another process takes a lock of that root as apt does (an fcntl lock) for a while. Root only:
# apt-get wants root, and sudo would drop the scratch root's settings.
#
#   setup_lock_test.sh <scripts/setup.sh>
set -uo pipefail
setup="$1"
if [[ "$(id -u)" != 0 ]]; then
  echo "SKIP: needs root"
  exit 77
fi
work="$(mktemp -d)"
holder_pid=""
trap '[[ -z "$holder_pid" ]] || kill "$holder_pid" 2>/dev/null; rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

root="$work/root"
mkdir -p "$root/dpkg" "$root/state/lists/partial" "$root/cache/archives/partial" \
  "$root/etc/sources.list.d" "$root/etc/apt.conf.d" "$root/log"
: >"$root/dpkg/status"
: >"$root/etc/sources.list"
# Read before the system's settings, and in place of them: none of the system's hooks runs.
cat >"$root/apt.conf" <<CONF
Dir::Etc "$root/etc";
Dir::State "$root/state";
Dir::State::status "$root/dpkg/status";
Dir::Cache "$root/cache";
Dir::Log "$root/log";
CONF
export APT_CONFIG="$root/apt.conf" DPKG_ADMINDIR="$root/dpkg"

# Holds the lock file $1 for $2 seconds in the background, from when it has taken it.
hold() {
  rm -f "$work/held"
  python3 -c '
import fcntl, sys, time
with open(sys.argv[1], "a") as f:
    fcntl.lockf(f, fcntl.LOCK_EX)
    open(sys.argv[3], "w").close()
    time.sleep(float(sys.argv[2]))' "$1" "$2" "$work/held" &
  holder_pid=$!
  for _ in $(seq 1 100); do
    [[ -e "$work/held" ]] && return 0
    sleep 0.1
  done
  fail "the lock holder did not take $1"
}

# A lock held past the wait ends the script with apt's last word on it (which names the holder)
# and then our one line; one let go within it is waited for, apt's own dpkg locks and the package
# lists' lock alike, and the install goes on (to its end here, "Unable to locate package"). While
# it waits the terminal shows one line of ours, never apt's notice repeated each second; a
# Russian desktop (apt speaking Russian) is waited for the same way.
# lock | held for (s) | wait (s) | apt's language | exit | at least (s) | at most (s) |
# standard output, then standard error (grep -E, ";"-separated, "!" = must not match)
ours='^Another package installation is running. waiting up to [0-9]+ s for it\.$'
cases=(
  "dpkg/lock-frontend|60|4||1|4|30|$ours;!Waiting for cache lock|^Waiting for cache lock: Could not get lock .*/dpkg/lock-frontend\. It is held by process [0-9]+ \(python3\)"
  "dpkg/lock-frontend|20|60||100|3|60|$ours;!Waiting for cache lock|^E: Unable to locate package;!another package installation;!Waiting for cache lock"
  "state/lists/lock|20|60||100|3|60|$ours|^E: Unable to locate package;!another package installation;!Could not get lock"
  "dpkg/lock-frontend|20|60|ru|100|3|60|$ours;!Ожидание блокировки|^E: Unable to locate package;!another package installation;!Ожидание блокировки"
  "state/lists/lock|20|60|ru|100|3|60|$ours|^E: Unable to locate package;!another package installation;!блокировк"
)
# Checks the file $work/$1 against the ";"-separated patterns $2 for the case named $3.
check_output() {
  local file="$work/$1" pattern patterns
  IFS=';' read -ra patterns <<<"$2"
  for pattern in "${patterns[@]}"; do
    if [[ "$pattern" == '!'* ]]; then
      grep -Eq "${pattern#!}" "$file" &&
        fail "$3: $1 matches ${pattern#!}: $(cat "$file")"
    else
      grep -Eq "$pattern" "$file" || fail "$3: $1 lacks $pattern: $(cat "$file")"
    fi
  done
}
n=0
for row in "${cases[@]}"; do
  IFS='|' read -r lock held wait language want_exit least most out_checks err_checks <<<"$row"
  n=$((n + 1))
  name="$lock held ${held} s, waiting up to ${wait} s${language:+, apt in $language}"
  hold "$root/$lock" "$held"
  start=$SECONDS
  # A language of its own: apt speaks it even under the C.UTF-8 locale this machine has.
  LANGUAGE="$language" LANG=C.UTF-8 VELDORAN_APT_LOCK_WAIT="$wait" \
    bash "$setup" --no-page >"$work/out" 2>"$work/err"
  code=$?
  took=$((SECONDS - start))
  kill "$holder_pid" 2>/dev/null
  wait "$holder_pid" 2>/dev/null
  holder_pid=""
  [[ $code -eq $want_exit ]] || fail "$name: exit $code, wanted $want_exit: $(cat "$work/err")"
  ((took >= least && took <= most)) || fail "$name: took $took s, wanted $least to $most"
  check_output out "$out_checks" "$name"
  check_output err "$err_checks" "$name"
  # Our line is said once, however long the wait and however often apt is asked again.
  [[ "$(grep -Ec "$ours" "$work/out")" == 1 ]] ||
    fail "$name: our waiting line is not said exactly once: $(cat "$work/out")"
  # A lock that is never let go ends the script with its one line of advice, last, after apt's
  # single last notice of the wait.
  if ((want_exit == 1)); then
    [[ "$(tail -1 "$work/err")" == "scripts/setup.sh: another package installation has held the package lock for $wait s; let it finish"*"then run this script again." ]] ||
      fail "$name: the errors do not end with our advice: $(cat "$work/err")"
    [[ "$(grep -c 'Waiting for cache lock' "$work/err")" == 1 ]] ||
      fail "$name: apt's notice of the wait is not shown once: $(cat "$work/err")"
    [[ "$(grep -c '^scripts/setup.sh:' "$work/err")" == 1 ]] ||
      fail "$name: our advice is not given once: $(cat "$work/err")"
  fi
done

[[ $failed -eq 0 ]] && echo "PASS ($n cases)"
exit "$failed"
