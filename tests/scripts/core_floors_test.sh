#!/usr/bin/env bash
# Every "core/<folder>/" include in core/ points to the folder itself or to a lower floor, as
# core/README.md's table gives the floors. Prints each include that points sideways or up.
set -euo pipefail
core="${1:?usage: core_floors_test.sh <core folder>}"

# "| 3 | `site/` | …" rows give each folder its floor.
floors="$(sed -nE 's/^\| *([0-9]+) *\| *`([a-z_]+)\/` *\|.*/\2 \1/p' "$core/README.md")"
[[ -n "$floors" ]] || { echo "no floors read from $core/README.md"; exit 1; }

status=0
for dir in "$core"/*/; do
  own="$(basename "$dir")"
  grep -q "^$own " <<<"$floors" || { echo "core/$own has no floor in core/README.md"; status=1; }
done

grep -rnE '^#include "core/[a-z_]+/' "$core" | awk -v core="$core/" -v floors="$floors" '
  BEGIN {
    n = split(floors, rows, "\n")
    for (i = 1; i <= n; i++) { split(rows[i], f, " "); floor[f[1]] = f[2] }
  }
  {
    file = substr($0, 1, index($0, ":") - 1); sub("^" core, "", file)
    split(file, parts, "/"); own = parts[1]
    match($0, /#include "core\/[a-z_]+\//); other = substr($0, RSTART + 15, RLENGTH - 16)
    if (other == own || !(own in floor)) next
    if (!(other in floor) || floor[other] + 0 >= floor[own] + 0) {
      print $0 "  <- core/" own " (floor " floor[own] ") includes core/" other " (floor " (other in floor ? floor[other] : "?") ")"
      bad = 1
    }
  }
  END { exit bad }' || status=1
exit $status
