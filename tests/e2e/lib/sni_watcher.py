#!/usr/bin/env python3
"""A StatusNotifierWatcher stand-in for the test bus: it takes the name a desktop's panel holds,
accepts item registrations and writes one line "<bus name> <object path>" per registered item
to the file named by its first argument (and "gone <bus name>" when that name leaves the bus).

It reports a registered StatusNotifier host (a panel that shows the items); with "--no-host" as
second argument it reports none until it gets SIGUSR1, when a host registers (the property turns
true and StatusNotifierHostRegistered is sent), as when a desktop's panel extension is switched
on. SIGUSR2 takes the host away again (the property turns false and
StatusNotifierHostUnregistered is sent), as when that panel ends while the watcher stays.
"""
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

IFACE = "org.kde.StatusNotifierWatcher"


class Watcher(dbus.service.Object):
    def __init__(self, bus, out, host):
        self.bus = bus
        self.out = out
        self.host = host
        self.items = []
        self.name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
        super().__init__(self.name, "/StatusNotifierWatcher")
        bus.add_signal_receiver(self.owner_changed, "NameOwnerChanged",
                                "org.freedesktop.DBus", "org.freedesktop.DBus",
                                "/org/freedesktop/DBus")

    def write(self, line):
        with open(self.out, "a", encoding="utf-8") as f:
            f.write(line + "\n")

    def owner_changed(self, name, old, new):
        if old and not new and any(item.startswith(name + "/") for item in self.items):
            self.items = [i for i in self.items if not i.startswith(name + "/")]
            self.write("gone " + name)
            self.StatusNotifierItemUnregistered(name)

    @dbus.service.method(IFACE, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        if service.startswith("/"):
            owner, path = sender, service
        else:
            owner, path = service, "/StatusNotifierItem"
        self.items.append(owner + path)
        self.write(owner + " " + path)
        self.StatusNotifierItemRegistered(owner + path)

    @dbus.service.method(IFACE, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        self.host_registered()

    def host_registered(self):
        if not self.host:
            self.host = True
            self.write("host")
            self.StatusNotifierHostRegistered()
        return True

    def host_unregistered(self):
        if self.host:
            self.host = False
            self.write("host-gone")
            self.StatusNotifierHostUnregistered()
        return True

    @dbus.service.signal(IFACE, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.signal(IFACE, signature="s")
    def StatusNotifierItemUnregistered(self, item):
        pass

    @dbus.service.signal(IFACE, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.signal(IFACE, signature="")
    def StatusNotifierHostUnregistered(self):
        pass

    def props(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(self.host),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.props()[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.props()


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus, sys.argv[1], "--no-host" not in sys.argv[2:])
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, watcher.host_registered)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, watcher.host_unregistered)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
