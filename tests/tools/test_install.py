# SPDX-License-Identifier: Zlib
"""The installed package: layout, SONAME, exported symbols, the installed
tools, and a consumer project built against it with find_package and with
pkg-config, run on a sample video."""
import os
import shlex
import subprocess

from tool_harness import ToolTestCase, clean_env

BUILD_DIR = os.environ["REELKIT_BUILD_DIR"]
CMAKE = os.environ["REELKIT_CMAKE"]
CXX = os.environ["REELKIT_CXX"]
# Flags the build itself used that a program linking the library needs too
# (the sanitizers' run-time libraries).
CONSUMER_FLAGS = os.environ.get("REELKIT_CONSUMER_FLAGS", "")
HERE = os.path.dirname(os.path.abspath(__file__))

PUBLIC_FUNCTIONS = [
    "Smacker_Open", "Smacker_Close", "Smacker_GetNextFrame", "Smacker_Rewind", "Smacker_GetPalette",
    "Smacker_DidPaletteChange", "Smacker_GetFrame", "Smacker_GetFrameSize", "Smacker_GetNumFrames",
    "Smacker_GetCurrentFrameNum", "Smacker_GetFrameRate", "Smacker_GetFrameDuration",
    "Smacker_GetNumAudioTracks",
    "Smacker_GetAudioTrackDetails", "Smacker_GetAudioData", "Smacker_GetLastError",
]


