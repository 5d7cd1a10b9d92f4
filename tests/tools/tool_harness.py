# SPDX-License-Identifier: Zlib
"""Shared pieces of the tools' script tests: where the programs are, a
private temporary directory, and child processes that are always stopped
by process id, also when a test fails or is killed."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from test_processes import SANITIZER_STATUS, clean_env, end_with_parent, start_xvfb  # noqa: E402,F401

TOOLS = os.environ.get("REELKIT_TOOLS_DIR", "")


def tool(name):
    return os.path.join(TOOLS, name)


class ToolTestCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="reelkit-tools-")
        self._procs = []
        self.addCleanup(self._cleanup)

    def _cleanup(self):
        for proc in reversed(self._procs):
            self.stop(proc)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.tmp, *names)

    def spawn(self, argv, env=None, **kw):
        kw.setdefault("stdin", subprocess.DEVNULL)
        proc = subprocess.Popen(argv, env=env if env is not None else clean_env(self.tmp),
                                preexec_fn=end_with_parent, **kw)
        self._procs.append(proc)
        return proc

    def stop(self, proc, grace=3.0):
        if proc.poll() is not None:
            return
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

    def run_tool(self, argv, env=None, timeout=120):
        proc = self.spawn(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.stop(proc)
            out, err = proc.communicate()
            raise AssertionError("%s did not end within %ss: %r" % (argv[0], timeout, err[-2000:]))
        return proc.returncode, out.decode(errors="replace"), err.decode(errors="replace")

    def check_tool(self, argv, **kw):
        status, out, err = self.run_tool(argv, **kw)
        self.assertEqual(status, 0, "%s: %s" % (" ".join(argv), err[-3000:]))
        return out

    def start_xvfb(self, width=1024, height=768):
        """An X server on a display number it picks itself; answers DISPLAY."""
        return start_xvfb(self.spawn, clean_env(self.tmp), width, height)


def wait_for(predicate, timeout, what):
    """Polls until predicate() answers something true; a time-out against
    hangs, not a measure of speed."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def set_frame_rate_code(path, code):
    """Rewrites the header's signed frame-rate code in place."""
    with open(path, "r+b") as f:
        f.seek(16)
        f.write(code.to_bytes(4, "little", signed=True))


def packet_starts(path):
    """Offsets of the frame packets and of the end of the last one, from the
    header and frame index, read here independently of the tools."""
    with open(path, "rb") as f:
        data = f.read()
    packets = int.from_bytes(data[12:16], "little") + (data[20] & 1)
    trees = int.from_bytes(data[52:56], "little")
    offset = 104 + 5 * packets + trees
    starts = []
    for k in range(packets):
        starts.append(offset)
        offset += int.from_bytes(data[104 + 4 * k:108 + 4 * k], "little") & ~3
    return starts + [offset]
