"""Shared pieces of the tools' script tests: where the programs are, a
private temporary directory, and child processes that are always stopped
by process id, also when a test fails or is killed."""
import ctypes
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1

TOOLS = os.environ.get("REELKIT_TOOLS_DIR", "")
# A sanitizer report must not pass for one of the programs' own statuses.
SANITIZER_STATUS = 86


def tool(name):
    return os.path.join(TOOLS, name)


def _end_with_parent():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def clean_env(tmp, **extra):
    """No display, no sound server, nothing from the developer's session."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": tmp,
        "LANG": "C",
        "XDG_RUNTIME_DIR": tmp,
        "ASAN_OPTIONS": "exitcode=%d" % SANITIZER_STATUS,
        "UBSAN_OPTIONS": "exitcode=%d:print_stacktrace=1" % SANITIZER_STATUS,
    }
    env.update(extra)
    return env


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
                                preexec_fn=_end_with_parent, **kw)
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
        read_end, write_end = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % (width, height),
                    "-nolisten", "tcp", "-noreset"],
                   pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        return ":" + number.decode()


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
