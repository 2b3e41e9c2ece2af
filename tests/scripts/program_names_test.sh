#!/usr/bin/env bash
# The programs are "Veldoran", "Update" and "Uninstall" on disk, so every text of the sources
# (messages, page texts, log lines, comments) names them so; prints each place that still
# names a Windows program file.
set -euo pipefail
source_dir="${1:?usage: program_names_test.sh <source folder>}"

found="$(cd "$source_dir" &&
  grep -rnIE '(^|[^A-Za-z0-9_])(Veldoran|Update|Uninstall)\.exe([^A-Za-z0-9_]|$)' \
    core updater launcher platform ui || true)"
if [[ -n "$found" ]]; then
  echo "Windows program names in the sources:"
  echo "$found"
  exit 1
fi
