#!/usr/bin/env bash
# The demo with a display leaves the display as it found it: `scripts/run.sh --demo` typed into a
# terminal (tmux) with this test's Xvfb standing in for the player's desktop, ended by Ctrl+C
# (once, twice, held down) once its window is up; three runs on a display without an
# accessibility bus, one with the player's own known only to the session bus (as on Wayland),
# then three with the player's own announced on the root window (as on an X11 desktop). Each
# time:
#   - the root window's properties during the demo and after it are those from before
#     (AT_SPI_BUS included, also where it was absent);
#   - with the player's bus, the demo's window is on it while it runs: the player's screen
#     reader reads it;
#   - nothing of the demo runs any more, and a plain GTK window started afterwards on the display
#     connects to the accessibility bus without a warning.
#
#   demo_display_e2e.sh <scripts/run.sh> <build folder>
set -uo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_enter_session 590 "$0" "$@"
e2e_arguments run_script build -- "$@"

e2e_work_folder spy_pid
# A scratch home; the demo keeps its own launcher folders in the build folder's "demo".
e2e_private_folders
# The player's accessibility bus, once started, keeps its socket in the work folder.
e2e_private_accessibility_bus
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=lib/demo_terminal.sh
source "$here/lib/demo_terminal.sh"

# The root window's properties, one per line, but GDK_VISUALS: GTK's note of the X server's GL
# visuals, which the first GTK program on a display writes and every later one reads.
root_properties() { xprop -root 2>&1 | grep -v '^GDK_VISUALS('; }

# A desktop always has programs on its display (a window manager, a panel): this one follows
# AT_SPI_BUS for the whole test, each change of it a line in $work/spy. Without any, the X server
# would reset at each run's end and take away whatever the run left on the root window.
xprop -root -spy AT_SPI_BUS >"$work/spy" 2>&1 &
spy_pid=$!
for _ in $(seq 1 50); do
  [[ -s "$work/spy" ]] && break
  sleep 0.1
done

