# SPDX-License-Identifier: Zlib
"""The command line: which arguments choose which mode, and the usage text."""
import subprocess
import unittest

from harness import VAULTSCOUT, Services, base_env

USAGE = b"usage: vaultscout --portal | --drop IMAGE.bmp | --info IMAGE.bmp\n"


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        self.services = Services()
        self.addCleanup(self.services.close)
        # No display and no bus: every mode that is reached fails quietly
        # with 2, which tells it apart from the usage answer.
        self.env = base_env(self.services.tmp)

    def test_usage_text(self):
        self.assertEqual(len(USAGE), 65)
        for args in ([], ["--portal", "x"], ["--portal", "--portal"], ["--drop"], ["--info"],
                     ["--drop", "a.bmp", "b.bmp"], ["--info", "a.bmp", "--portal"],
                     ["--DROP", "a.bmp"], ["--Info", "a.bmp"], ["--PORTAL"], ["--help"], ["-h"],
                     ["portal"], [""], ["--drop=a.bmp"], ["a.bmp", "--drop"]):
            with self.subTest(args=args):
                result = self.services.run_vaultscout(args, self.env)
                self.assertEqual((result.status, result.out, result.err), (2, b"", USAGE), result)

    def test_usage_text_names_the_program_whatever_it_was_started_as(self):
        result = subprocess.run(["/some/other-name"], executable=VAULTSCOUT, env=self.env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (2, b"", USAGE))

    def test_modes_are_reached_without_usage_text(self):
        # Each of these reaches its mode, which fails for want of a display
        # or a bus; a picture path starting with "--" is still a path.
        for args in (["--portal"], ["--drop", "a.bmp"], ["--info", "a.bmp"], ["--info", "--portal"],
                     ["--drop", "--drop"]):
            with self.subTest(args=args):
                result = self.services.run_vaultscout(args, self.env)
                self.assertEqual((result.status, result.out, result.err), (2, b"", b""), result)

    def test_not_linked_against_libdbus(self):
        dynamic = subprocess.run(["readelf", "-d", VAULTSCOUT], capture_output=True, check=True,
                                 text=True).stdout
        needed = [line.split("[")[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line]
        self.assertTrue(any(n.startswith("libSDL2") for n in needed), needed)
        self.assertFalse([n for n in needed if "dbus" in n], needed)


if __name__ == "__main__":
    unittest.main()
