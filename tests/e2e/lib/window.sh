# The main window as the X server sees it. Source after lib.sh.
#
#   main_window              the id of the 1024x680 window named "Veldoran"
#   map_state                its map state (IsViewable, IsUnMapped, …)
#   wait_map_state <state>   waits up to 10 s for that state

# GTK's hidden leader window carries the same name: the size tells them apart. (awk reads to the
# end: leaving early would end xwininfo with SIGPIPE.)
main_window() {
  xwininfo -root -tree | awk '/"Veldoran": .* 1024x680/ && !id {id = $1} END {print id}'
}

# With a window manager the client window is reparented: its own map state still tells.
map_state() {
  local id
  id="$(main_window)"
  [[ -n "$id" ]] && xwininfo -id "$id" | awk '/Map State:/ {print $3}'
}

# Window changes reach the X server a little later, and later still on a loaded machine.
wait_map_state() {
  for _ in $(seq 1 100); do
    [[ "$(map_state)" == "$1" ]] && return 0
    sleep 0.1
  done
  return 1
}
