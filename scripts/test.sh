#!/usr/bin/env bash
# Installs what the build needs (scripts/setup.sh), configures and builds build/ with all
# cores, then runs every test (unit, page and end-to-end) under a private session bus.
# Exits non-zero when anything fails.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build"

bash "$here/scripts/setup.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
ninja -C "$build" -j"$(nproc)"
dbus-run-session -- ctest --test-dir "$build" --output-on-failure --timeout 300 -j"$(nproc)"
