#!/usr/bin/python3
"""Drives a python-dbusmock stand-in of the desktop portal's Settings
interface on the session bus (started by the test as
`python3 -m dbusmock org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop
org.freedesktop.portal.Settings`).

  portal_settings.py scheme N          Read answers color-scheme N (a variant in a variant)
  portal_settings.py emit NS KEY N     emits SettingChanged(NS, KEY, <uint32 N>)
"""
import sys

import dbus

PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"


def main():
    bus = dbus.SessionBus()
    mock = dbus.Interface(bus.get_object("org.freedesktop.portal.Desktop", PATH), "org.freedesktop.DBus.Mock")
    if sys.argv[1] == "scheme":
        value = int(sys.argv[2])
        mock.AddMethod(SETTINGS, "Read", "ss", "v",
                       "ret = dbus.UInt32(%d, variant_level=2) if args[1] == 'color-scheme' else "
                       "dbus.String('', variant_level=2)" % value)
    elif sys.argv[1] == "emit":
        ns, key, value = sys.argv[2], sys.argv[3], int(sys.argv[4])
        mock.EmitSignal(SETTINGS, "SettingChanged", "ssv", [ns, key, dbus.UInt32(value, variant_level=1)])
    else:
        raise SystemExit("unknown command")


if __name__ == "__main__":
    main()
