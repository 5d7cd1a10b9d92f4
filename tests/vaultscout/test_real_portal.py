# SPDX-License-Identifier: Zlib
"""End to end with the real desktop portal and its GTK file dialog.

The portal, its GTK backend and the permission store are started on demand
by a private bus, from copies of their installed service files, and draw
their dialog on a private X server, where xdotool works it like a user.
"""
import os
import shutil
import subprocess
import time
import unittest

from harness import Services, base_env
from xwin import Screen

TITLE = "Select UMBRDAT.MPQ from your own copy of Umbrak"
SERVICES = ("org.freedesktop.portal.Desktop", "org.freedesktop.impl.portal.desktop.gtk",
            "org.freedesktop.impl.portal.PermissionStore")


class RealPortalTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.services = Services()
        try:
            cls._start()
        except Exception:
            cls.services.close()
            raise

    @classmethod
    def _start(cls):
        tmp = cls.services.tmp
        cls.display = cls.services.start_xvfb(1280, 1024)
        cls.screen = Screen(cls.display)
        service_dir = os.path.join(tmp, "services")
        os.mkdir(service_dir)
        for name in SERVICES:
            shutil.copy("/usr/share/dbus-1/services/%s.service" % name, service_dir)
        runtime = os.path.join(tmp, "runtime")
        os.mkdir(runtime, 0o700)
        # What the bus hands to the services it starts: our display, and a
        # desktop name for which the portal picks the GTK backend.
        env = dict(base_env(tmp), DISPLAY=cls.display, XDG_CURRENT_DESKTOP="GNOME",
                   XDG_RUNTIME_DIR=runtime, GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1",
                   GDK_BACKEND="x11", LANG="C.UTF-8")
        env.pop("ASAN_OPTIONS")
        env.pop("UBSAN_OPTIONS")
        cls.address = cls.services.start_bus(service_dir=service_dir, env=env)
        cls.games = os.path.join(tmp, "100% Umbrak", "Spiele für Jürgen")
        os.makedirs(cls.games)
        open(os.path.join(cls.games, "UMBRDAT.MPQ"), "w").close()

    @classmethod
    def tearDownClass(cls):
        cls.services.adopt_bus_services(cls.address, SERVICES)
        cls.screen.close()
        cls.services.close()

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + list(args), env=dict(os.environ, DISPLAY=self.display),
                       check=True, timeout=30, stdout=subprocess.DEVNULL)

    def open_dialog(self):
        env = dict(base_env(self.services.tmp), DBUS_SESSION_BUS_ADDRESS=self.address)
        proc = self.services.start_vaultscout(["--portal"], env)
        # The first request also waits for the bus to start the portal.
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            for win in self.screen.root.query_tree().children:
                try:
                    if win.get_attributes().map_state == 2 and self.screen.title(win) == TITLE:
                        self.xdotool("windowfocus", "--sync", str(win.id))
                        time.sleep(0.5)  # let the dialog settle before typing into it
                        return proc
                except Exception:  # a window that went away while we looked
                    continue
            self.assertIsNone(proc.poll(), "vaultscout ended before the dialog appeared")
            time.sleep(0.1)
        raise AssertionError("the portal's dialog did not appear")

    def assertEnds(self, proc, status, out=b""):
        result = self.services.finish(proc, timeout=60)
        self.assertEqual((result.status, result.out, result.err), (status, out, b""), result)

    def test_choosing_a_file(self):
        proc = self.open_dialog()
        path = os.path.join(self.games, "UMBRDAT.MPQ")
        self.xdotool("key", "ctrl+l")
        time.sleep(0.5)
        self.xdotool("type", "--delay", "30", path)
        time.sleep(0.5)
        self.xdotool("key", "Return")
        self.assertEnds(proc, 0, path.encode() + b"\n")

    def test_cancel_button(self):
        proc = self.open_dialog()
        self.xdotool("key", "alt+c")  # the Cancel button's mnemonic
        self.assertEnds(proc, 1)

    def test_escape_is_another_ending(self):
        # The GTK dialog reports Escape with code 2, not as a cancel.
        proc = self.open_dialog()
        self.xdotool("key", "Escape")
        self.assertEnds(proc, 2)


if __name__ == "__main__":
    unittest.main()
