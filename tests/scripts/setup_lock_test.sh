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

# A lock held past the wait ends the script with its one line; one let go within it is waited
# for, apt's own dpkg locks and the package lists' lock alike, and the install goes on (to its
# end here, "Unable to locate package").
# lock | held for (s) | wait (s) | exit | at least (s) | at most (s) | standard error (grep -E,
# ";"-separated, "!" = must not match)
cases=(
  "dpkg/lock-frontend|60|4|1|4|30|^scripts/setup.sh: another package installation has held the package lock for 4 s. let it finish.*run this script again\.$;!^E:"
  "dpkg/lock-frontend|3|60|100|3|30|^E: Unable to locate package;!another package installation"
  "state/lists/lock|3|60|100|3|30|^E: Unable to locate package;!another package installation;!Could not get lock"
)
n=0
for row in "${cases[@]}"; do
  IFS='|' read -r lock held wait want_exit least most checks <<<"$row"
  n=$((n + 1))
  name="$lock held ${held} s, waiting up to ${wait} s"
  hold "$root/$lock" "$held"
  start=$SECONDS
  VELDORAN_APT_LOCK_WAIT="$wait" bash "$setup" --no-page >"$work/out" 2>"$work/err"
  code=$?
  took=$((SECONDS - start))
  kill "$holder_pid" 2>/dev/null
  wait "$holder_pid" 2>/dev/null
  holder_pid=""
  [[ $code -eq $want_exit ]] || fail "$name: exit $code, wanted $want_exit: $(cat "$work/err")"
  ((took >= least && took <= most)) || fail "$name: took $took s, wanted $least to $most"
  IFS=';' read -ra patterns <<<"$checks"
  for pattern in "${patterns[@]}"; do
    if [[ "$pattern" == '!'* ]]; then
      grep -Eq "${pattern#!}" "$work/err" &&
        fail "$name: errors match ${pattern#!}: $(cat "$work/err")"
    else
      grep -Eq "$pattern" "$work/err" || fail "$name: errors lack $pattern: $(cat "$work/err")"
    fi
  done
  # A lock that is never let go ends the script with its one line alone.
  if ((want_exit == 1)) && [[ "$(wc -l <"$work/err")" != 1 ]]; then
    fail "$name: more than one line of errors: $(cat "$work/err")"
  fi
done

[[ $failed -eq 0 ]] && echo "PASS ($n cases)"
exit "$failed"
