#!/usr/bin/env python3
"""The headless bridge host answers as the window's bridge does: values, error texts, events in order."""
import json
import os
import subprocess
import sys
import threading
import unittest
import urllib.error
import urllib.request
import uuid

HOST_BINARY = os.environ.get("BRIDGE_HOST", "")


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

    def test_answers(self):
        cases = [
            ("Foo", {}, {"ok": False, "error": "Command Foo not found"}),
            ("reject_action", {}, {"ok": False, "error": "invalid args `id` for command `reject_action`: "
                                                        "command reject_action missing required key id"}),
            ("set_ui_context", {"uid": -1}, {"ok": False, "error": "invalid args `uid` for command "
                                             "`set_ui_context`: invalid value: integer `-1`, expected u32"}),
            ("mcp_status", {}, {"ok": True, "value": {"running": False, "port": None, "token": None, "url": None}}),
            ("get_activity_log", {}, {"ok": True, "value": []}),
            ("list_pending_actions", {}, {"ok": True, "value": []}),
            ("set_ui_context", {"folder": "INBOX", "uid": 3}, {"ok": True, "value": None}),
        ]
        for cmd, args, expected in cases:
            with self.subTest(cmd=cmd, args=args):
                self.assertEqual(self.invoke(cmd, args), expected)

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
