# SPDX-License-Identifier: Zlib
"""Portal mode against a private session bus and a scripted portal service.

The scripted service answers like the desktop portal would, or in the ways
a broken, hostile or absent one might; every answer the program can get is
one row of a table below.
"""
import json
import os
import re
import subprocess
import time
import unittest

from harness import HERE, PYTHON, STANDIN_DIR, Services, base_env

TITLE = "Select UMBRDAT.MPQ from your own copy of Umbrak"
FILTERS = [["Umbrak game data (UMBRDAT.MPQ)", [[0, "*.mpq"], [0, "*.MPQ"], [0, "*.Mpq"]]]]


def chosen(uri, **body):
    return {"signals": [{"body": dict(code=0, uris=[uri], **body)}]}


def answer(**body):
    return {"signals": [{"body": body}]}


class FakePortal:
    """A bus with the scripted service on it."""

    def __init__(self, services, with_service=True, bus_config=""):
        self.services = services
        self.address = services.start_bus(name="bus%d" % id(self), extra_config=bus_config)
        self.script = os.path.join(services.tmp, "script-%d.json" % id(self))
        self.record = os.path.join(services.tmp, "record-%d.jsonl" % id(self))
        if with_service:
            proc = services.spawn(
                [PYTHON, os.path.join(HERE, "fake_portal.py"), "--address", self.address,
                 "--script", self.script, "--record", self.record],
                env=dict(base_env(services.tmp), DBUS_SESSION_BUS_ADDRESS=self.address),
                stdout=subprocess.PIPE)
            if proc.stdout.readline().strip() != b"ready":
                raise RuntimeError("scripted portal did not start")
            proc.stdout.close()

    def env(self, **extra):
        env = dict(base_env(self.services.tmp), DBUS_SESSION_BUS_ADDRESS=self.address)
        env.update(extra)
        return env

    def prepare(self, script):
        with open(self.script, "w") as f:
            json.dump(script, f)
        open(self.record, "w").close()

    def records(self):
        with open(self.record) as f:
            return [json.loads(line) for line in f]

    def run(self, script, timeout=20, **env):
        self.prepare(script)
        result = self.services.run_vaultscout(["--portal"], self.env(**env), timeout)
        return result, self.records()


class PortalTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.services = Services()
        try:
            cls.portal = FakePortal(cls.services)
        except Exception:
            cls.services.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.services.close()

    def assertOutcome(self, result, status, out=b""):
        self.assertEqual((result.status, result.out, result.err), (status, out, b""), result)

    def test_request_is_what_the_portal_expects(self):
        before = int(time.time())
        result, records = self.portal.run(chosen("file:///home/user/UMBRDAT.MPQ"))
        after = int(time.time())
        self.assertOutcome(result, 0, b"/home/user/UMBRDAT.MPQ\n")

        requests = [r for r in records if r.get("request")]
        self.assertEqual(len(requests), 1, records)
        req = requests[0]
        self.assertEqual(req["caller_pid"], result.pid)
        self.assertEqual(req["destination"], "org.freedesktop.portal.Desktop")
        self.assertEqual(req["path"], "/org/freedesktop/portal/desktop")
        self.assertEqual(req["signature"], "ssa{sv}")
        self.assertEqual(req["parent"], "")
        self.assertEqual(req["title"], TITLE)
        self.assertEqual([o[0] for o in req["options"]], ["handle_token", "filters"])
        token_key, token_sig, token = req["options"][0]
        self.assertEqual(token_sig, "s")
        m = re.fullmatch(r"gwk(\d+)_(\d+)", token)
        self.assertIsNotNone(m, token)
        self.assertEqual(int(m.group(1)), result.pid)
        self.assertTrue(before <= int(m.group(2)) <= after, token)
        self.assertEqual(req["options"][1][1:], ["a(sa(us))", FILTERS])

        # The subscription is in place, with the exact rule for the request
        # path derived from our unique name, before the request goes out.
        caller = req["caller"]
        seen = [(r["seen"], r["arg"]) for r in records if r.get("sender") == caller and "seen" in r]
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (
            caller[1:].replace(".", "_"), token)
        rule = ("type='signal',interface='org.freedesktop.portal.Request',"
                "member='Response',path='%s'" % path)
        self.assertIn(("AddMatch", rule), seen)
        self.assertEqual(seen[-1], ("OpenFile", None))
        self.assertLess(seen.index(("AddMatch", rule)), seen.index(("OpenFile", None)))

    def test_answers(self):
        long_name = "/" + "d" * 4090 + ".MPQ"  # 4095 bytes: the most that fits
        many = [{"body": {"code": 0, "uris": ["file:///first/UMBRDAT.MPQ",
                                               "file:///second/UMBRDAT.MPQ"]}}]
        cases = [
            # name, script, status, standard output
            ("chosen file", chosen("file:///home/user/UMBRDAT.MPQ"), 0,
             b"/home/user/UMBRDAT.MPQ\n"),
            ("answer broadcast, reaching us only through the match rule",
             {"signals": [{"unicast": False, "body": {"code": 0, "uris": ["file:///b/UMBRDAT.MPQ"]}}]},
             0, b"/b/UMBRDAT.MPQ\n"),
            ("results ordered as the real portal orders them",
             chosen("file:///r/UMBRDAT.MPQ", like_real_portal=True), 0, b"/r/UMBRDAT.MPQ\n"),
            ("escapes in either case", chosen("file:///My%20Games/Umbrak%2fdata%2FUMBRDAT.MPQ"), 0,
             b"/My Games/Umbrak/data/UMBRDAT.MPQ\n"),
            ("escaped non-ASCII", chosen("file:///home/j%C3%BCrgen/UMBRDAT.MPQ"), 0,
             "/home/jürgen/UMBRDAT.MPQ\n".encode()),
            ("raw non-ASCII and spaces", chosen("file:///home/jürgen/my games/UMBRDAT.MPQ"), 0,
             "/home/jürgen/my games/UMBRDAT.MPQ\n".encode()),
            ("escaped byte that is not UTF-8", chosen("file:///x/%FF.MPQ"), 0, b"/x/\xff.MPQ\n"),
            ("percent signs that start no escape", chosen("file:///a/%zz/%4g/50%/b%4"), 0,
             b"/a/%zz/%4g/50%/b%4\n"),
            ("plus, question mark and hash are plain", chosen("file:///a+b/c?d#e"), 0,
             b"/a+b/c?d#e\n"),
            ("several uris: the first counts", {"signals": many}, 0, b"/first/UMBRDAT.MPQ\n"),
            ("longest path that fits", chosen("file://" + long_name), 0,
             long_name.encode() + b"\n"),
            ("escapes shrink a long uri to a path that fits",
             chosen("file://" + long_name[:-4] + "%2EMPQ"), 0, long_name.encode() + b"\n"),
            ("cancelled", answer(code=1, uris=["file:///c/UMBRDAT.MPQ"]), 1, b""),
            ("code 2", answer(code=2), 2, b""),
            ("code 3 with a file", answer(code=3, uris=["file:///c/UMBRDAT.MPQ"]), 2, b""),
            ("no uris entry", answer(code=0, like_real_portal=True), 2, b""),
            ("empty uri list", answer(code=0, uris=[]), 2, b""),
            ("uris holding one string, not a list", answer(code=0, uris=["file:///s"], uris_kind="string"),
             2, b""),
            ("uris holding numbers", answer(code=0, uris=[], uris_kind="ints"), 2, b""),
            ("results not a dictionary", answer(kind="results_not_array"), 2, b""),
            ("code only", answer(kind="code_only"), 2, b""),
            ("no arguments", answer(kind="empty"), 2, b""),
            ("first argument int32", answer(kind="code_int32", code=0, uris=["file:///i"]), 2, b""),
            ("first argument string", answer(kind="code_string", uris=["file:///i"]), 2, b""),
            ("scheme in capitals", chosen("FILE:///home/user/UMBRDAT.MPQ"), 2, b""),
            ("scheme capitalised", chosen("File:///home/user/UMBRDAT.MPQ"), 2, b""),
            ("authority part", chosen("file://localhost/home/user/UMBRDAT.MPQ"), 2, b""),
            ("other scheme", chosen("http://example.org/UMBRDAT.MPQ"), 2, b""),
            ("nothing after the scheme", chosen("file://"), 2, b""),
            ("first uri unusable, second fine",
             {"signals": [{"body": {"code": 0, "uris": ["https://x/UMBRDAT.MPQ",
                                                         "file:///ok/UMBRDAT.MPQ"]}}]}, 2, b""),
            # A path cut short or split would name another file than the one chosen.
            ("path one byte too long", chosen("file://" + long_name + "X"), 2, b""),
            ("path far too long", chosen("file:///" + "x" * 9000), 2, b""),
            ("escaped zero byte", chosen("file:///tmp/UMBRDAT.MPQ%00.txt"), 2, b""),
            ("escaped newline", chosen("file:///tmp/evil%0A/UMBRDAT.MPQ"), 2, b""),
            ("raw newline", chosen("file:///tmp/evil\n/UMBRDAT.MPQ"), 2, b""),
            ("answer for another request first",
             {"signals": [{"path": "/org/freedesktop/portal/desktop/request/1_1/other",
                           "body": {"code": 0, "uris": ["file:///wrong/UMBRDAT.MPQ"]}},
                          {"path": "/org/freedesktop/portal/desktop/request/1_1/other", "unicast": False,
                           "body": {"code": 1}},
                          {"body": {"code": 0, "uris": ["file:///right/UMBRDAT.MPQ"]}}]},
             0, b"/right/UMBRDAT.MPQ\n"),
            ("forged answers from another connection first",
             {"signals": [{"sender": "forger", "body": {"code": 0, "uris": ["file:///forged/UMBRDAT.MPQ"]}},
                          {"sender": "forger", "unicast": False,
                           "body": {"code": 0, "uris": ["file:///forged2/UMBRDAT.MPQ"]}},
                          {"body": {"code": 0, "uris": ["file:///genuine/UMBRDAT.MPQ"]}}]},
             0, b"/genuine/UMBRDAT.MPQ\n"),
            ("forged choice, genuine cancel",
             {"signals": [{"sender": "forger", "body": {"code": 0, "uris": ["file:///forged/UMBRDAT.MPQ"]}},
                          {"body": {"code": 1}}]}, 1, b""),
            ("answer sent before the reply",
             {"early": [{"body": {"code": 0, "uris": ["file:///early/UMBRDAT.MPQ"]}}]},
             0, b"/early/UMBRDAT.MPQ\n"),
            ("error reply", {"reply": "error"}, 2, b""),
        ]
        for name, script, status, out in cases:
            with self.subTest(name):
                result, _ = self.portal.run(script)
                self.assertOutcome(result, status, out)

    def test_no_reply_within_the_time_limit(self):
        result, records = self.portal.run({"reply": "none"}, timeout=90)
        self.assertOutcome(result, 2)
        self.assertEqual(len([r for r in records if r.get("request")]), 1)

    def test_missing_library_or_function(self):
        # The bus and the portal work; only the library is at fault, so
        # nothing may reach the portal.
        script = chosen("file:///home/user/UMBRDAT.MPQ")
        looked_up = os.environ["VAULTSCOUT_LOOKED_UP"].split(",")
        self.assertEqual(len(looked_up), 28)
        for name in looked_up:
            with self.subTest(missing=name):
                lib = os.path.join(STANDIN_DIR, name)
                result, records = self.portal.run(script, LD_LIBRARY_PATH=lib)
                self.assertOutcome(result, 2)
                self.assertEqual(records, [])
        with self.subTest("no libdbus"):
            result, records = self.portal.run(
                script, LD_PRELOAD=os.environ["VAULTSCOUT_NO_DBUS_PRELOAD"],
                ASAN_OPTIONS=base_env("")["ASAN_OPTIONS"] + ":verify_asan_link_order=0")
            self.assertOutcome(result, 2)
            self.assertEqual(records, [])
        with self.subTest("stand-in with every function"):
            # Proves the stand-ins are used at all: this one gets past the
            # look-up and into a stub, which aborts.
            result, _ = self.portal.run(script, LD_LIBRARY_PATH=os.path.join(STANDIN_DIR, "complete"))
            self.assertEqual(result.status, -6, result)