class InstallTest(ToolTestCase):
    def setUp(self):
        super().setUp()
        self.prefix = self.path("prefix")
        self.check_tool([CMAKE, "--install", BUILD_DIR, "--prefix", self.prefix], env=dict(os.environ))
        self.env = clean_env(self.tmp, PATH=os.environ["PATH"])

    def consumer_output(self, program, env):
        sample = self.path("sample.smk")
        self.check_tool([os.path.join(self.prefix, "bin", "reelkit-encode"), "-o", sample, "--test-pattern"],
                        env=env)
        return self.check_tool([program, sample], env=env)

    def test_layout_soname_and_exported_symbols(self):
        lib = os.path.join(self.prefix, "lib")
        self.assertEqual(os.readlink(os.path.join(lib, "libreelkit.so")), "libreelkit.so.1")
        self.assertEqual(os.readlink(os.path.join(lib, "libreelkit.so.1")), "libreelkit.so.1.0.0")
        dynamic = subprocess.run(["readelf", "-d", os.path.join(lib, "libreelkit.so.1.0.0")],
                                 capture_output=True, text=True, check=True).stdout
        self.assertIn("Library soname: [libreelkit.so.1]", dynamic)
        for path in ["include/reelkit/smacker.h", "include/reelkit/smacker_common.h",
                     "include/reelkit/smacker_decoder.h", "include/reelkit/export.h", "include/reelkit/playback.h",
                     "include/reelkit/version.h",
                     "lib/cmake/reelkit/reelkitConfig.cmake", "lib/cmake/reelkit/reelkitConfigVersion.cmake",
                     "lib/pkgconfig/reelkit.pc", "bin/reelkit-play", "bin/reelkit-info", "bin/reelkit-dump",
                     "bin/reelkit-encode"]:
            self.assertTrue(os.path.exists(os.path.join(self.prefix, path)), path)

        symbols = subprocess.run(["nm", "-D", "--defined-only", "-C", os.path.join(lib, "libreelkit.so")],
                                 capture_output=True, text=True, check=True).stdout.splitlines()
        names = [line.split(" ", 2)[2] for line in symbols if line.count(" ") >= 2]
        allowed = ("Smacker_", "ReelkitPlayback_", "SmackerCommon::", "SmackerDecoder::", "classInstances",
                   "typeinfo for SmackerDecoder", "typeinfo name for SmackerDecoder")
        self.assertEqual([n for n in names if not n.startswith(allowed)], [], "exported beyond the API")
        for function in PUBLIC_FUNCTIONS:
            self.assertTrue(any(n.startswith(function + "(") for n in names), function)
        self.assertIn("classInstances", names)
        for method in ["SmackerDecoder::Open(SDL_RWops*)", "SmackerDecoder::DecodeFrame(unsigned int)",
                       "SmackerCommon::FileStream::ReadUint32LE()", "SmackerCommon::BitReader::GetBits(unsigned int)",
                       "SmackerCommon::LogError(std::__cxx11::basic_string<char, std::char_traits<char>, "
                       "std::allocator<char> > const&)"]:
            self.assertIn(method, names)

    def test_consumer_builds_with_find_package_and_runs(self):
        build = self.path("consumer-build")
        self.check_tool([CMAKE, "-S", os.path.join(HERE, "consumer"), "-B", build,
                         "-DCMAKE_PREFIX_PATH=" + self.prefix, "-DCMAKE_CXX_COMPILER=" + CXX,
                         "-DCMAKE_CXX_FLAGS=" + CONSUMER_FLAGS], env=self.env)
        self.check_tool([CMAKE, "--build", build], env=self.env)
        # The imported target carries the library's directory into the
        # program's run path: no LD_LIBRARY_PATH needed.
        out = self.consumer_output(os.path.join(build, "consumer"), self.env)
        # Audio: four seconds of tone less the 3 samples past 48 frames of 83.33 ms.
        self.assertEqual(out, "192x144 frames=48 audio=176394 checksum=%s\n" % self.expected_checksum())

    def test_consumer_builds_with_pkg_config_and_runs(self):
        env = dict(self.env, PKG_CONFIG_PATH=os.path.join(self.prefix, "lib", "pkgconfig"))
        flags = self.check_tool(["pkg-config", "--cflags", "--libs", "reelkit"], env=env)
        self.assertIn("-I" + os.path.join(self.prefix, "include"), flags)
        self.assertIn("-lSDL2", flags, "the SDL2 dependency comes along")
        program = self.path("consumer-pc")
        self.check_tool([CXX, "-std=c++17"] + shlex.split(CONSUMER_FLAGS) +
                        [os.path.join(HERE, "consumer", "consumer.cpp"), "-o", program] + shlex.split(flags),
                        env=env)
        env["LD_LIBRARY_PATH"] = os.path.join(self.prefix, "lib")
        out = self.consumer_output(program, env)
        self.assertEqual(out, "192x144 frames=48 audio=176394 checksum=%s\n" % self.expected_checksum())

    def test_c_program_builds_against_the_package_and_plays(self):
        """examples/cutscene.c, C99 and nothing else, through pkg-config:
        the playback object's interface from its installed header."""
        env = dict(self.env, PKG_CONFIG_PATH=os.path.join(self.prefix, "lib", "pkgconfig"))
        flags = self.check_tool(["pkg-config", "--cflags", "--libs", "reelkit"], env=env)
        program = self.path("cutscene")
        source = os.path.join(HERE, "..", "..", "examples", "cutscene.c")
        self.check_tool([CXX, "-x", "c", "-std=c99", "-Wall", "-Werror", source, "-x", "none"] +
                        shlex.split(CONSUMER_FLAGS) + ["-o", program] + shlex.split(flags), env=env)
        env["LD_LIBRARY_PATH"] = os.path.join(self.prefix, "lib")
        env.update(SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=self.path("sound.raw"),
                   SDL_DISKAUDIODELAY="0")
        out = self.consumer_output(program, env)
        self.assertTrue(out.startswith("cutscene: ended after "), out)

    def expected_checksum(self):
        """The checksum of the sample clip's frames as the dump tool sees
        them, computed here from its PNGs."""
        from PIL import Image
        env = self.env
        sample = self.path("sample-for-sum.smk")
        self.check_tool([os.path.join(self.prefix, "bin", "reelkit-encode"), "-o", sample, "--test-pattern"], env=env)
        frames = self.path("sum-frames")
        self.check_tool([os.path.join(self.prefix, "bin", "reelkit-dump"), sample, frames], env=env)
        checksum = 0
        for f in range(48):
            for pixel in Image.open(os.path.join(frames, "frame-%05d.png" % f)).tobytes():
                checksum = (checksum * 31 + pixel) & 0xFFFFFFFF
        return "%08x" % checksum
