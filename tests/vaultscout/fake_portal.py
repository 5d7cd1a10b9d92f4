# SPDX-License-Identifier: Zlib
"""A scripted stand-in for the desktop portal's file chooser.

Owns "org.freedesktop.portal.Desktop" on the bus at --address. For each
OpenFile call it reads what to do from the JSON file --script (rewritten by
the test before every run), records what it received as one JSON line in
--record, and answers as scripted. A monitor connection records the order in
which the bus saw AddMatch and OpenFile calls.

Script keys:
  reply:    "ok" (default), "error" or "none" (never answer)
  early:    signals to send before the reply
  signals:  signals to send after the reply, each a dict with
              path:    "request" (derived from caller and token, as the real
                       portal does) or any literal path
              sender:  "portal" (default) or "forger" (another connection)
              unicast: true (default) or false (broadcast)
              body:    see build_body
"""
import argparse
import json
import re
import sys
import time

import dbus
import dbus.lowlevel
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

REQUEST_IFACE = "org.freedesktop.portal.Request"


def signature_of(value):
    if isinstance(value, dbus.Array):
        return "a" + (value.signature or "")
    if isinstance(value, dbus.Dictionary):
        return "a{" + (value.signature or "") + "}"
    if isinstance(value, dbus.Struct):
        return "(" + "".join(signature_of(v) for v in value) + ")"
    if isinstance(value, dbus.UInt32):
        return "u"
    if isinstance(value, dbus.String):
        return "s"
    return "?" + type(value).__name__


def plain(value):
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return [[plain(k), plain(v)] for k, v in value.items()]
    if isinstance(value, (dbus.UInt32, dbus.Int32, int)):
        return int(value)
    return str(value)


def uris_value(shape):
    kind = shape.get("uris_kind", "strings")
    if kind == "string":
        return dbus.String(shape["uris"][0], variant_level=1)
    if kind == "ints":
        return dbus.Array([dbus.UInt32(7)], signature="u", variant_level=1)
    return dbus.Array([dbus.String(u) for u in shape["uris"]], signature="s", variant_level=1)


def build_body(shape):
    """Response bodies, from well-formed to malformed."""
    kind = shape.get("kind", "normal")
    if kind == "empty":
        return []
    if kind == "code_int32":
        first = dbus.Int32(shape.get("code", 0))
    elif kind == "code_string":
        first = dbus.String("0")
    else:
        first = dbus.UInt32(shape.get("code", 0))
    if kind == "code_only":
        return [first]
    if kind == "results_not_array":
        return [first, dbus.String("uris")]
    results = dbus.Dictionary(signature="sv")
    if shape.get("like_real_portal"):
        # The real portal puts these two ahead of "uris".
        results["choices"] = dbus.Array([], signature="(ss)", variant_level=1)
        results["current_filter"] = dbus.Struct(
            ("Umbrak game data (UMBRDAT.MPQ)", dbus.Array([(dbus.UInt32(0), "*.mpq")], signature="(us)")),
            signature="sa(us)", variant_level=1)
    if "uris" in shape:
        results["uris"] = uris_value(shape)
    return [first, results]


class Portal:
    def __init__(self, address, script, record):
        self.script_path = script
        self.record_path = record
        self.bus = dbus.bus.BusConnection(address)
        self.forger = dbus.bus.BusConnection(address)
        self.monitor = dbus.bus.BusConnection(address)
        self.bus.add_message_filter(self.on_message)
        self.monitor.add_message_filter(self.on_monitored)
        self.monitor.call_blocking(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
            "BecomeMonitor", "asu",
            (["type='method_call',member='AddMatch'", "type='method_call',member='OpenFile'"], 0))
        self.bus.request_name("org.freedesktop.portal.Desktop", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)

    def write(self, entry):
        with open(self.record_path, "a") as f:
            f.write(json.dumps(entry) + "\n")
            f.flush()

    def on_monitored(self, conn, msg):
        if isinstance(msg, dbus.lowlevel.MethodCallMessage):
            args = msg.get_args_list()
            self.write({"seen": msg.get_member(), "sender": msg.get_sender(),
                        "arg": str(args[0]) if args and msg.get_member() == "AddMatch" else None})
        return dbus.lowlevel.HANDLER_RESULT_HANDLED

    def on_message(self, conn, msg):
        if not (isinstance(msg, dbus.lowlevel.MethodCallMessage)
                and msg.get_interface() == "org.freedesktop.portal.FileChooser"
                and msg.get_member() == "OpenFile"):
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        with open(self.script_path) as f:
            script = json.load(f)
        caller = msg.get_sender()
        args = msg.get_args_list()
        pid = int(self.bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                         "s", (caller,)))
        entry = {"request": True, "caller": caller, "caller_pid": pid, "time": time.time(),
                 "path": msg.get_path(), "destination": msg.get_destination(),
                 "signature": msg.get_signature(), "args": []}
        token = None
        if msg.get_signature() == "ssa{sv}":
            entry["parent"] = str(args[0])
            entry["title"] = str(args[1])
            entry["options"] = [[str(k), signature_of(v), plain(v)] for k, v in args[2].items()]
            for k, v in args[2].items():
                if k == "handle_token":
                    token = str(v)
        self.write(entry)

        sender_part = caller[1:].replace(".", "_")
        request = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender_part, token)

        for sig in script.get("early", []):
            self.emit(sig, caller, request)
        reply = script.get("reply", "ok")
        if reply == "ok":
            out = dbus.lowlevel.MethodReturnMessage(msg)
            out.append(dbus.ObjectPath(request if token else "/"), signature="o")
            conn.send_message(out)
        elif reply == "error":
            conn.send_message(dbus.lowlevel.ErrorMessage(
                msg, "org.freedesktop.portal.Error.Failed", "scripted failure"))
        conn.flush()
        delay = 0
        for sig in script.get("signals", []):
            delay += 100
            GLib.timeout_add(delay, self.emit, sig, caller, request)
        return dbus.lowlevel.HANDLER_RESULT_HANDLED

    def emit(self, sig, caller, request):
        path = request if sig.get("path", "request") == "request" else sig["path"]
        conn = self.forger if sig.get("sender") == "forger" else self.bus
        out = dbus.lowlevel.SignalMessage(path, REQUEST_IFACE, "Response")
        if sig.get("unicast", True):
            out.set_destination(caller)
        body = build_body(sig.get("body", {}))
        if body:
            out.append(*body)
        conn.send_message(out)
        conn.flush()
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--record", required=True)
    opts = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    Portal(opts.address, opts.script, opts.record)
    sys.stdout.write("ready\n")
    sys.stdout.flush()
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
