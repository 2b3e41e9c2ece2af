#!/usr/bin/env python3
"""Reads and drives a registered tray item over the test bus, as a desktop's panel would.

  tray_menu.py <bus name> <item path> items          one line per menu item: "<id>\t<label>"
  tray_menu.py <bus name> <item path> click <label>  sends the "clicked" event to that item
  tray_menu.py <bus name> <item path> props          the item's Title, Status, ItemIsMenu and
                                                     its tooltip's title ("ToolTip")
  tray_menu.py <bus name> <item path> activate       a left click on the icon (Activate)
  tray_menu.py <bus name> <item path> pixmap <file>  writes the icon's largest pixmap to <file>
                                                     as a PAM image (RGBA)
  tray_menu.py <bus name> <item path> sizes          the sizes of the icon's pixmaps, in the
                                                     item's order: "<width>x<height> …"
"""
import sys
import time

import dbus

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def menu_items(bus, name, item_path):
    props = dbus.Interface(bus.get_object(name, item_path), dbus.PROPERTIES_IFACE)
    menu_path = props.Get(ITEM, "Menu")
    menu = dbus.Interface(bus.get_object(name, menu_path), MENU)
    _revision, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
    items = []
    for child in layout[2]:
        item_id, item_props = child[0], child[1]
        if item_props.get("type", "standard") == "separator":
            continue
        items.append((int(item_id), str(item_props.get("label", "")),
                      bool(item_props.get("enabled", True)),
                      bool(item_props.get("visible", True))))
    return menu, items


def write_pixmap(props, path):
    """The largest of the item's ARGB32 (network byte order) pixmaps, as RGBA in a PAM file."""
    pixmaps = props.Get(ITEM, "IconPixmap")
    if not pixmaps:
        sys.exit("the item has no pixmap")
    width, height, argb = max(pixmaps, key=lambda p: int(p[0]) * int(p[1]))
    width, height, argb = int(width), int(height), bytes(argb)
    if len(argb) != width * height * 4:
        sys.exit(f"a {width}x{height} pixmap of {len(argb)} bytes")
    rgba = bytearray(len(argb))
    rgba[0::4], rgba[1::4], rgba[2::4], rgba[3::4] = argb[1::4], argb[2::4], argb[3::4], argb[0::4]
    header = (f"P7\nWIDTH {width}\nHEIGHT {height}\nDEPTH 4\nMAXVAL 255\n"
              "TUPLTYPE RGB_ALPHA\nENDHDR\n")
    with open(path, "wb") as f:
        f.write(header.encode("ascii") + bytes(rgba))


def main():
    name, item_path, command = sys.argv[1], sys.argv[2], sys.argv[3]
    bus = dbus.SessionBus()
    props = dbus.Interface(bus.get_object(name, item_path), dbus.PROPERTIES_IFACE)
    if command == "props":
        for key in ("Title", "Status", "ItemIsMenu"):
            print(f"{key}\t{props.Get(ITEM, key)}")
        print(f"ToolTip\t{props.Get(ITEM, 'ToolTip')[2]}")
        return
    if command == "pixmap":
        write_pixmap(props, sys.argv[4])
        return
    if command == "sizes":
        print(" ".join(f"{int(w)}x{int(h)}" for w, h, _ in props.Get(ITEM, "IconPixmap")))
        return
    if command == "activate":
        item = dbus.Interface(bus.get_object(name, item_path), ITEM)
        item.Activate(dbus.Int32(0), dbus.Int32(0))
        return
    menu, items = menu_items(bus, name, item_path)
    if command == "items":
        for item_id, label, enabled, visible in items:
            print(f"{label}\tenabled={enabled}\tvisible={visible}")
    elif command == "click":
        for item_id, label, _enabled, _visible in items:
            if label == sys.argv[4]:
                menu.Event(item_id, "clicked", dbus.Int32(0, variant_level=1),
                           dbus.UInt32(int(time.time())))
                return
        sys.exit("no item " + sys.argv[4])


if __name__ == "__main__":
    main()
