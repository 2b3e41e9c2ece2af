#!/usr/bin/env bash
# Installs what building and running need (scripts/setup.sh --no-page), builds the launcher
# (Release, into build/) and starts it. With a display it simply runs.
# Without one it runs under Xvfb with its own session bus, waits until the page reports
# ready, saves a screenshot of the window, prints the screenshot's path and stops.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build"
launcher="$build/launcher/Veldoran"

if [[ "${VELDORAN_RUN_INNER:-}" != 1 ]]; then
  bash "$here/scripts/setup.sh" --no-page
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$build" Veldoran
  if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    exec "$launcher" "$@"
  fi
  export VELDORAN_RUN_INNER=1
  exec timeout -k 10 180 dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" \
    bash "$0" "$@"
fi

# Headless: inside Xvfb and a private session bus.
out="$(mktemp)"
shot="$build/veldoran-window.png"
export VELDORAN_LOG="${VELDORAN_LOG:-info}" NO_COLOR=1
# The window must land on this Xvfb, also when the caller's session offers Wayland.
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11
"$launcher" "$@" >"$out" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -f "$out"' EXIT

ready=0
for _ in $(seq 1 600); do
  if grep -q 'page ready' "$out"; then ready=1; break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [[ $ready -ne 1 ]]; then
  echo "the page did not report ready; launcher output:" >&2
  cat "$out" >&2
  kill -0 "$pid" 2>/dev/null || exit 1
fi
# Let the first frame with the page's fonts and pictures settle.
sleep 3

# The main window is the 1024x680 one; GTK's hidden leader window carries the same name.
window_id="$(xwininfo -root -tree | awk '/"Veldoran": .* 1024x680/ && !id {id = $1} END {print id}')"
if [[ -n "$window_id" ]]; then
  import -window "$window_id" "$shot"
else
  import -window root "$shot"
fi
echo "$shot"
[[ $ready -eq 1 ]]
