#!/usr/bin/env python3
"""Reads and drives a registered tray item over the test bus, as a desktop's panel would.

  tray_menu.py <bus name> <item path> items          one line per menu item: "<id>\t<label>"
  tray_menu.py <bus name> <item path> click <label>  sends the "clicked" event to that item
  tray_menu.py <bus name> <item path> props          the item's Title, Status and IconName
  tray_menu.py <bus name> <item path> activate       the icon's own activation (a middle click)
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


def main():
    name, item_path, command = sys.argv[1], sys.argv[2], sys.argv[3]
    bus = dbus.SessionBus()
    if command == "props":
        props = dbus.Interface(bus.get_object(name, item_path), dbus.PROPERTIES_IFACE)
        for key in ("Title", "Status", "IconName", "IconThemePath"):
            print(f"{key}\t{props.Get(ITEM, key)}")
        return
    if command == "activate":
        item = dbus.Interface(bus.get_object(name, item_path), ITEM)
        item.SecondaryActivate(dbus.Int32(0), dbus.Int32(0))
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
