# SPDX-License-Identifier: Zlib
"""X11 side of the window tests: finding the program's window, looking at
it, closing it as a window manager would, and dragging files onto it with
the XDND protocol as a file manager would."""
import time

from Xlib import X, Xatom, display
from Xlib.protocol import event

URGENCY_HINT = 1 << 8


class Screen:
    def __init__(self, name):
        self.d = display.Display(name)
        self.root = self.d.screen().root
        self.width = self.d.screen().width_in_pixels
        self.height = self.d.screen().height_in_pixels

    def close(self):
        self.d.close()

    def atom(self, name):
        return self.d.intern_atom(name)

    def windows_of(self, pid):
        found = []
        net_wm_pid = self.atom("_NET_WM_PID")
        for win in self.root.query_tree().children:
            try:
                prop = win.get_full_property(net_wm_pid, Xatom.CARDINAL)
                if prop is None or prop.value[0] != pid:
                    continue
                attrs = win.get_attributes()
                found.append((win, attrs.map_state == X.IsViewable))
            except Exception:  # the window went away meanwhile
                continue
        return found

    def find_window(self, pid, proc=None, timeout=15):
        """The program's window once it is mapped."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for win, viewable in self.windows_of(pid):
                if viewable:
                    return win
            if proc is not None and proc.poll() is not None:
                raise AssertionError("vaultscout ended (%s) before showing a window" % proc.returncode)
            time.sleep(0.02)
        raise AssertionError("no window of process %d appeared" % pid)

    def geometry(self, win):
        geo = win.get_geometry()
        pos = win.translate_coords(self.root, 0, 0)
        return (-pos.x, -pos.y, geo.width, geo.height)

    def title(self, win):
        prop = win.get_full_property(self.atom("_NET_WM_NAME"), self.atom("UTF8_STRING"))
        if prop is not None:
            value = prop.value
            return value.decode() if isinstance(value, bytes) else value
        return win.get_wm_name()

    def pixels(self, x, y, w, h):
        """Screen contents as rows of (r, g, b)."""
        img = self.root.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF)
        data = img.data
        stride = len(data) // h
        rows = []
        for j in range(h):
            line = data[j * stride: j * stride + 4 * w]
            rows.append([(line[4 * i + 2], line[4 * i + 1], line[4 * i]) for i in range(w)])
        return rows

    def urgent(self, win):
        hints = win.get_wm_hints()
        return hints is not None and bool(hints.flags & URGENCY_HINT)

    def close_window(self, win, flush=True):
        """What a window manager does when the user closes the window."""
        protocols = self.atom("WM_PROTOCOLS")
        msg = event.ClientMessage(window=win, client_type=protocols,
                                  data=(32, [self.atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        win.send_event(msg, event_mask=0)
        if flush:
            self.d.flush()

    def drag_files(self, target, uris, before=None, after=None, timeout=10):
        """Drags a text/uri-list of uris onto target and drops it. before()
        and after() run just before and just after the data is handed over,
        and what they send leaves in one write with it, so that the target
        reads it in the same batch. Returns whether the target accepted."""
        d = self.d
        a = self.atom
        # The source stands for the file manager the user drags from, and
        # like it holds the keyboard focus while dragging.
        source = self.root.create_window(0, 0, 8, 8, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
        try:
            source.map()
            d.sync()
            source.set_input_focus(X.RevertToPointerRoot, X.CurrentTime)
            d.sync()
            uri_list = a("text/uri-list")
            aware = target.get_full_property(a("XdndAware"), Xatom.ATOM)
            if aware is None:
                raise AssertionError("window is not a drop target")
            version = min(5, aware.value[0])
            source.set_selection_owner(a("XdndSelection"), X.CurrentTime)
            x, y, w, h = self.geometry(target)

            def send(kind, words):
                msg = event.ClientMessage(window=target, client_type=a(kind),
                                          data=(32, [source.id] + words))
                target.send_event(msg, event_mask=0)
                d.flush()

            send("XdndEnter", [version << 24, uri_list, 0, 0])
            send("XdndPosition", [0, ((x + w // 2) << 16) | (y + h // 2), X.CurrentTime, a("XdndActionCopy")])
            status = self._wait_client_message(source, "XdndStatus", timeout)
            accepted = bool(status.data[1][1] & 1)
            if not accepted:
                send("XdndLeave", [0, 0, 0, 0])
                return False
            send("XdndDrop", [0, X.CurrentTime, 0, 0])
            payload = "".join(u + "\r\n" for u in uris).encode()
            deadline = time.monotonic() + timeout
            while True:
                ev = self._next_event(deadline)
                if ev.type == X.SelectionRequest:
                    prop = ev.property or ev.target
                    ev.requestor.change_property(prop, uri_list, 8, payload)
                    if before is not None:
                        before()
                    notify = event.SelectionNotify(time=ev.time, requestor=ev.requestor,
                                                   selection=ev.selection, target=ev.target,
                                                   property=prop)
                    ev.requestor.send_event(notify, event_mask=0)
                    if after is not None:
                        after()
                    d.flush()
                elif ev.type == X.ClientMessage and ev.client_type == a("XdndFinished"):
                    return True
        finally:
            source.destroy()
            d.flush()

    def _next_event(self, deadline):
        while time.monotonic() < deadline:
            if self.d.pending_events():
                return self.d.next_event()
            time.sleep(0.005)
        raise AssertionError("drop target stopped answering")

    def _wait_client_message(self, win, kind, timeout):
        deadline = time.monotonic() + timeout
        while True:
            ev = self._next_event(deadline)
            if ev.type == X.ClientMessage and ev.client_type == self.atom(kind):
                return ev
