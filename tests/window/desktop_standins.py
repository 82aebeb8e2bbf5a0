#!/usr/bin/python3
"""Stand-ins for two desktop services on the test's private session bus: the freedesktop
notification service (every Notify call is appended to a JSON-lines file) and the desktop portal's
appearance setting (answers the colour scheme given on the command line).

    desktop_standins.py RECORD_FILE COLOR_SCHEME   (0 no preference, 1 dark, 2 light)
Prints "ready" once both names are owned."""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


class Notifications(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.record = record
        self.next_id = 0

    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
        self.next_id += 1
        with open(self.record, "a") as f:
            f.write(json.dumps({"app_name": str(app_name), "app_icon": str(app_icon), "summary": str(summary),
                                "body": str(body), "expire_timeout": int(expire_timeout),
                                "desktop_entry": str(hints.get("desktop-entry", ""))}) + "\n")
        return self.next_id

    @dbus.service.method("org.freedesktop.Notifications", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method("org.freedesktop.Notifications", out_signature="ssss")
    def GetServerInformation(self):
        return ["bx-test-notifications", "brindlex tests", "1.0", "1.2"]


class Settings(dbus.service.Object):
    def __init__(self, bus, scheme):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.scheme = scheme

    @dbus.service.method("org.freedesktop.portal.Settings", in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        if namespace == "org.freedesktop.appearance" and key == "color-scheme":
            # Older portals box the value twice; the shell unboxes any depth.
            return dbus.types.UInt32(self.scheme, variant_level=1)
        raise dbus.exceptions.DBusException("unknown setting", name="org.freedesktop.portal.Error.NotFound")


def main():
    record, scheme = sys.argv[1], int(sys.argv[2])
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    names = [dbus.service.BusName("org.freedesktop.Notifications", bus),
             dbus.service.BusName("org.freedesktop.portal.Desktop", bus)]
    objects = [Notifications(bus, record), Settings(bus, scheme)]
    print("ready", flush=True)
    GLib.MainLoop().run()
    del names, objects


if __name__ == "__main__":
    main()
