# SPDX-License-Identifier: Zlib
"""reelkit-info on the sample clip, in text and JSON: exact frame times,
files cut short, and files that do not open or are no files at all."""
import json
import os
import subprocess

from tool_harness import ToolTestCase, packet_starts, set_frame_rate_code, tool

INT32_MAX = 2**31 - 1
INT32_MIN = -2**31


class InfoTest(ToolTestCase):
    def encode_sample(self, *flags):
        path = self.path("sample.smk")
        self.check_tool([tool("reelkit-encode"), "-o", path, "--test-pattern"] + list(flags))
        return path

    def test_json_describes_the_sample_clip(self):
        path = self.encode_sample("--ring", "--smk2")
        set_frame_rate_code(path, -8333)  # 83.33 ms
        info = json.loads(self.check_tool([tool("reelkit-info"), "--json", path]))
        self.assertAlmostEqual(info.pop("frames_per_second"), 1e6 / 83330, places=6)
        self.assertAlmostEqual(info.pop("duration_seconds"), 48 * 0.08333, places=6)
        size = os.path.getsize(path)
        self.assertEqual(info.pop("file_size"), size)
        self.assertAlmostEqual(info.pop("average_bit_rate"), size * 8 / (48 * 0.08333), places=3)
        self.assertEqual(info, {
            "file": path,
            "signature": "SMK2",
            "width": 192,
            "height": 144,
            "frames": 48,
            "ring_frame": True,
            "frame_duration_us": 83330,
            "truncated": None,
            "audio_tracks": [
                {"track": 0, "sample_rate": 22050, "channels": 1, "bits_per_sample": 16,
                 "buffer_size": 1838 * 2},  # 22050 / 12 samples, rounded up
            ],
        })

    def test_text_names_every_fact(self):
        path = self.encode_sample()
        set_frame_rate_code(path, -8333)
        out = self.check_tool([tool("reelkit-info"), path])
        for line in ["signature:   SMK4", "size:        192 x 144", "frames:      48\n",
                     "frame rate:  12.0005 fps (83.33 ms per frame)\n", "duration:    4.000 s",
                     "audio 0:     22050 Hz, mono, 16-bit, buffer 3676 bytes"]:
            self.assertIn(line, out)
        self.assertNotIn("ring", out)
        self.assertNotIn("truncated", out)

    def test_rate_and_duration_come_from_the_exact_frame_time(self):
        path = self.encode_sample()
        # code: frame time in microseconds, the text's rate line, duration of 48 frames
        cases = [
            (67, 67000, "14.9254 fps (67 ms per frame)", "3.216 s"),
            (-6667, 66670, "14.9993 fps (66.67 ms per frame)", "3.200 s"),
            (-3337, 33370, "29.967 fps (33.37 ms per frame)", "1.602 s"),
            (0, 100000, "10 fps (100 ms per frame)", "4.800 s"),
            (1, 1000, "1000 fps (1 ms per frame)", "0.048 s"),
            (-1, 10, "100000 fps (0.01 ms per frame)", "0.000 s"),
            (INT32_MAX, INT32_MAX * 1000, "4.657e-07 fps (2147483647 ms per frame)", "103079215.056 s"),
            (INT32_MIN, 2**31 * 10, "4.657e-05 fps (21474836.48 ms per frame)", "1030792.151 s"),
        ]
        for code, micros, rate, duration in cases:
            with self.subTest(code=code):
                set_frame_rate_code(path, code)
                out = self.check_tool([tool("reelkit-info"), path])
                self.assertIn("frame rate:  %s\n" % rate, out)
                self.assertIn("duration:    %s\n" % duration, out)
                info = json.loads(self.check_tool([tool("reelkit-info"), "--json", path]))
                self.assertEqual(info["frame_duration_us"], micros)
                self.assertIsInstance(info["frames_per_second"], float)
                self.assertAlmostEqual(info["frames_per_second"] / (1e6 / micros), 1.0, places=8)
                self.assertAlmostEqual(info["duration_seconds"] / (48 * micros / 1e6), 1.0, places=8)

    def test_a_file_cut_short_is_reported_with_the_missing_frames(self):
        whole = self.encode_sample()
        starts = packet_starts(whole)
        self.assertEqual(len(starts), 49)
        size = starts[-1]
        self.assertEqual(os.path.getsize(whole), size)
        with open(whole, "rb") as f:
            data = f.read()
        # where the file ends, the first frame that is not whole in it
        cases = [(size - 1, 47), (starts[30], 30), (starts[30] + 1, 30), (starts[1] - 1, 0)]
        for length, first_missing in cases:
            with self.subTest(length=length):
                cut = self.path("cut.smk")
                with open(cut, "wb") as f:
                    f.write(data[:length])
                message = "truncated: frames %d to 47 lie past the end of the file (%d of %d bytes present)" % (
                    first_missing, length, size)
                self.assertIn(message + "\n", self.check_tool([tool("reelkit-info"), cut]))
                info = json.loads(self.check_tool([tool("reelkit-info"), "--json", cut]))
                self.assertEqual(info["truncated"], {
                    "first_missing_frame": first_missing, "last_frame": 47, "present_bytes": length,
                    "expected_bytes": size, "index_complete": True, "message": message})

        # Cut inside the frame index: the packets' sizes are unknown, so the
        # whole file is only known to be at least header and index long.
        cut = self.path("cut.smk")
        with open(cut, "wb") as f:
            f.write(data[:200])
        self.assertIn("truncated: frames 0 to 47 lie past the end of the file (200 of at least %d bytes present)\n"
                      % starts[0], self.check_tool([tool("reelkit-info"), cut]))

    def test_a_video_without_audio_says_so(self):
        bmp = self.path("f.bmp")
        # A 4x4 8-bit BMP with a two-colour palette, written by hand.
        pixels = bytes([0, 1, 0, 1] * 4)
        palette = bytes([0, 0, 0, 0, 255, 255, 255, 0]) + bytes(4 * 254)
        header_size = 14 + 40 + len(palette)
        with open(bmp, "wb") as f:
            f.write(b"BM" + (header_size + len(pixels)).to_bytes(4, "little") + bytes(4) +
                    header_size.to_bytes(4, "little"))
            f.write((40).to_bytes(4, "little") + (4).to_bytes(4, "little") + (4).to_bytes(4, "little") +
                    (1).to_bytes(2, "little") + (8).to_bytes(2, "little") + bytes(4) +
                    len(pixels).to_bytes(4, "little") + bytes(8) + (256).to_bytes(4, "little") + bytes(4))
            f.write(palette + pixels)
        smk = self.path("still.smk")
        self.check_tool([tool("reelkit-encode"), "-o", smk, "--fps", "25", bmp])
        info = json.loads(self.check_tool([tool("reelkit-info"), "--json", smk]))
        self.assertEqual((info["frames"], info["frames_per_second"], info["audio_tracks"]), (1, 25, []))
        self.assertIn("audio:       none", self.check_tool([tool("reelkit-info"), smk]))

    def test_files_that_do_not_open_give_the_reason_and_fail(self):
        not_video = self.path("notes.txt")
        with open(not_video, "w") as f:
            f.write("SMK3 is not a signature\n")
        cases = [
            (not_video, "Unknown Smacker signature"),
            (self.path("missing.smk"), "missing.smk"),
        ]
        for path, message in cases:
            for flags in ([], ["--json"]):
                status, out, err = self.run_tool([tool("reelkit-info")] + flags + [path])
                self.assertEqual(status, 1, err)
                self.assertEqual(out, "")
                self.assertIn(message, err)

    def test_frames_lists_every_packet(self):
        path = self.encode_sample("--ring")
        set_frame_rate_code(path, -6667)
        with open(path, "r+b") as f:
            data = bytearray(f.read())
            data[104 + 4] |= 1  # frame 1's size word: a flag bit the size leaves out
            f.seek(0)
            f.write(data)
        starts = packet_starts(path)
        info = json.loads(self.check_tool([tool("reelkit-info"), "--json", "--frames", path]))
        self.assertEqual(info["file_size"], len(data))
        self.assertAlmostEqual(info["average_bit_rate"], len(data) * 8 / (48 * 0.06667), places=3)
        packets = info["frame_packets"]
        self.assertEqual(len(packets), 49)
        flags = data[104 + 4 * 49:104 + 5 * 49]
        for k, p in enumerate(packets):
            with self.subTest(frame=k):
                self.assertEqual((p["frame"], p["offset"], p["size"]), (k, starts[k], starts[k + 1] - starts[k]))
                self.assertAlmostEqual(p["time_seconds"], k * 0.06667, places=9)
                self.assertEqual(p["size_low_bits"], 1 if k == 1 else 0)
                self.assertEqual((p["ring_frame"], p["whole"]), (k == 48, True))
                self.assertEqual(p["palette"], bool(flags[k] & 1))
                at = starts[k] + (4 * data[starts[k]] if flags[k] & 1 else 0)
                expected_audio = [{"track": 0, "size": int.from_bytes(data[at:at + 4], "little")}] \
                    if flags[k] & 2 else []
                self.assertEqual(p["audio"], expected_audio)
        # Frame 0 carries the palette and the sound of the first frame.
        self.assertTrue(packets[0]["palette"])
        self.assertGreater(packets[0]["audio"][0]["size"], 8)

        out = self.check_tool([tool("reelkit-info"), "--frames", path])
        self.assertIn("file size:   %d bytes" % len(data), out)
        lines = out[out.index("  frame "):].splitlines()
        self.assertEqual(lines[0].split(), ["frame", "time", "(s)", "offset", "size", "bits", "palette", "track", "0"])
        self.assertEqual(len(lines), 50)
        row = lines[2].split()
        self.assertEqual(row[:6], ["1", "0.067", str(starts[1]), str(starts[2] - starts[1]), "01",
                                   "yes" if flags[1] & 1 else "-"])
        self.assertEqual(row[6], str(packets[1]["audio"][0]["size"]))
        self.assertTrue(lines[49].endswith("ring frame"), lines[49])

        # Packets that lie past the end say so; their chunks are unknown.
        cut = self.path("cut.smk")
        with open(cut, "wb") as f:
            f.write(data[:starts[40]])
        listed = json.loads(self.check_tool([tool("reelkit-info"), "--json", "--frames", cut]))["frame_packets"]
        self.assertEqual([p["whole"] for p in listed], [True] * 40 + [False] * 9)
        self.assertEqual(listed[40]["audio"], [{"track": 0, "size": None}])
        self.assertIn("past the end of the file", self.check_tool([tool("reelkit-info"), "--frames", cut]))

    def test_input_that_is_not_a_regular_file_is_refused_by_name(self):
        video = self.encode_sample()
        fifo = self.path("fifo.smk")
        os.mkfifo(fifo)
        cases = [(self.tmp, "is a folder, not a video file"), (fifo, "is not a regular file")]
        for path, message in cases:
            for flags in ([], ["--json"]):
                status, out, err = self.run_tool([tool("reelkit-info")] + flags + [path])
                self.assertEqual((status, out), (1, ""), err)
                self.assertIn("%s: %s" % (path, message), err)
        # A video piped in: the program sees /dev/stdin, a pipe.
        with open(video, "rb") as f:
            data = f.read()
        proc = self.spawn([tool("reelkit-info"), "/dev/stdin"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
        try:
            proc.stdin.write(data)
        except BrokenPipeError:
            pass
        out, err = proc.communicate(timeout=120)
        self.assertEqual((proc.returncode, out), (1, b""), err)
        self.assertIn(b"/dev/stdin: is not a regular file", err)
        self.assertNotIn(b"signature", err)

    def test_help_and_version_go_to_standard_output(self):
        for flag, expected in (("--help", "usage: reelkit-info FILE.smk"), ("--version", "reelkit-info (reelkit) ")):
            status, out, err = self.run_tool([tool("reelkit-info"), flag])
            self.assertEqual((status, err), (0, ""), flag)
            self.assertTrue(out.startswith(expected), out)
        self.assertRegex(self.check_tool([tool("reelkit-info"), "--version"]), r"^reelkit-info \(reelkit\) \d+\.\d+\.\d+\n$")

    def test_usage_errors(self):
        for argv in ([], ["--bogus", "x.smk"], ["a.smk", "b.smk"]):
            status, _, err = self.run_tool([tool("reelkit-info")] + argv)
            self.assertEqual(status, 2, argv)
            self.assertIn("usage", err)
