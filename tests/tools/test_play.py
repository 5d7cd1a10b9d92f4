"""reelkit-play in a real X server (Xvfb): the window's size, the first
frame on screen, pause and rewind, quitting, and running without a display.

Sound goes to SDL's dummy driver: test machines have no sound device."""
import os
import subprocess

from PIL import Image
from Xlib import X, Xatom, display
from Xlib.protocol import event

from tool_harness import ToolTestCase, clean_env, tool, wait_for

SCALE = 2


class PlayTest(ToolTestCase):
    def setUp(self):
        super().setUp()
        self.smk = self.path("sample.smk")
        self.check_tool([tool("reelkit-encode"), "-o", self.smk, "--test-pattern"])
        self.check_tool([tool("reelkit-dump"), self.smk, self.path("frames"), "--frames", "0-0"])
        frame = Image.open(self.path("frames", "frame-00000.png"))
        self.assertEqual(frame.mode, "P")
        self.width, self.height = frame.size
        self.first_frame = frame.convert("RGB").resize((self.width * SCALE, self.height * SCALE),
                                                       Image.NEAREST).tobytes()

    def start_player(self, *flags):
        self.disp_name = self.start_xvfb()
        self.x = display.Display(self.disp_name)
        self.addCleanup(self.x.close)
        env = clean_env(self.tmp, DISPLAY=self.disp_name, SDL_AUDIODRIVER="dummy")
        # SDL's X11 and audio back ends keep allocations until the process
        # ends; LeakSanitizer would report those, so leaks are not checked
        # in this process alone.
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
        self.player = self.spawn([tool("reelkit-play"), "--scale", str(SCALE)] + list(flags) + [self.smk],
                                 env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.window = wait_for(self.find_window, 30, "the player's window")

    def find_window(self):
        if self.player.poll() is not None:
            raise AssertionError("reelkit-play ended (%s): %r" % (self.player.returncode,
                                                                  self.player.stderr.read()[-2000:]))
        net_wm_pid = self.x.intern_atom("_NET_WM_PID")
        for win in self.x.screen().root.query_tree().children:
            try:
                prop = win.get_full_property(net_wm_pid, Xatom.CARDINAL)
                if prop is not None and prop.value[0] == self.player.pid and \
                        win.get_attributes().map_state == X.IsViewable:
                    return win
            except Exception:  # the window went away meanwhile
                continue
        return None

    def screenshot(self):
        geo = self.window.get_geometry()
        raw = self.window.get_image(0, 0, geo.width, geo.height, X.ZPixmap, 0xFFFFFFFF).data
        rgb = bytearray(len(raw) // 4 * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = raw[2::4], raw[1::4], raw[0::4]  # B, G, R, unused
        return bytes(rgb)

    def shows_first_frame(self):
        return self.screenshot() == self.first_frame

    def key(self, name):
        subprocess.run(["xdotool", "windowfocus", "--sync", str(self.window.id)],
                       env={"DISPLAY": self.disp_name, "PATH": os.environ["PATH"]}, check=True, timeout=20)
        subprocess.run(["xdotool", "key", name], env={"DISPLAY": self.disp_name, "PATH": os.environ["PATH"]},
                       check=True, timeout=20)

    def finish(self, timeout=60):
        try:
            out, err = self.player.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.stop(self.player)
            raise AssertionError("reelkit-play did not end")
        return self.player.returncode, err.decode(errors="replace")

    def test_window_has_the_scaled_size_shows_frame_0_and_escape_quits(self):
        self.start_player("--paused")
        geo = self.window.get_geometry()
        self.assertEqual((geo.width, geo.height), (192 * SCALE, 144 * SCALE))
        wait_for(self.shows_first_frame, 30, "frame 0 on screen")
        self.key("Escape")
        status, err = self.finish()
        self.assertEqual(status, 0, err)

    def test_space_resumes_and_pauses_and_r_rewinds_to_frame_0(self):
        self.start_player("--paused")
        wait_for(self.shows_first_frame, 30, "frame 0 on screen")
        self.key("space")
        wait_for(lambda: not self.shows_first_frame(), 30, "the video to move on")
        self.key("space")
        self.key("r")
        wait_for(self.shows_first_frame, 30, "frame 0 again after the rewind")
        self.key("Escape")
        status, err = self.finish()
        self.assertEqual(status, 0, err)

    def test_closing_the_window_quits(self):
        self.start_player("--loop")
        protocols = self.x.intern_atom("WM_PROTOCOLS")
        delete = self.x.intern_atom("WM_DELETE_WINDOW")
        message = event.ClientMessage(window=self.window, client_type=protocols,
                                      data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        self.window.send_event(message, event_mask=X.NoEventMask)
        self.x.flush()
        status, err = self.finish()
        self.assertEqual(status, 0, err)

    def test_the_video_ends_by_itself(self):
        self.start_player()
        status, err = self.finish(timeout=120)
        self.assertEqual(status, 0, err)

    def test_without_a_display_it_says_so(self):
        status, out, err = self.run_tool([tool("reelkit-play"), self.smk])
        self.assertEqual(status, 2, err)
        self.assertIn("no display", err)
        self.assertNotIn("Sanitizer", err)

    def test_a_track_without_audio_is_refused(self):
        status, _, err = self.run_tool([tool("reelkit-play"), "--track", "3", self.smk],
                                       env=clean_env(self.tmp, DISPLAY=":9999"))
        self.assertEqual(status, 2, err)
        self.assertIn("track 3 has no audio", err)