# What a plain GTK window says on standard error (nothing, when all is well) when it opens on the
# display. It is started as any program of the player's (the accessibility bus found as GTK
# finds it: the root window's property first), on a session bus of its own that knows no
# display, so that it can leave nothing on the display itself whatever it finds.
plain_gtk_window() {
  mkdir -m 700 -p "$work/plain-runtime"
  : >"$work/plain-said"
  env -u DISPLAY dbus-run-session -- bash -c '
    dbus-update-activation-environment "XDG_RUNTIME_DIR=$1" 2>/dev/null
    DISPLAY="$2" /usr/bin/python3 2>"$3" -c "
import gi
gi.require_version(\"Gtk\", \"3.0\")
from gi.repository import Gtk, GLib
window = Gtk.Window(title=\"plain\")
window.add(Gtk.Label(label=\"plain\"))
window.show_all()
GLib.timeout_add(1500, Gtk.main_quit)
Gtk.main()
"' bash "$work/plain-runtime" "$DISPLAY" "$work/plain-said" >/dev/null 2>&1 ||
    echo "(the window ended with $?)" >>"$work/plain-said"
  cat "$work/plain-said"
}

# The process ids of the applications on the display's accessibility bus, as a screen reader
# lists them.
accessible_pids() {
  /usr/bin/python3 - <<'PY' 2>/dev/null
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None:
        print(app.get_process_id())
PY
}

# The demo's launcher: the build's program, run by the demo.
demo_launcher_pid() {
  find /proc/[0-9]*/exe -maxdepth 0 -lname "$(readlink -f "$build/launcher/Veldoran")" 2>/dev/null |
    sed 's|^/proc/\([0-9]*\)/exe$|\1|' | head -1
}

# One run of the demo on the display as it is now, ended by $2 presses of Ctrl+C; $1 names it.
# With $3 = yes the player's accessibility bus is expected to carry the demo's window.
demo_run() {
  local name="$1" presses="$2" readable="$3" before during after launcher_pid said leftovers
  local changes
  before="$(root_properties)"
  changes="$(wc -l <"$work/spy")"
  demo_terminal $((++run_number))
  # The last run's log must not answer for this one before the demo empties its folder.
  rm -f "$demo_folder/launcher.log"
  demo_type "DISPLAY=$DISPLAY"
  if ! await 'page ready' 900 "$demo_folder/launcher.log"; then
    fail "$name: the demo's window never came up:
$(screen | tail -20)"
  else
    launcher_pid="$(demo_launcher_pid)"
    if [[ "$readable" == yes ]]; then
      for _ in $(seq 1 100); do
        grep -qx "$launcher_pid" <(accessible_pids) && break
        sleep 0.1
      done
      grep -qx "$launcher_pid" <(accessible_pids) ||
        fail "$name: the demo's window (pid $launcher_pid) is not on the player's accessibility bus"
    else
      # Time for the window to find an accessibility bus, as it does at its start.
      sleep 3
    fi
    during="$(root_properties)"
    [[ "$during" == "$before" ]] || fail "$name: the demo changed the root window:
before: $before
during: $during"
  fi
  demo_interrupt "$presses"
  leftovers="$(demo_leftovers)"
  [[ -z "$leftovers" ]] || fail "$name: left running 15 s after Ctrl+C:
$leftovers"
  after="$(root_properties)"
  [[ "$after" == "$before" ]] || fail "$name: the root window is not as the demo found it:
before: $before
after:  $after"
  [[ "$(wc -l <"$work/spy")" == "$changes" ]] || fail "$name: AT_SPI_BUS changed during the run:
$(tail -n +$((changes + 1)) "$work/spy")"
  said="$(plain_gtk_window)"
  [[ -z "$said" ]] || fail "$name: a GTK window started afterwards says: $said"
  if ((failed)); then
    echo "--- $name: the terminal"
    screen | tail -30
    echo "--- launcher log"
    tail -30 "$demo_folder/launcher.log" 2>/dev/null
  fi
}

run_number=0
[[ "$(xprop -root AT_SPI_BUS 2>&1)" != *'(STRING)'* ]] ||
  fail "the display has an accessibility bus before the test starts one"
for presses in 1 2 40; do
  demo_run "no accessibility bus, Ctrl+C x$presses" "$presses" no
done

# Starts the player's own accessibility bus on this test's session bus, as a desktop's first
# program does. Where the session bus knows the display ($1 = yes, as on an X11 desktop), the
# bus announces itself on the root window; otherwise (as on Wayland) only the session bus knows
# it.
player_bus_start() {
  if [[ "$1" == yes ]]; then
    dbus-update-activation-environment "DISPLAY=$DISPLAY" "XAUTHORITY=$XAUTHORITY" ||
      fail "the session bus took no display"
  fi
  gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.a11y.Bus.GetAddress >/dev/null || fail "the player's accessibility bus did not start"
}
# Ends it: its launcher, started by this test's session bus, and what it started with it.
player_bus_stop() {
  local pid
  pid="$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID org.a11y.Bus |
    sed -n 's/^(uint32 \([0-9]*\),)$/\1/p')"
  [[ -n "$pid" ]] && kill "$pid"
  for _ in $(seq 1 50); do
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.a11y.Bus | grep -q false && return 0
    sleep 0.1
  done
  fail "the player's accessibility bus did not end"
}

player_bus_start no
[[ "$(xprop -root AT_SPI_BUS 2>&1)" != *'(STRING)'* ]] ||
  fail "the player's accessibility bus is on the root window though its session knows no display"
demo_run "the player's accessibility bus on the session bus only, Ctrl+C x1" 1 yes
player_bus_stop

player_bus_start yes
for _ in $(seq 1 50); do
  [[ "$(xprop -root AT_SPI_BUS 2>&1)" == *'(STRING)'* ]] && break
  sleep 0.1
done
[[ "$(xprop -root AT_SPI_BUS 2>&1)" == 'AT_SPI_BUS(STRING) = "unix:'* ]] ||
  fail "the player's accessibility bus is not on the root window: $(xprop -root AT_SPI_BUS 2>&1)"
for presses in 1 2 40; do
  demo_run "the player's accessibility bus on the root window, Ctrl+C x$presses" "$presses" yes
done

"${terminal[@]}" kill-server 2>/dev/null
[[ $failed -eq 0 ]] || exit 1
echo "PASS"
