#!/usr/bin/python3
"""Prints what a window of `Update` or `Uninstall` shows, as a screen reader reads it.

    window_text.py [--buttons] <title> [<process id>]

The window titled exactly <title> (of that process when one is given: two windows of one title
are told apart so): its heading on the first line, then its text (the card and,
in the progress layout, the percent and the status line, one line each). With --buttons, its
buttons instead, one a line, each as "<text>: available" or "<text>: unavailable" as a screen
reader tells them. Waits up to 10 s for such a window; exits 1 without one. Needs the session's
accessibility bus (at-spi2-core).
"""
import signal
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def drawing_in(node, depth=0):
    if node is None or depth > 8:
        return None
    if node.get_role() == Atspi.Role.DRAWING_AREA:
        return node
    for i in range(node.get_child_count()):
        found = drawing_in(node.get_child_at_index(i), depth + 1)
        if found is not None:
            return found
    return None


def buttons_in(node, depth=0):
    if node is None or depth > 8:
        return []
    if node.get_role() == Atspi.Role.PUSH_BUTTON:
        states = node.get_state_set()
        usable = states.contains(Atspi.StateType.SENSITIVE) and states.contains(
            Atspi.StateType.ENABLED)
        return [node.get_name() + (": available" if usable else ": unavailable")]
    found = []
    for i in range(node.get_child_count()):
        found += buttons_in(node.get_child_at_index(i), depth + 1)
    return found


def find(title, pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or (pid is not None and app.get_process_id() != pid):
            continue
        for j in range(app.get_child_count()):
            frame = app.get_child_at_index(j)
            if frame is None or frame.get_name() != title:
                continue
            found = drawing_in(frame)
            if found is not None:
                return frame, found
    return None


def main():
    # A reader that takes only the first line ends the pipe early: no complaint then.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    args = sys.argv[1:]
    buttons = "--buttons" in args
    args = [a for a in args if a != "--buttons"]
    title = args[0]
    pid = int(args[1]) if len(args) > 1 else None
    for _ in range(50):
        try:
            found = find(title, pid)
            if found is not None:
                frame, drawing = found
                if buttons:
                    print("\n".join(buttons_in(frame)))
                else:
                    print(drawing.get_name())
                    print(drawing.get_description())
                return 0
        except GLib.GError:
            # A window going away while it is read.
            pass
        time.sleep(0.2)
    return 1


if __name__ == "__main__":
    sys.exit(main())
