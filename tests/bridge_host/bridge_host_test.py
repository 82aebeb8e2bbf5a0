#!/usr/bin/env python3
"""The headless bridge host answers as the window's bridge does: values, error texts, events in order."""
import json
import os
import subprocess
import sys
import threading
import unittest
import urllib.error
import urllib.parse
import urllib.request
import uuid

HOST_BINARY = os.environ.get("BRIDGE_HOST", "")
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")
with open(os.path.join(FIXTURES, "bridge_cases.json"), encoding="utf-8") as f:
    BRIDGE_CASES = json.load(f)


def envelope_text(answer):
    """The compact text the bridge answers, key order as written."""
    return json.dumps(answer, separators=(",", ":"), ensure_ascii=False)


class BridgeHost(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.proc = subprocess.Popen([HOST_BINARY, "serve"], stdout=subprocess.PIPE, text=True)
        line = cls.proc.stdout.readline().strip()
        # listening http://127.0.0.1:PORT token=TOKEN
        parts = line.split()
        assert parts[0] == "listening" and parts[1].startswith("http://127.0.0.1:"), line
        cls.base = parts[1]
        cls.token = parts[2].removeprefix("token=")

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait(10)

    def invoke(self, cmd, args=None, token=None):
        body = json.dumps({"cmd": cmd, "args": {} if args is None else args}).encode()
        req = urllib.request.Request(self.base + "/invoke", data=body, method="POST")
        req.add_header("authorization", "Bearer " + (token or self.token))
        req.add_header("content-type", "application/json")
        with urllib.request.urlopen(req, timeout=20) as res:
            return json.loads(res.read())

    def post(self, message, raw_bytes=None):
        """Posts one call as the page would and gives the envelope's text, unparsed."""
        if raw_bytes is None:
            url, data, kind = self.base + "/invoke", json.dumps(message).encode(), "application/json"
        else:
            url = self.base + "/invoke?cmd=" + urllib.parse.quote(message["cmd"])
            data, kind = bytes(raw_bytes), "application/octet-stream"
        req = urllib.request.Request(url, data=data, method="POST")
        req.add_header("authorization", "Bearer " + self.token)
        req.add_header("content-type", kind)
        with urllib.request.urlopen(req, timeout=20) as res:
            return res.read().decode()

    def test_shared_bridge_cases(self):
        # The same table runs against the real window (tests/shell/window_smoke.py): both must answer
        # byte for byte alike. Cases with a raw byte payload run here only (WebKit posts plain values).
        for case in BRIDGE_CASES:
            with self.subTest(message=case["message"], bytes=case.get("bytes")):
                self.assertEqual(self.post(case["message"], case.get("bytes")), envelope_text(case["answer"]))

    def test_body_that_is_not_json(self):
        req = urllib.request.Request(self.base + "/invoke", data=b"{cmd", method="POST")
        req.add_header("authorization", "Bearer " + self.token)
        with urllib.request.urlopen(req, timeout=20) as res:
            self.assertEqual(json.loads(res.read()), {"ok": False, "error": "invalid bridge message"})

    def test_command_names_are_the_dispatchers_table(self):
        req = urllib.request.Request(self.base + "/commands")
        req.add_header("authorization", "Bearer " + self.token)
        with urllib.request.urlopen(req, timeout=20) as res:
            names = json.loads(res.read())
        self.assertEqual(len(names), 36)
        self.assertEqual(len(set(names)), 36)
        for name in ["mcp_status", "cached_messages", "send_email", "approve_action", "oauth_authorize"]:
            self.assertIn(name, names)
        with self.assertRaises(urllib.error.HTTPError) as ctx:
            urllib.request.urlopen(self.base + "/commands", timeout=20)
        self.assertEqual(ctx.exception.code, 401)

    @unittest.skipUnless(os.environ.get("BRINDLEX_TEST_KEYRING"), "needs the harness's Secret Service")
    def test_account_secret_round_trip_through_the_keyring(self):
        account = "bridge-host-" + uuid.uuid4().hex
        steps = [
            ("has_account_secret", {"accountId": account}, False),
            ("set_account_secret", {"accountId": account, "password": "pässwörd 秘密"}, None),
            ("has_account_secret", {"accountId": account}, True),
            ("delete_account_secret", {"accountId": account}, None),
            ("has_account_secret", {"accountId": account}, False),
        ]
        for cmd, args, value in steps:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.invoke(cmd, args), {"ok": True, "value": value})

    def test_wrong_token_is_refused(self):
        for token in ["wrong", self.token + "x", self.token[:-1]]:
            with self.subTest(token=token):
                with self.assertRaises(urllib.error.HTTPError) as ctx:
                    self.invoke("mcp_status", token=token)
                self.assertEqual(ctx.exception.code, 401)

    def test_reject_pushes_pending_changed_in_order(self):
        req = urllib.request.Request(self.base + "/events")
        req.add_header("authorization", "Bearer " + self.token)
        stream = urllib.request.urlopen(req, timeout=20)
        events = []
        got_open = threading.Event()

        def read():
            for raw in stream:
                line = raw.decode().strip()
                if line.startswith(": open"):
                    got_open.set()
                if line.startswith("data: "):
                    events.append(json.loads(line[6:]))
                    if len(events) == 3:
                        return

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        self.assertTrue(got_open.wait(10))
        for i in range(3):
            self.assertEqual(self.invoke("reject_action", {"id": "id-%d" % i}), {"ok": True, "value": None})
        reader.join(10)
        self.assertEqual(events, [{"event": "mcp:pending-changed", "payload": None}] * 3)
        stream.close()


if __name__ == "__main__":
    HOST_BINARY = sys.argv.pop(1)
    unittest.main(verbosity=2)
