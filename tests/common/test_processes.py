# SPDX-License-Identifier: Zlib
"""Pieces shared by the script tests of the tools and of the locator: a
clean environment, children that end when the test process ends, and an X
server on a display number it picks itself."""
import ctypes
import os
import signal
import subprocess

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1

# A sanitizer report must not pass for one of the programs' own statuses.
SANITIZER_STATUS = 86


def end_with_parent():
    """For preexec_fn: the kernel ends the child when the test process dies,
    so even a test killed by ctest's time-out leaves nothing behind."""
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def clean_env(tmp, **extra):
    """No display, no bus, no sound server, nothing inherited that could point
    a program at the developer's own session."""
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


def start_xvfb(spawn, env, width=1024, height=768):
    """Starts Xvfb through `spawn` (which must stop it by process id) on a
    display number it picks itself among the free ones; answers DISPLAY."""
    read_end, write_end = os.pipe()
    spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % (width, height),
           "-nolisten", "tcp", "-noreset"],
          env=env, pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as f:
        number = f.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not start")
    return ":" + number.decode()
