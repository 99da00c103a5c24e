#!/usr/bin/python3
"""Stand-in for the desktop's notification daemon in the end-to-end tests.

Owns org.freedesktop.Notifications on the session bus it is started on (by the bus itself, from
a service file in the test's XDG_DATA_HOME/dbus-1/services) and appends one JSON line per
Notify call to the file given as its argument: app name, icon, title (summary), body. It ends
when it loses the name or the bus goes away.

Debian's python3-gi is needed (scripts/setup installs it); run it with /usr/bin/python3, the
interpreter that package serves.
"""
import json
import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u" name="id"/>
    </method>
    <method name="CloseNotification">
      <arg direction="in" type="u" name="id"/>
    </method>
    <method name="GetCapabilities">
      <arg direction="out" type="as" name="capabilities"/>
    </method>
    <method name="GetServerInformation">
      <arg direction="out" type="s" name="name"/>
      <arg direction="out" type="s" name="vendor"/>
      <arg direction="out" type="s" name="version"/>
      <arg direction="out" type="s" name="spec_version"/>
    </method>
  </interface>
</node>
"""


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: notification_service.py RECORD_FILE")
    record = sys.argv[1]
    loop = GLib.MainLoop()
    last_id = 0

    def write(entry):
        # One write of a whole line, so a reader never sees half an entry as a line.
        line = (json.dumps(entry, ensure_ascii=False) + "\n").encode("utf-8")
        fd = os.open(record, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
        try:
            os.write(fd, line)
        finally:
            os.close(fd)

    def on_call(_conn, _sender, _path, _iface, method, params, invocation):
        nonlocal last_id
        if method == "Notify":
            app_name, replaces_id, icon, summary, body, _actions, _hints, _timeout = params.unpack()
            last_id = replaces_id or last_id + 1
            write({"appName": app_name, "icon": icon, "summary": summary, "body": body})
            invocation.return_value(GLib.Variant("(u)", (last_id,)))
        elif method == "CloseNotification":
            invocation.return_value(None)
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("velmaris-test-notifications", "Velmaris tests", "1", "1.2")))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)

    def on_bus(conn, _name):
        conn.register_object(PATH, node.interfaces[0], on_call, None, None)

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, None, lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