class WithoutPortalTest(unittest.TestCase):
    def setUp(self):
        self.services = Services()
        self.addCleanup(self.services.close)

    def test_no_session_bus(self):
        env = base_env(self.services.tmp)  # no address, and no bus socket in the runtime dir
        result = self.services.run_vaultscout(["--portal"], env)
        self.assertEqual((result.status, result.out, result.err), (2, b"", b""), result)
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.services.tmp, "gone")
        result = self.services.run_vaultscout(["--portal"], env)
        self.assertEqual((result.status, result.out, result.err), (2, b"", b""), result)

    def test_bus_without_portal_service(self):
        portal = FakePortal(self.services, with_service=False)
        result = self.services.run_vaultscout(["--portal"], portal.env())
        self.assertEqual((result.status, result.out, result.err), (2, b"", b""), result)

    def test_bus_refuses_the_match_rule(self):
        # The scripted portal itself needs no rules; the program's one is
        # over the limit, and the request must then not be sent at all.
        portal = FakePortal(self.services, bus_config=(
            '<limit name="max_match_rules_per_connection">0</limit>'))
        result, records = portal.run(chosen("file:///home/user/UMBRDAT.MPQ"))
        self.assertEqual((result.status, result.out, result.err), (2, b"", b""), result)
        self.assertEqual([r for r in records if r.get("request") or r.get("seen") == "OpenFile"], [])

    def test_connection_lost_while_waiting(self):
        portal = FakePortal(self.services)
        portal.prepare({"signals": []})
        proc = self.services.start_vaultscout(["--portal"], portal.env())
        deadline = time.monotonic() + 15
        while not portal.records() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(portal.records(), "the request never reached the portal")
        time.sleep(0.2)
        self.assertIsNone(proc.poll())
        self.services.stop(self.services.bus_pid[portal.address])
        result = self.services.finish(proc)
        self.assertEqual((result.status, result.out, result.err), (2, b"", b""), result)


if __name__ == "__main__":
    unittest.main()
