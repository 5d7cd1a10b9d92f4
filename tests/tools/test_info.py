"""reelkit-info on the sample clip, in text and JSON, and on files that do
not open."""
import json
import os

from tool_harness import ToolTestCase, tool


class InfoTest(ToolTestCase):
    def encode_sample(self, *flags):
        path = self.path("sample.smk")
        self.check_tool([tool("reelkit-encode"), "-o", path, "--test-pattern"] + list(flags))
        return path

    def test_json_describes_the_sample_clip(self):
        path = self.encode_sample("--ring", "--smk2")
        info = json.loads(self.check_tool([tool("reelkit-info"), "--json", path]))
        self.assertEqual(info, {
            "file": path,
            "signature": "SMK2",
            "width": 192,
            "height": 144,
            "frames": 48,
            "ring_frame": True,
            "frames_per_second": 12,
            "duration_seconds": 4.0,
            "audio_tracks": [
                {"track": 0, "sample_rate": 22050, "channels": 1, "bits_per_sample": 16,
                 "buffer_size": 1838 * 2},  # 22050 / 12 samples, rounded up
            ],
        })

    def test_text_names_every_fact(self):
        path = self.encode_sample()
        out = self.check_tool([tool("reelkit-info"), path])
        for line in ["signature:   SMK4", "size:        192 x 144", "frames:      48\n",
                     "frame rate:  12 fps", "duration:    4.000 s",
                     "audio 0:     22050 Hz, mono, 16-bit, buffer 3676 bytes"]:
            self.assertIn(line, out)
        self.assertNotIn("ring", out)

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

    def test_usage_errors(self):
        for argv in ([], ["--bogus", "x.smk"], ["a.smk", "b.smk"]):
            status, _, err = self.run_tool([tool("reelkit-info")] + argv)
            self.assertEqual(status, 2, argv)
            self.assertIn("usage", err)
