#!/usr/bin/python3
"""Prints what a window of `Update` or `Uninstall` shows, as a screen reader reads it.

    window_text.py <title> [<process id>]

The window titled exactly <title> (of that process when one is given: two windows of one title
are told apart so): its heading on the first line, then its text (the card and,
in the progress layout, the percent and the status line, one line each). Waits up to 10 s for
such a window; exits 1 without one. Needs the session's accessibility bus (at-spi2-core).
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
                return found
    return None


def main():
    # A reader that takes only the first line ends the pipe early: no complaint then.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    title = sys.argv[1]
    pid = int(sys.argv[2]) if len(sys.argv) > 2 else None
    for _ in range(50):
        try:
            drawing = find(title, pid)
            if drawing is not None:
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
