# SPDX-License-Identifier: Zlib
"""reelkit-play in a real X server (Xvfb): the window's size, the first
frame on screen, pause and rewind, quitting, sound that never runs dry,
tracks mixed and the device's rate chosen, damaged and unusable input, and
running without a (working) display.

Sound goes to SDL's dummy or disk driver: test machines have no sound device."""
import os
import random
import re
import struct
import subprocess
import wave

from PIL import Image
from Xlib import X, Xatom, display
from Xlib.protocol import event

from tool_harness import ToolTestCase, clean_env, packet_starts, set_frame_rate_code, tool, wait_for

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

    def start_player(self, *flags, video=None, **env_extra):
        self.disp_name = self.start_xvfb()
        self.x = display.Display(self.disp_name)
        self.addCleanup(self.x.close)
        env = clean_env(self.tmp, DISPLAY=self.disp_name, **dict({"SDL_AUDIODRIVER": "dummy"}, **env_extra))
        # SDL's X11 and audio back ends keep allocations until the process
        # ends; LeakSanitizer would report those, so leaks are not checked
        # in this process alone.
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
        self.player = self.spawn([tool("reelkit-play"), "--scale", str(SCALE)] + list(flags) + [video or self.smk],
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

    def dumped_frame(self, number, scale=SCALE):
        """The dumped frame `number` as the window shows it at `scale`."""
        path = self.path("frames", "frame-%05d.png" % number)
        if not os.path.exists(path):
            self.check_tool([tool("reelkit-dump"), self.smk, self.path("frames"), "--frames", "%d-%d" % (number, number)])
        frame = Image.open(path).convert("RGB")
        return frame.resize((self.width * scale, self.height * scale), Image.NEAREST).tobytes()

    def title(self):
        prop = self.window.get_full_property(self.x.intern_atom("_NET_WM_NAME"), self.x.intern_atom("UTF8_STRING"))
        return prop.value.decode() if prop is not None else ""

    def wait_for_frame(self, number):
        expected = self.dumped_frame(number)
        wait_for(lambda: self.screenshot() == expected and "frame %d of 48 " % number in self.title(), 30,
                 "frame %d on screen and in the title" % number)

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

    def test_arrows_step_one_frame_while_paused(self):
        self.start_player("--paused")
        wait_for(self.shows_first_frame, 30, "frame 0 on screen")
        self.assertIn("frame 0 of 48 - 0.000 s", self.title())
        for key, number in (("Right", 1), ("Right", 2), ("Right", 3), ("Left", 2), ("Left", 1), ("Right", 2)):
            self.key(key)
            self.wait_for_frame(number)
        self.assertIn("(paused)", self.title())
        # Stepping back past frame 0 stays there.
        self.key("Left")
        self.key("Left")
        self.key("Left")
        self.wait_for_frame(0)
        self.key("Escape")
        status, err = self.finish()
        self.assertEqual(status, 0, err)

    def test_page_keys_and_shift_arrows_seek_ten_seconds(self):
        # One second per frame: ten seconds are ten frames.
        set_frame_rate_code(self.smk, 1000)
        self.start_player("--paused")
        wait_for(self.shows_first_frame, 30, "frame 0 on screen")
        for key, number in (("Next", 10), ("shift+Right", 20), ("Next", 30), ("Prior", 20), ("shift+Left", 10),
                            ("Next", 20), ("Next", 30), ("Next", 40), ("Next", 47), ("Prior", 37)):
            self.key(key)
            self.wait_for_frame(number)
        self.assertIn("frame 37 of 48 - 37.000 s of 48.000 s (paused)", self.title())
        self.key("Escape")
        status, err = self.finish()
        self.assertEqual(status, 0, err)

    def test_f_toggles_fullscreen_with_whole_multiples_and_black_borders(self):
        self.start_player("--paused")
        wait_for(self.shows_first_frame, 30, "frame 0 on screen")
        # No window manager runs under this Xvfb; this stands in for its part,
        # obeying the window's requests to enter and leave fullscreen.
        wm = display.Display(self.disp_name)
        self.addCleanup(wm.close)
        wm.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        wm.sync()
        state = wm.intern_atom("_NET_WM_STATE")
        screen_w, screen_h = wm.screen().width_in_pixels, wm.screen().height_in_pixels

        def obey():
            while wm.pending_events():
                e = wm.next_event()
                if e.type == X.ClientMessage and e.client_type == state:
                    full = e.data[1][0] == 1
                    geometry = (0, 0, screen_w, screen_h) if full else (0, 0, self.width * SCALE,
                                                                         self.height * SCALE)
                    win = wm.create_resource_object("window", e.window.id)
                    win.configure(x=geometry[0], y=geometry[1], width=geometry[2], height=geometry[3])
                    wm.sync()
            return True

        # 1024 x 768 holds five times 192 x 144 (960 x 720), centred on black.
        scale = min(screen_w // self.width, screen_h // self.height)
        left, top = (screen_w - self.width * scale) // 2, (screen_h - self.height * scale) // 2
        frame = self.dumped_frame(0, scale)
        row = self.width * scale * 3
        expected = bytearray(screen_w * screen_h * 3)
        for y in range(self.height * scale):
            start = ((top + y) * screen_w + left) * 3
            expected[start:start + row] = frame[y * row:(y + 1) * row]
        expected = bytes(expected)

        self.key("f")
        wait_for(lambda: obey() and self.window.get_geometry().width == screen_w and self.screenshot() == expected,
                 30, "the fullscreen picture")
        self.key("f")
        wait_for(lambda: obey() and self.window.get_geometry().width == self.width * SCALE and
                 self.shows_first_frame(), 30, "the window back at its size")
        self.key("Escape")
        status, err = self.finish()
        self.assertEqual(status, 0, err)

    def test_the_sound_never_runs_dry(self):
        # SDL's disk driver writes what the device was given, in real time:
        # a gap in the queue would show up as silence inside the track.
        self.check_tool([tool("reelkit-dump"), self.smk, self.path("all")])
        with open(self.path("all", "track-0.wav"), "rb") as f:
            track = f.read()[44:]
        raw = self.path("device.raw")
        self.start_player(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=raw, REELKIT_PLAY_STATS="1")
        status, err = self.finish(timeout=120)
        self.assertEqual(status, 0, err)
        stats = re.search(r"stats: frames shown (\d+), late frames skipped (\d+), sound on, underruns (\d+) ", err)
        self.assertIsNotNone(stats, err)
        shown, skipped, underruns = map(int, stats.groups())
        self.assertEqual(shown + skipped, 48, err)
        self.assertEqual(underruns, 0, err)
        with open(raw, "rb") as f:
            heard = f.read()
        # The device plays silence until playback starts; from there on the
        # track must come through whole.
        start = heard.find(track[:4096])
        self.assertGreaterEqual(start, 0, "the track's start never reached the device")
        self.assertEqual(len(heard[start:start + len(track)]), len(track))
        self.assertTrue(heard[start:start + len(track)] == track, "the sound reached the device with gaps")

    def test_without_a_sound_device_the_pictures_keep_their_own_time(self):
        self.start_player(SDL_AUDIODRIVER="none-such", REELKIT_PLAY_STATS="1")
        status, err = self.finish(timeout=120)
        self.assertEqual(status, 0, err)
        self.assertIn("playing without sound", err)
        stats = re.search(r"stats: frames shown (\d+), late frames skipped (\d+), sound off,", err)
        self.assertIsNotNone(stats, err)
        self.assertEqual(sum(map(int, stats.groups())), 48, err)

    def test_after_stepping_the_sound_resumes_at_the_frame_on_screen(self):
        self.check_tool([tool("reelkit-dump"), self.smk, self.path("rest"), "--frames", "20-47"])
        with open(self.path("rest", "track-0.wav"), "rb") as f:
            rest = f.read()[44:]
        raw = self.path("device.raw")
        self.start_player("--paused", SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=raw)
        wait_for(self.shows_first_frame, 30, "frame 0 on screen")
        for _ in range(21):
            self.key("Right")
        self.key("Left")
        self.wait_for_frame(20)
        self.key("space")
        status, err = self.finish(timeout=120)
        self.assertEqual(status, 0, err)
        with open(raw, "rb") as f:
            heard = f.read()
        # Silence while paused, then the sound of frames 20 to 47 whole.
        start = heard.find(rest[:4096])
        self.assertGreaterEqual(start, 0, "the sound of frame 20 never reached the device")
        self.assertTrue(heard[start:start + len(rest)] == rest, "the sound after the steps is not frames 20 to 47")
        self.assertEqual(heard[:start].strip(b"\0"), b"", "sound played before playback resumed")

    def test_a_file_cut_short_is_named_once_and_q_quits(self):
        with open(self.smk, "rb") as f:
            data = f.read()
        cut = self.path("cut.smk")
        starts = packet_starts(self.smk)
        with open(cut, "wb") as f:
            f.write(data[:starts[40]])
        self.start_player("--loop", video=cut)
        self.key("q")
        status, err = self.finish()
        self.assertEqual(status, 0, err)
        message = "truncated: frames 40 to 47 lie past the end of the file (%d of %d bytes present)" % (
            starts[40], starts[-1])
        self.assertEqual(err.count(message), 1, err)

    def test_without_a_display_it_says_so(self):
        status, out, err = self.run_tool([tool("reelkit-play"), self.smk])
        self.assertEqual(status, 2, err)
        self.assertIn("no display", err)
        self.assertNotIn("Sanitizer", err)

    def test_a_display_nobody_serves_counts_as_no_display(self):
        number = next(n for n in range(600, 700) if not os.path.exists("/tmp/.X11-unix/X%d" % n))
        for extra in ({"DISPLAY": ":%d" % number}, {"SDL_VIDEODRIVER": "offscreen"}, {"SDL_VIDEODRIVER": "dummy"}):
            with self.subTest(**extra):
                env = clean_env(self.tmp, SDL_AUDIODRIVER="dummy", **extra)
                env["ASAN_OPTIONS"] += ":detect_leaks=0"
                status, out, err = self.run_tool([tool("reelkit-play"), self.smk], env=env)
                self.assertEqual(status, 2, err)
                self.assertIn("no display to play on", err)
                self.assertNotIn("Sanitizer", err)

    def test_a_folder_or_a_pipe_is_refused_by_name(self):
        fifo = self.path("fifo.smk")
        os.mkfifo(fifo)
        for path, message in ((self.tmp, "is a folder, not a video file"), (fifo, "is not a regular file")):
            status, _, err = self.run_tool([tool("reelkit-play"), path], env=clean_env(self.tmp, DISPLAY=":9999"))
            self.assertEqual(status, 1, err)
            self.assertIn("%s: %s" % (path, message), err)

    def test_help_and_version_go_to_standard_output(self):
        for flag, expected in (("--help", "usage: reelkit-play FILE.smk"), ("--version", "reelkit-play (reelkit) ")):
            status, out, err = self.run_tool([tool("reelkit-play"), flag])
            self.assertEqual((status, err), (0, ""), flag)
            self.assertTrue(out.startswith(expected), out)

    def test_a_track_without_audio_is_refused(self):
        status, _, err = self.run_tool([tool("reelkit-play"), "--track", "3", self.smk],
                                       env=clean_env(self.tmp, DISPLAY=":9999"))
        self.assertEqual(status, 2, err)
        self.assertIn("track 3 has no audio", err)

    def two_track_video(self):
        """A second of 16 x 16 frames with two tracks of 22050 Hz 16-bit mono
        noise, quiet enough that their sum never clips; answers the video and
        the two tracks as the dump gives them back."""
        frames = []
        for k in range(12):
            picture = Image.new("P", (16, 16))
            picture.putpalette([v for i in range(256) for v in (i, 255 - i, (i * 7) % 256)])
            picture.putdata([(x * 16 + k * 9) % 256 for x in range(256)])
            frames.append(self.path("f%02d.png" % k))
            picture.save(frames[-1])
        noise = random.Random(7)
        sounds = []
        for name in ("a.wav", "b.wav"):
            with wave.open(self.path(name), "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(22050)
                w.writeframes(struct.pack("<22050h", *(noise.randint(-12000, 12000) for _ in range(22050))))
            sounds += ["--audio", self.path(name)]
        video = self.path("two.smk")
        self.check_tool([tool("reelkit-encode"), "-o", video, "--fps", "12"] + sounds + frames)
        self.check_tool([tool("reelkit-dump"), video, self.path("two")])
        tracks = []
        for k in range(2):
            with open(self.path("two", "track-%d.wav" % k), "rb") as f:
                data = f.read()[44:]
            tracks.append(struct.unpack("<%dh" % (len(data) // 2), data))
        return video, tracks

    def play_to_the_end(self, *flags, video=None):
        """Plays under SDL's disk driver; answers what the device was given
        and the statistics line."""
        raw = self.path("device.raw")
        if os.path.exists(raw):
            os.remove(raw)
        self.start_player(*flags, video=video, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=raw, REELKIT_PLAY_STATS="1")
        status, err = self.finish(timeout=120)
        self.assertEqual(status, 0, err)
        with open(raw, "rb") as f:
            return f.read(), err

    def test_the_chosen_tracks_are_mixed_sample_for_sample(self):
        video, (a, b) = self.two_track_video()
        self.assertEqual(len(a), len(b))
        both = struct.pack("<%dh" % len(a), *(max(-32768, min(32767, x + y)) for x, y in zip(a, b)))
        only_b = struct.pack("<%dh" % len(b), *b)
        for flags, expected in (((), both), (("--tracks", "0,1"), both), (("--track", "1"), only_b),
                                (("--tracks", "1"), only_b)):
            with self.subTest(flags=flags):
                heard, err = self.play_to_the_end(*flags, video=video)
                self.assertIn("device 22050 Hz, 1 channel(s)", err)
                start = heard.find(expected[:4096])
                self.assertGreaterEqual(start, 0, "the mix never reached the device")
                self.assertTrue(heard[start:start + len(expected)] == expected, "the device got another mix")

    def test_audio_rate_opens_the_device_at_that_rate(self):
        self.check_tool([tool("reelkit-dump"), self.smk, self.path("all")])
        with open(self.path("all", "track-0.wav"), "rb") as f:
            data = f.read()[44:]
        track = struct.unpack("<%dh" % (len(data) // 2), data)
        heard, err = self.play_to_the_end("--audio-rate", "44100")
        stats = re.search(r"underruns (\d+) .*device 44100 Hz, 1 channel\(s\)", err)
        self.assertIsNotNone(stats, err)
        self.assertEqual(stats.group(1), "0", err)
        heard = struct.unpack("<%dh" % (len(heard) // 2), heard)
        # The tone resampled from 22050 Hz: every other sample of the device's
        # is the track's own, give or take the resampler's rounding, over
        # three seconds of it. Silence comes first, as long as the device
        # waited for playback to start.
        first = next(i for i, v in enumerate(heard) if v != 0)
        seconds = 3 * 22050

        def worst(start):
            return max(abs(heard[start + 2 * i] - track[i]) for i in range(seconds))

        error, start = min((worst(start), start) for start in range(max(0, first - 4), first + 1))
        self.assertLessEqual(error, 64, "the device's sound is not the track at twice its rate")

    def test_track_choices_that_cannot_play_are_refused(self):
        env = clean_env(self.tmp, DISPLAY=":9999")
        for flags, message in ((("--tracks", "0,3"), "track 3 has no audio"),
                               (("--tracks", "0,7"), "--tracks wants track numbers from 0 to 6"),
                               (("--tracks", "0,"), "--tracks wants track numbers"),
                               (("--track", "0,1"), "--track wants a track number"),
                               (("--track", "0", "--tracks", "0"), "--track and --tracks conflict"),
                               (("--audio-rate", "100"), "--audio-rate wants a rate from 8000 to 192000 Hz"),
                               (("--audio-rate", "44.1"), "--audio-rate wants")):
            with self.subTest(flags=flags):
                status, _, err = self.run_tool([tool("reelkit-play")] + list(flags) + [self.smk], env=env)
                self.assertEqual(status, 2, err)
                self.assertIn(message, err)
