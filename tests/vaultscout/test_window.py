# SPDX-License-Identifier: Zlib
"""Drop and info modes on a private X server: what the window looks like,
what ends it, and what a file dragged onto it does."""
import os
import subprocess
import time
import unittest

from harness import Services, base_env, write_bmp
from xwin import Screen

DROP_TITLE = "Select UMBRDAT.MPQ from your own copy of Umbrak"
INFO_TITLE = "Gloamwalk - First-time setup"
SCREEN_W, SCREEN_H = 1024, 768


def pattern(w, h):
    return lambda x, y: (x * 255 // w, y * 255 // h, (x * 7 + y * 13) & 255)


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.services = Services()
        try:
            cls.display = cls.services.start_xvfb(SCREEN_W, SCREEN_H)
            cls.screen = Screen(cls.display)
        except Exception:
            cls.services.close()
            raise
        cls.pictures = {}
        for name, (w, h) in {"wide": (173, 97), "tall": (64, 201)}.items():
            path = os.path.join(cls.services.tmp, name + ".bmp")
            write_bmp(path, w, h, pattern(w, h))
            cls.pictures[name] = (path, w, h)
        cls.picture = cls.pictures["wide"][0]

    @classmethod
    def tearDownClass(cls):
        cls.screen.close()
        cls.services.close()

    def setUp(self):
        # Keep the pointer, and with it the keyboard focus, off the window
        # until a test gives it focus: a focused window is not flashed.
        self.pointer_to(0, 0)

    def env(self, **extra):
        env = dict(base_env(self.services.tmp), DISPLAY=self.display)
        # SDL's own use of libdbus and X11 leaves allocations that
        # LeakSanitizer reports inside those libraries, not in our code.
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
        env.update(extra)
        return env

    def pointer_to(self, x, y):
        # xdotool's own --sync waits long when the pointer is already there.
        self.xdotool("mousemove", str(x), str(y))
        deadline = time.monotonic() + 5
        while True:
            where = self.screen.root.query_pointer()
            if (where.root_x, where.root_y) == (x, y):
                return
            self.assertLess(time.monotonic(), deadline, "the pointer did not move")
            time.sleep(0.01)

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + list(args), env=dict(os.environ, DISPLAY=self.display),
                       check=True, timeout=20, stdout=subprocess.DEVNULL)

    def start(self, mode, picture=None, **env):
        proc = self.services.start_vaultscout([mode, picture or self.picture], self.env(**env))
        win = self.screen.find_window(proc.pid, proc)
        return proc, win

    def focus(self, win):
        self.xdotool("windowfocus", "--sync", str(win.id))

    def assertStillOpen(self, proc, win):
        time.sleep(0.3)
        self.assertIsNone(proc.poll(), "the window ended")
        self.assertTrue(any(w.id == win.id and viewable for w, viewable in self.screen.windows_of(proc.pid)))

    def assertEnds(self, proc, status, out=b""):
        result = self.services.finish(proc)
        self.assertEqual((result.status, result.out, result.err), (status, out, b""), result)

    def assertFlashes(self, win):
        deadline = time.monotonic() + 10
        while not self.screen.urgent(win):
            self.assertLess(time.monotonic(), deadline, "the window did not flash")
            time.sleep(0.01)
        # The flash is brief; wait for it to end so that the next one is seen.
        deadline = time.monotonic() + 10
        while self.screen.urgent(win):
            self.assertLess(time.monotonic(), deadline, "the flash did not end")
            time.sleep(0.02)

    def test_window_shows_the_picture_centred_at_its_size(self):
        for mode, picture, title in (("--drop", "wide", DROP_TITLE), ("--info", "tall", INFO_TITLE)):
            with self.subTest(mode=mode):
                path, w, h = self.pictures[picture]
                proc, win = self.start(mode, path)
                self.assertEqual(self.screen.title(win), title)
                x, y, width, height = self.screen.geometry(win)
                self.assertEqual((width, height), (w, h))
                self.assertEqual((x, y), ((SCREEN_W - w) // 2, (SCREEN_H - h) // 2))
                expected = pattern(w, h)
                deadline = time.monotonic() + 5
                while True:
                    shown = self.screen.pixels(x, y, w, h)
                    wrong = [(i, j) for j in range(h) for i in range(w) if shown[j][i] != expected(i, j)]
                    if not wrong or time.monotonic() > deadline:
                        break
                    time.sleep(0.05)
                self.assertEqual(wrong[:5], [], "%d pixels differ from the picture" % len(wrong))
                self.focus(win)
                self.xdotool("key", "Escape")
                self.assertEnds(proc, 1)

    def test_info_mode_endings(self):
        cases = [
            ("Return", [("key", "Return")], 0),
            ("keypad Enter", [("key", "KP_Enter")], 0),
            ("Space", [("key", "space")], 0),
            ("left button released", [("click", "1")], 0),
            ("right button released", [("click", "3")], 0),
            ("button pressed, then released", [("mousedown", "1"), ("open",), ("mouseup", "1")], 0),
            ("Return with Shift held", [("key", "shift+Return")], 0),
            ("other keys first", [("key", "a"), ("key", "Tab"), ("key", "F1"), ("open",),
                                  ("key", "Escape")], 1),
            ("Escape", [("key", "Escape")], 1),
            ("window closed", [("close",)], 1),
            ("file dropped, then Escape", [("drop",), ("open",), ("key", "Escape")], 1),
        ]
        for name, actions, status in cases:
            with self.subTest(name):
                proc, win = self.start("--info")
                self.focus(win)
                x, y, w, h = self.screen.geometry(win)
                self.pointer_to(x + w // 2, y + h // 2)
                self.act(proc, win, actions)
                self.assertEnds(proc, status)

    def test_drop_mode_ends_only_by_escape_or_close(self):
        ignored = [("key", "Return"), ("key", "KP_Enter"), ("key", "space"), ("key", "a"),
                   ("click", "1"), ("click", "3"), ("open",)]
        for name, ending in (("Escape", ("key", "Escape")), ("window closed", ("close",))):
            with self.subTest(name):
                proc, win = self.start("--drop")
                self.focus(win)
                x, y, w, h = self.screen.geometry(win)
                self.pointer_to(x + w // 2, y + h // 2)
                self.act(proc, win, ignored + [ending])
                self.assertEnds(proc, 1)

    def act(self, proc, win, actions):
        for action in actions:
            if action[0] == "open":
                self.assertStillOpen(proc, win)
            elif action[0] == "close":
                self.screen.close_window(win)
            elif action[0] == "drop":
                self.assertTrue(self.screen.drag_files(win, ["file:///tmp/UMBRDAT.MPQ"]))
            elif action[0] == "key":
                self.xdotool("key", action[1])
            else:
                self.xdotool(*action)

    def test_dropped_archive_is_accepted_in_any_letter_case(self):
        cases = [
            (["file:///home/user/games/umbrdat.mpq"], b"/home/user/games/umbrdat.mpq\n"),
            (["file:///srv/UmbrDat.Mpq"], b"/srv/UmbrDat.Mpq\n"),
            (["file:///home/user/My%20Games/Umbrak/UMBRDAT.MPQ"],
             b"/home/user/My Games/Umbrak/UMBRDAT.MPQ\n"),
            (["file:///media/J%C3%BCrgen/UMBRDAT.MPQ"], "/media/Jürgen/UMBRDAT.MPQ\n".encode()),
            # Several files in one drop: each judged alone, every match printed.
            (["file:///a/readme.txt", "file:///b/UMBRDAT.MPQ", "file:///c/x.mpq",
              "file:///d/umbrdat.mpq"], b"/b/UMBRDAT.MPQ\n/d/umbrdat.mpq\n"),
        ]
        for uris, out in cases:
            with self.subTest(uris=uris):
                proc, win = self.start("--drop")
                self.assertTrue(self.screen.drag_files(win, uris))
                self.assertEnds(proc, 0, out)

    def test_other_files_flash_the_window_and_it_stays_open(self):
        proc, win = self.start("--drop")
        for uri in ("file:///x/UMBRDAT.MPQ.bak", "file:///x/UMBRDAT.zip", "file:///x/other.mpq",
                    "file:///x/UMBRDAT.MPQ/",
                    # A name holding a newline would reach the caller as two lines.
                    "file:///x/evil%0A/UMBRDAT.MPQ", "file:///x/UMBRDAT.MPQ%0A"):
            with self.subTest(uri=uri):
                self.assertTrue(self.screen.drag_files(win, [uri]))
                self.assertFlashes(win)
                self.assertStillOpen(proc, win)
        self.assertTrue(self.screen.drag_files(win, ["file:///y/UMBRDAT.MPQ"]))
        self.assertEnds(proc, 0, b"/y/UMBRDAT.MPQ\n")

    def test_matching_drop_handled_together_with_a_close(self):
        for order in ("before", "after"):
            with self.subTest(close=order):
                proc, win = self.start("--drop")
                close = lambda: self.screen.close_window(win, flush=False)
                self.assertTrue(self.screen.drag_files(win, ["file:///z/UMBRDAT.MPQ"], **{order: close}))
                self.assertEnds(proc, 0, b"/z/UMBRDAT.MPQ\n")

    def test_window_modes_need_no_libdbus(self):
        no_dbus = {"LD_PRELOAD": os.environ["VAULTSCOUT_NO_DBUS_PRELOAD"],
                   "ASAN_OPTIONS": self.env()["ASAN_OPTIONS"] + ":verify_asan_link_order=0"}
        proc, win = self.start("--info", **no_dbus)
        self.focus(win)
        self.xdotool("key", "Return")
        self.assertEnds(proc, 0)
        proc, win = self.start("--drop", **no_dbus)
        self.assertTrue(self.screen.drag_files(win, ["file:///n/UMBRDAT.MPQ"]))
        self.assertEnds(proc, 0, b"/n/UMBRDAT.MPQ\n")

    def test_failures_before_the_window(self):
        tmp = self.services.tmp
        not_bmp = os.path.join(tmp, "picture.png.bmp")
        with open(not_bmp, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + b"\0" * 200)
        truncated = os.path.join(tmp, "truncated.bmp")
        with open(self.picture, "rb") as src, open(truncated, "wb") as f:
            f.write(src.read()[:40])
        too_wide = os.path.join(tmp, "too-wide.bmp")
        write_bmp(too_wide, 20000, 1, lambda x, y: (0, 0, 0))
        free_display = ":%d" % (int(self.display[1:]) + 1000)
        cases = [
            ("no display", ["--info", self.picture], {"DISPLAY": None}),
            ("no display, drop mode", ["--drop", self.picture], {"DISPLAY": None}),
            ("missing picture", ["--drop", os.path.join(tmp, "absent.bmp")], {}),
            ("picture named like an option", ["--info", "--portal"], {}),
            ("directory", ["--info", tmp], {}),
            ("not a BMP", ["--info", not_bmp], {}),
            ("truncated BMP", ["--drop", truncated], {}),
            ("picture too large for a window", ["--info", too_wide], {}),
            ("video does not start: no X server there", ["--info", self.picture],
             {"DISPLAY": free_display}),
            ("video does not start: empty DISPLAY", ["--info", self.picture], {"DISPLAY": ""}),
            ("video does not start: Wayland socket absent", ["--drop", self.picture],
             {"DISPLAY": None, "WAYLAND_DISPLAY": "wayland-absent"}),
        ]
        for name, args, change in cases:
            with self.subTest(name):
                env = self.env()
                for key, value in change.items():
                    if value is None:
                        env.pop(key, None)
                    else:
                        env[key] = value
                proc = self.services.start_vaultscout(args, env)
                result = self.services.finish(proc)
                self.assertEqual((result.status, result.out, result.err), (2, b"", b""), result)


if __name__ == "__main__":
    unittest.main()
