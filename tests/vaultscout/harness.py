# SPDX-License-Identifier: Zlib
"""Shared pieces of the locator's tests: private services and program runs.

Every service a test needs (a session bus, an X server, portal services) is
started here on its own socket or display and stopped again by process id,
also when the test fails. Each child asks the kernel to end it when the test
process dies, so that even a test killed by ctest's time-out leaves nothing
behind.
"""
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from test_processes import SANITIZER_STATUS, clean_env, end_with_parent, start_xvfb  # noqa: E402,F401

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_CHILD_SUBREAPER = 36

# Services that the bus starts on demand are the bus's children; when the
# bus ends first they come to us instead of to init, so that we can reap them.
_libc.prctl(_PR_SET_CHILD_SUBREAPER, 1)


VAULTSCOUT = os.environ.get("VAULTSCOUT")
STANDIN_DIR = os.environ.get("VAULTSCOUT_STANDIN_DIR")
HERE = os.path.dirname(os.path.abspath(__file__))
# Helper scripts run with the interpreter that runs the tests.
PYTHON = sys.executable

def _reap_orphans():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def base_env(tmp):
    """A clean environment: no display, no bus, nothing inherited that
    could point the program at the developer's own session."""
    return clean_env(tmp)


class Result:
    def __init__(self, status, out, err, pid):
        self.status = status
        self.out = out
        self.err = err
        self.pid = pid

    def __repr__(self):
        return "status=%r stdout=%r stderr=%r" % (self.status, self.out, self.err[-3000:])


class Services:
    """Owns every process a test starts and a private temporary directory."""

    def __init__(self, prefix="vaultscout-"):
        self.tmp = tempfile.mkdtemp(prefix=prefix)
        self._pids = []
        self._procs = {}
        self.bus_pid = {}

    def spawn(self, argv, env=None, **kw):
        kw.setdefault("stdin", subprocess.DEVNULL)
        proc = subprocess.Popen(argv, env=env, preexec_fn=end_with_parent, **kw)
        self._pids.append(proc.pid)
        self._procs[proc.pid] = proc
        return proc

    def adopt(self, pid):
        """Takes over a process started by someone else (bus activation)."""
        if pid and pid not in self._pids:
            self._pids.append(pid)

    def _alive(self, pid):
        proc = self._procs.get(pid)
        if proc is not None:
            return proc.poll() is None
        try:
            done, _ = os.waitpid(pid, os.WNOHANG)  # an orphan handed to us
            if done == pid:
                return False
        except ChildProcessError:
            pass
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return False
        # A zombie that is not our child still answers kill(0).
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().split(")")[-1].split()[0] != "Z"
        except OSError:
            return False

    def stop(self, pid, grace=3.0):
        if not self._alive(pid):
            return
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline:
            if not self._alive(pid):
                return
            time.sleep(0.02)
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            return
        while self._alive(pid):
            time.sleep(0.02)

    def close(self):
        for pid in reversed(self._pids):
            self.stop(pid)
        self._pids = []
        _reap_orphans()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def adopt_bus_services(self, address, names):
        """Takes over the services that the bus at address started for names."""
        import dbus  # only the tests with a bus have it loaded

        bus = dbus.bus.BusConnection(address)
        try:
            for name in names:
                try:
                    self.adopt(int(bus.call_blocking(
                        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "GetConnectionUnixProcessID", "s", (name,))))
                except dbus.DBusException:
                    pass  # never started, or already gone
        finally:
            bus.close()

    # -- session bus --------------------------------------------------------

    def start_bus(self, name="bus", service_dir=None, env=None, extra_config=""):
        """Starts a private session bus; returns its address. Activated
        services inherit env."""
        conf = os.path.join(self.tmp, name + ".conf")
        sock = os.path.join(self.tmp, name + ".sock")
        service = "<servicedir>%s</servicedir>" % service_dir if service_dir else ""
        with open(conf, "w") as f:
            f.write(
                """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  %s
  %s
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""
                % (sock, service, extra_config)
            )
        proc = self.spawn(
            ["dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + conf, "--print-address=1"],
            env=env if env is not None else base_env(self.tmp),
            stdout=subprocess.PIPE,
            stderr=open(os.path.join(self.tmp, name + ".log"), "wb"),
        )
        address = proc.stdout.readline().decode().strip()
        proc.stdout.close()
        if not address:
            raise RuntimeError("dbus-daemon did not start")
        self.bus_pid[address] = proc.pid
        return address

    # -- X server -------------------------------------------------------------

    def start_xvfb(self, width=1024, height=768):
        """Starts an X server on a display number it picks itself among the
        free ones; returns the DISPLAY value."""
        return start_xvfb(self.spawn, base_env(self.tmp), width, height)

    # -- the program ------------------------------------------------------------

    def start_vaultscout(self, args, env):
        return self.spawn([VAULTSCOUT] + list(args), env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)

    def finish(self, proc, timeout=20):
        """Waits for a started program; a hang ends it and fails loudly."""
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.stop(proc.pid)
            out, err = proc.communicate()
            raise AssertionError("vaultscout did not end within %ss: %r" % (timeout, err[-2000:]))
        return Result(proc.returncode, out, err, proc.pid)

    def run_vaultscout(self, args, env, timeout=20):
        return self.finish(self.start_vaultscout(args, env), timeout)


def write_bmp(path, width, height, pixel):
    """Writes a 24-bit BMP; pixel(x, y) gives (r, g, b)."""
    row = (width * 3 + 3) & ~3
    data = bytearray()
    for y in range(height - 1, -1, -1):
        line = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            line += bytes((b, g, r))
        line += b"\0" * (row - width * 3)
        data += line
    header = b"BM" + (54 + len(data)).to_bytes(4, "little") + b"\0\0\0\0" + (54).to_bytes(4, "little")
    info = (40).to_bytes(4, "little") + width.to_bytes(4, "little") + height.to_bytes(4, "little")
    info += (1).to_bytes(2, "little") + (24).to_bytes(2, "little") + b"\0" * 4
    info += len(data).to_bytes(4, "little") + b"\0" * 16
    with open(path, "wb") as f:
        f.write(header + info + data)
